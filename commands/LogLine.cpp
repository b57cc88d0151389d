#include "commands/LogLine.h"

#include "core/NumberFormat.h"

namespace {

// Replaces the first `from` still in `body` by `to`, if there is one.
void replaceFirst(QByteArray& body, char from, char to)
{
    const qsizetype at = body.indexOf(from);
    if (at >= 0)
        body[at] = to;
}

} // namespace

QByteArray foldLineBreaks(QByteArray body)
{
    for (int pass = 0; pass < 3; ++pass) {
        replaceFirst(body, '\r', '\t');
        replaceFirst(body, '\n', ' ');
    }
    replaceFirst(body, '\r', ' ');
    replaceFirst(body, '\n', ' ');
    return body;
}

QByteArray logLine(
    qint64 point, quint32 elapsedMs, const QByteArray& folded, QChar decimalSeparator)
{
    // The list shows its lines as Latin-1; a separator outside it would turn into '?'.
    if (decimalSeparator.unicode() > 0xFF)
        decimalSeparator = u'.';
    return logLine(
        point, formatGeneral(elapsedMs / 1000.0, 6, decimalSeparator).toLatin1(), folded);
}

QByteArray logLine(qint64 point, QByteArrayView time, const QByteArray& folded)
{
    QByteArray line = QByteArray::number(point);
    line += '\t';
    line += time;
    line += '\t';
    line += folded;
    return line;
}
