#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QChar>
#include <QString>

// Folds the first line breaks of a lock-in data body: three passes each replace the
// first CR by a TAB and then the first LF by a space; then the first remaining CR and
// the first remaining LF each become a space. Further breaks stay.
QByteArray foldLineBreaks(QByteArray body);

// One log line: point number, TAB, elapsed seconds (general format, 6 digits), TAB, data.
QByteArray logLine(
    qint64 point, quint32 elapsedMs, const QByteArray& folded, QChar decimalSeparator);
// The same line with its time written already (a date and time, say).
QByteArray logLine(qint64 point, QByteArrayView time, const QByteArray& folded);
