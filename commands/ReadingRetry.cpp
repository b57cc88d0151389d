/*
 * Paces a logging run through failures and writes the points lost as one TAB-separated line. Each
 * failure reported to failed() lengthens the wait and opens or extends one gap; arrived() resets
 * the count and hands that gap out. The caller formats it with gapLine, and parseGapLine reads the
 * same layout back, so the two must change together.
 */
#include "commands/ReadingRetry.h"

#include "core/NumberFormat.h"
#include "link/Targets.h"

#include <QRegularExpression>

#include <algorithm>

bool isReadingTarget(QByteArrayView target)
{
    return target == Targets::Reading || target == Targets::ChannelPage;
}

std::chrono::milliseconds backOffAfter(int failuresInARow)
{
    using std::chrono::milliseconds;
    constexpr milliseconds first { 500 };
    constexpr milliseconds most { 30000 };
    if (failuresInARow <= 1)
        return first;
    // 500 ms doubled: past 2^6 it is over the limit anyway, and the shift stays small.
    const int doublings = std::min(failuresInARow - 1, 7);
    // The fourth failure gives 3 doublings, 500 ms * 8 = 4 s; the seventh gives 32 s, cut to 30 s.
    return std::min<milliseconds>(first * (1 << doublings), most);
}

namespace {

// One line whatever the failure's text holds: its line breaks and TABs become spaces, and
// so does what Latin-1 cannot hold, as the list shows its lines so.
QString oneLine(const QString& failure)
{
    // simplified() already folds TABs and line breaks; a TAB left in the text would make
    // parseGapLine refuse the line.
    QString what = failure.simplified();
    for (QChar& c : what)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.unicode() > 0xFF)
            c = u' ';
    return what;
}

} // namespace

QByteArray gapLine(const ReadingGap& gap, QChar decimalSeparator)
{
    // The list shows its lines as Latin-1, as the readings' lines.
    if (decimalSeparator.unicode() > 0xFF)
        decimalSeparator = u'.';
    return gapLine(gap,
        formatGeneral(static_cast<double>(gap.beganMs) / 1000.0, 6, decimalSeparator).toLatin1()
            + " s");
}

// `began` goes in unchanged, so it must hold no TAB.
QByteArray gapLine(const ReadingGap& gap, QByteArrayView began)
{
    QByteArray line = "# gap\tpoints " + QByteArray::number(gap.firstPoint);
    if (gap.lastPoint != gap.firstPoint)
        line += '-' + QByteArray::number(gap.lastPoint);
    line += "\tfrom ";
    line += began;
    line += '\t';
    line += oneLine(gap.failure).toLatin1();
    return line;
}

// Only the start is checked; parseGapLine may still refuse such a line.
bool isGapLine(QStringView line) { return line.startsWith(u"# gap\t"); }

std::optional<GapLineParts> parseGapLine(QStringView line)
{
    // At most 18 digits always fit a qint64, so the conversions below cannot overflow.
    static const QRegularExpression pattern(QStringLiteral(
        "\\A# gap\\tpoints (\\d{1,18})(?:-(\\d{1,18}))?\\tfrom ([^\\t]*)\\t([^\\t]*)\\z"));
    const QRegularExpressionMatch m = pattern.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    GapLineParts parts;
    parts.firstPoint = m.captured(1).toLongLong();
    parts.lastPoint = m.hasCaptured(2) ? m.captured(2).toLongLong() : parts.firstPoint;
    parts.began = m.captured(3);
    if (parts.began.endsWith(QLatin1String(" s")))
        parts.began.chop(2);
    parts.failure = m.captured(4);
    return parts;
}

QString gapCellText(qint64 firstPoint, qint64 lastPoint, const QString& failure)
{
    QString text = QStringLiteral("points %1").arg(firstPoint);
    if (lastPoint != firstPoint)
        text += QStringLiteral("-%1").arg(lastPoint);
    return text + QStringLiteral(": ") + oneLine(failure);
}

std::chrono::milliseconds ReadingRetry::failed(qint64 point, qint64 atMs, const QString& what)
{
    ++m_failures;
    // Later failures move only the end: tries failing for points 5, 6 and 7 keep the start time
    // and text of 5.
    if (!m_gap)
        m_gap = ReadingGap { point, point, atMs, what };
    else
        m_gap->lastPoint = point;
    return nextWait();
}

std::optional<ReadingGap> ReadingRetry::arrived()
{
    m_failures = 0;
    return takeOpenGap();
}

// The exchange empties m_gap, which a plain move would not. The failure count stays, so the
// back-off goes on.
std::optional<ReadingGap> ReadingRetry::takeOpenGap() { return std::exchange(m_gap, std::nullopt); }

std::chrono::milliseconds ReadingRetry::nextWait() const
{
    return m_failures == 0 ? m_interval : backOffAfter(m_failures);
}
