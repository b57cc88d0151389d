// The records ostrel's log writes, at moments of a long run that no test could wait for.
#include "cli/Records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <gtest/gtest.h>

namespace {

// Four fields split by tabs, with padding left on the end. A CSV gap needs them too: they give the
// header its columns and the gap's row its four empty cells.
const QByteArray Folded = "X 1.25mV\t Y -0.50mV\t R 1.35mV\t Phi -21.8deg  ";

TEST(LogRecords, ElapsedSecondsKeepTheirMillisecondsInEveryFormatHoweverLongTheRun)
{
    struct Case
    {
        LogFormat format;
        qint64 elapsedMs;
        const char* reading; // the start of the reading's record
        // Three decimals must survive, trailing zero included: 100'000'010 ms is 100000.010 s,
        // which six significant digits would cut to 100000.
        const char* gap; // in the gap's record
    };
    const Case cases[] = {
        { LogFormat::Tsv, 10'000'123, "7\t10000.123\tX 1.25mV\t", "\tfrom 10000.123 s\t" },
        { LogFormat::Tsv, 100'000'010, "7\t100000.010\t", "\tfrom 100000.010 s\t" },
        // A year, the longest --duration.
        { LogFormat::Tsv, 31'536'000'001, "7\t31536000.001\t", "\tfrom 31536000.001 s\t" },
        { LogFormat::Csv, 100'000'010, "7,100000.010,1.25,", "\r\n5,100000.010,,,,,points 5-6" },
        { LogFormat::JsonLines, 100'000'010, "{\"point\":7,\"seconds\":100000.010,",
            "\"seconds\":100000.010," },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reading);
        // With TimeStyle::Elapsed only the second number reaches the expected texts.
        const RunMoment at { 1'700'000'000'000, c.elapsedMs };
        LogRecords records(c.format, TimeStyle::Elapsed);
        // The gap goes first on purpose: in CSV the first record brings the header with it, so the
        // reading after it must start straight at its own row, "7,".
        const QByteArray gap = records.gap({ 5, 6, c.elapsedMs, "No answer" }, at, Folded);
        EXPECT_TRUE(gap.contains(c.gap)) << gap.constData();
        if (c.format == LogFormat::Csv) {
            EXPECT_TRUE(gap.startsWith("Point,Seconds,X (mV),")) << gap.constData();
        }
        const QByteArray reading = records.reading(7, at, Folded);
        EXPECT_TRUE(reading.startsWith(c.reading)) << reading.constData();
    }
}

TEST(LogRecords, AJsonFieldNamesItsUnitAndNameOnlyWhereTheInstrumentWritesThem)
{
    struct Case
    {
        const char* field;
        QJsonValue name, value, unit;
    };
    // Values are in the unit without its prefix, so 1.2mV is expected as 0.0012 with unit "V".
    const Case cases[] = {
        { "X 1.2mV", "X", 0.0012, "V" },
        { "Phi 45.2 deg", "Phi", 45.2, "deg" },
        { "Phi 45.2deg", "Phi", 45.2, "deg" },
        // The lock-in data file writes its numbers bare.
        { "X 1.0407E-3", "X", 0.0010407, QJsonValue::Null },
        { "1.25uV", QJsonValue::Null, 1.25e-6, "V" },
        { "OVERLOAD", QJsonValue::Null, QJsonValue::Null, QJsonValue::Null },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        LogRecords records(LogFormat::JsonLines, TimeStyle::Elapsed);
        const QByteArray line = records.reading(1, { 1'700'000'000'000, 0 }, c.field);
        const QJsonArray fields = QJsonDocument::fromJson(line).object()["fields"].toArray();
        // A line that is not valid JSON parses to an empty object and stops here with size 0.
        ASSERT_EQ(fields.size(), 1) << line.constData();
        const QJsonObject field = fields[0].toObject();
        EXPECT_EQ(field["shown"], QJsonValue(QLatin1String(c.field)));
        // A missing key reads as Undefined, which does not equal Null, so the record must write
        // the null out.
        EXPECT_EQ(field["name"], c.name) << line.constData();
        EXPECT_EQ(field["unit"], c.unit) << line.constData();
        if (c.value.isDouble()) {
            EXPECT_DOUBLE_EQ(field["value"].toDouble(), c.value.toDouble()) << line.constData();
        } else {
            EXPECT_EQ(field["value"], c.value) << line.constData();
        }
    }
}

} // namespace
