// The logging list read as a table: readings in data fields, the list as text and CSV, and
// the plot's series with their gaps.
#include "commands/LogLine.h"
#include "commands/LogTable.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace {

struct FieldCase
{
    const char* text;
    bool reads;
    const char* label;
    const char* number;
    const char* unit;
    double value;
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class FieldReading : public ::testing::TestWithParam<FieldCase>
{
};

TEST_P(FieldReading, FindsNameNumberAndUnitOrNoReadingAtAll)
{
    const FieldCase& c = GetParam();
    const std::optional<LogField> f = parseField(QString::fromUtf8(c.text));
    ASSERT_EQ(f.has_value(), c.reads);
    if (!f)
        return;
    EXPECT_EQ(f->label, QString::fromUtf8(c.label));
    EXPECT_EQ(f->number, QString::fromUtf8(c.number));
    EXPECT_EQ(f->unit, QString::fromUtf8(c.unit));
    EXPECT_DOUBLE_EQ(f->value, c.value);
}

INSTANTIATE_TEST_SUITE_P(Table, FieldReading,
    ::testing::Values(FieldCase { "X 1.2345E-3", true, "X", "1.2345E-3", "", 1.2345e-3 },
        FieldCase { " 12.5 mV  ", true, "", "12.5", "mV", 12.5 },
        FieldCase { "Phi: -12.34 deg", true, "Phi", "-12.34", "deg", -12.34 },
        FieldCase { "R=1.5\xC2\xB5V", true, "R", "1.5", "\xC2\xB5V", 1.5 },
        FieldCase { "CH1 .5", true, "CH1", ".5", "", 0.5 },
        FieldCase { "42", true, "", "42", "", 42 },
        // no reading: two numbers, markup, words, a comma decimal, an overflow, nothing
        FieldCase { "1.5 2.5", false, "", "", "", 0 },
        FieldCase { "<h1>404</h1>", false, "", "", "", 0 },
        FieldCase { "no_authentication", false, "", "", "", 0 },
        FieldCase { "X 1,5", false, "", "", "", 0 }, FieldCase { "1e999", false, "", "", "", 0 },
        FieldCase { "nan", false, "", "", "", 0 }, FieldCase { "", false, "", "", "", 0 }));

// parseField reads a field that starts with its number without the pattern: it must find
// exactly what the pattern finds, back-offs included ("1e5." is 1 with the unit "e5.").
TEST(FieldReading, QuickPathFindsWhatThePatternFinds)
{
    // Takes one text through three reads: parseField on the QString, parseFieldByPattern as the
    // reference, and parseField on the Latin-1 bytes when each character fits in one. An ASSERT
    // here leaves only this lambda, not the test, so the caller has to look at HasFailure itself.
    const auto same = [](const QString& text) {
        const std::optional<LogField> quick = parseField(text);
        const std::optional<LogField> pattern = parseFieldByPattern(text);
        ASSERT_EQ(quick.has_value(), pattern.has_value()) << text.toStdString();
        if (!quick) {
            if (std::ranges::all_of(text, [](QChar c) { return c.unicode() < 0x100; })) {
                EXPECT_FALSE(parseField(QLatin1StringView(text.toLatin1())).has_value())
                    << text.toStdString();
            }
            return;
        }
        EXPECT_EQ(quick->label, pattern->label) << text.toStdString();
        EXPECT_EQ(quick->number, pattern->number) << text.toStdString();
        EXPECT_EQ(quick->unit, pattern->unit) << text.toStdString();
        EXPECT_EQ(quick->value, pattern->value) << text.toStdString();
        // An instrument's page is Latin-1: read from its bytes, the field reads the same.
        if (std::ranges::all_of(text, [](QChar c) { return c.unicode() < 0x100; })) {
            // QLatin1StringView does not own its characters, so the bytes are kept in a variable
            // that outlives the checks below.
            const QByteArray bytes = text.toLatin1();
            const std::optional<LogFieldView> latin1 = parseField(QLatin1StringView(bytes));
            ASSERT_TRUE(latin1.has_value()) << text.toStdString();
            EXPECT_EQ(QString(latin1->label), quick->label) << text.toStdString();
            EXPECT_EQ(QString(latin1->number), quick->number) << text.toStdString();
            EXPECT_EQ(QString(latin1->unit), quick->unit) << text.toStdString();
            EXPECT_EQ(latin1->value, quick->value) << text.toStdString();
        }
    };
    // Several numbers sit at the edges of a double: 2e-324 rounds to zero but 2.5e-324 to the
    // smallest subnormal, and 1.7976931348623157e308 is the largest finite value while
    // 1.7976931348623159e308 overflows. The em space before the 1 is a literal of its own, because
    // \x83 followed directly by 1 would be read as one longer hex escape.
    for (const char* text : { "1e5.", "1e5.x", "1e5 .", "1E+3V", "1e", "1e+", "1e-x", "1.e5", "1.",
             ".5", ".", "+.", "-", "+-1", "1 e5", "1  mV", "1\tmV", "1 m V", "1:5", "1,5", "1=V",
             "1 .V", "-0.5 deg", "1.2345mV", "7\xC2\xB0", "1 \xC2\xB5V", "1e999", "1e-999", "0x10",
             "12..5", "1.5.3", "3 \xE2\x80\x83V",
             "\xE2\x80\x83"
             "1",
             "1 \xF0\x9D\x90\x80", "\xF0\x9D\x90\x80 1", "2e-324", "2.5e-324", "1e-320",
             "1.7976931348623157e308", "1.7976931348623159e308", "-0", "+1.5 V",
             "2.2250738585072011e-308", "123456789012345678901234567890", "X 1.2345E-3",
             "Phi: -12.34 deg", "R=1.5\xC2\xB5V", "CH1 .5", "\xC2\xA0 X 1 V\xC2\x85" })
        same(QString::fromUtf8(text));
    same(QStringLiteral("1") + QChar(0xD800)); // a lone surrogate
    same(QStringLiteral("1 V") + QChar(0xDC00));

    // Short strings of the characters that matter, at random from a fixed seed.
    const QString alphabet
        = QString::fromUtf8("0123456789.+-eE :=,\tVm\xC2\xB5x\xE2\x80\x83\xC2\xA0\xC2\x85")
        + QChar(0xD835);
    // With the seed fixed, a failing string comes up again on the next run with the same standard
    // library. The alphabet has a high surrogate but no low one, so wherever it is picked it
    // stands alone.
    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> length(1, 8);
    std::uniform_int_distribution<qsizetype> pick(0, alphabet.size() - 1);
    for (int i = 0; i < 20000; ++i) {
        QString text;
        for (int n = length(random); n > 0; --n)
            text += alphabet[pick(random)];
        same(text);
        // One wrong rule could fail on thousands of the 20000 strings; stopping at the first keeps
        // the output readable.
        if (HasFailure())
            return;
    }
}

TEST(LogTable, DataFieldsAreTheTabSeparatedPartsWithoutTheFoldingsSpaces)
{
    // The space after each tab is what the folding made of the LF, and is dropped, as are the two
    // at the end. An empty first field is kept so that x stays in the second column, while a last
    // part with nothing but a space gives no field.
    EXPECT_EQ(dataFields(u"A\t B\t C\t D  "), QStringList({ "A", "B", "C", "D" }));
    EXPECT_EQ(dataFields(u"\t x"), QStringList({ "", "x" }));
    EXPECT_EQ(dataFields(u"A\t B\t "), QStringList({ "A", "B" }));
    EXPECT_TRUE(dataFields(u"").isEmpty());
}

// A run as the list shows it: a note typed above it, a refusal page logged as data, a unit
// that changes, and a body with more line breaks than the folding takes.
const QStringList knownList = {
    "note, typed",
    "1\t0,5\tX 1.5E-3\t Y -2E-4\t Phi 12.5 deg  ",
    "2\t1\t<html>\t <body>no_authentication</body>\t </html>  ",
    "3\t1,5\tX 1.6E-3\t Y -1E-4\t Phi 0.2 rad  ",
    "4\t2\tX 1.7E-3\t Y 0\t Phi 13 deg\t say \"7\"  8",
    "more",
};

TEST(LogTable, ListAsTextIsEveryLineAsShown)
{
    EXPECT_EQ(listAsText(knownList), knownList.join('\n').toUtf8() + '\n');
    EXPECT_EQ(listAsText({ QString::fromUtf8("1\t1\t\xC2\xB0") }), "1\t1\t\xC2\xB0\n");
    EXPECT_EQ(listAsText({}), QByteArray());
}

TEST(LogTable, CsvHasAHeaderAndOneColumnPerDataField)
{
    // Point 1 gives the header Phi (deg), so point 3, in rad, keeps its name and unit in the cell.
    // Field 4 holds text around a number and has no name to offer. The typed note has no reading
    // above it and becomes a padded row of its own, but "more" joins point 4 after a line break.
    // The decimal comma of the seconds is written as a point.
    const QByteArray expected = "Point,Seconds,X,Y,Phi (deg),Field 4\r\n"
                                "\"note, typed\",,,,,\r\n"
                                "1,0.5,1.5E-3,-2E-4,12.5,\r\n"
                                "2,1,<html>,<body>no_authentication</body>,</html>,\r\n"
                                "3,1.5,1.6E-3,-1E-4,Phi 0.2 rad,\r\n"
                                "4,2,1.7E-3,0,13,\"say \"\"7\"\"  8\nmore\"\r\n";
    EXPECT_EQ(listAsCsv(knownList, u','), expected);
}

TEST(LogTable, AGapLineIsARowOfItsOwnAndNeverPartOfTheReadingAbove)
{
    const QStringList lines
        = { "1\t0.5\tX 1E-3", "# gap\tpoints 2-3\tfrom 1 s\tno answer", "4\t3\tX 2E-3" };
    const QList<LogEntry> entries = logEntries(lines);
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].fields, QStringList { "X 1E-3" });
    EXPECT_EQ(entries[1].point, lines[1]);
    EXPECT_TRUE(entries[1].fields.isEmpty());
    // The gap's cells are those ostrel's CSV gives it: its first point and start, the
    // readings' cells empty, its text in a column of its own.
    EXPECT_EQ(listAsCsv(lines, u'.'),
        "Point,Seconds,X,Gap\r\n1,0.5,1E-3,\r\n2,1,,points 2-3: no answer\r\n4,3,2E-3,\r\n");
    // Written with the user's decimal comma, the seconds still get a point.
    EXPECT_EQ(
        listAsCsv({ "1\t0,5\tX 1E-3\tY 2E-3", "# gap\tpoints 2\tfrom 1,5 s\tno answer" }, u','),
        "Point,Seconds,X,Y,Gap\r\n1,0.5,1E-3,2E-3,\r\n2,1.5,,,points 2: no answer\r\n");
}

TEST(LogTable, CsvQuotesOnlyWhereItMust)
{
    EXPECT_EQ(csvField("plain text"), "plain text");
    EXPECT_EQ(csvField("a,b"), "\"a,b\"");
    EXPECT_EQ(csvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(csvField("two\nlines"), "\"two\nlines\"");
    EXPECT_EQ(csvField("cr\r"), "\"cr\r\"");
}

TEST(LogTable, CsvHeaderQuotesAUnitThatHoldsACommaOrAQuote)
{
    const QStringList list = { "1\t0\tX 1.5E-3 V,rms\t Phi 12.5 \"deg\"  " };
    EXPECT_EQ(listAsCsv(list, u'.'),
        "Point,Seconds,\"X (V,rms)\",\"Phi (\"\"deg\"\")\"\r\n"
        "1,0,1.5E-3,12.5\r\n");
}

TEST(LogTable, CsvKeepsWhatASpreadsheetWouldRunAsTextAndNumbersAsNumbers)
{
    // A text that starts with =, +, -, @, a tab or a CR gets an apostrophe in front, unless the
    // whole of it is a number: -2.5 stays as it is, -0.50mV does not. Only the first character
    // counts, so X=1 is left alone. Quoting comes on top, as for \rX, which holds a CR.
    const struct
    {
        const char* text;
        const char* cell;
    } cells[] = {
        { "=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\"" },
        { "+SUM(1;2)", "'+SUM(1;2)" },
        { "@cmd", "'@cmd" },
        { "-0.50mV", "'-0.50mV" },
        { "-", "'-" },
        { "\tX", "'\tX" },
        { "\rX", "\"'\rX\"" },
        { "-2.5", "-2.5" },
        { "+1.5E-3", "+1.5E-3" },
        { "-.5e+2", "-.5e+2" },
        { "X=1", "X=1" },
        { "", "" },
    };
    for (const auto& c : cells)
        EXPECT_EQ(csvField(QString::fromUtf8(c.text)), QString::fromUtf8(c.cell)) << c.text;
    // The logging window's save and ostrel's rows share the cells.
    EXPECT_EQ(listAsCsv({ "1\t0\t=1+1\t@SUM(A1)\t-2.5" }, u'.'),
        "Point,Seconds,Field 1,Field 2,Field 3\r\n1,0,'=1+1,'@SUM(A1),-2.5\r\n");
}

TEST(LogTable, EmptyListSavesAnEmptyFileOrOnlyTheHeader)
{
    EXPECT_EQ(listAsCsv({}, u'.'), "Point,Seconds\r\n");
    // An empty body has no data field, so the row ends after the seconds and the header has no
    // column for it.
    EXPECT_EQ(listAsCsv({ "1\t0\t" }, u'.'), "Point,Seconds\r\n1,0\r\n");
}

TEST(LogPlot, EachReadingFieldIsASeriesWithGapsWhereALineHasNoReading)
{
    LogPlotData data;
    for (const LogEntry& e : logEntries(knownList))
        if (!e.seconds.isEmpty())
            data.add(QString(e.seconds).replace(',', '.').toDouble(), e.fields);

    // The series come in the order in which their first readings were added: three from point 1,
    // then Phi in rad from point 3. The text in point 4's last field gives none.
    const std::vector<LogPlotData::Series>& series = data.series();
    ASSERT_EQ(series.size(), 4u);
    QStringList names;
    for (const auto& s : series)
        names << seriesName(s.key);
    EXPECT_EQ(names, QStringList({ "X", "Y", "Phi (deg)", "Phi (rad)" }));

    using Runs = std::vector<QList<QPointF>>;
    // The refusal page at 1 s splits X and Y; a unit change is a series of its own.
    EXPECT_EQ(series[0].runs, (Runs { { { 0.5, 1.5e-3 } }, { { 1.5, 1.6e-3 }, { 2, 1.7e-3 } } }));
    EXPECT_EQ(series[1].runs, (Runs { { { 0.5, -2e-4 } }, { { 1.5, -1e-4 }, { 2, 0 } } }));
    // Phi in deg is missing at 1 s, and at 1.5 s it was in rad, so the value at 2 s starts a new
    // run.
    EXPECT_EQ(series[2].runs, (Runs { { { 0.5, 12.5 } }, { { 2, 13 } } }));
    EXPECT_EQ(series[3].runs, (Runs { { { 1.5, 0.2 } } }));

    const int before = data.generation();
    data.clear();
    EXPECT_TRUE(data.series().empty());
    EXPECT_NE(data.generation(), before);
}

TEST(LogPlot, FieldsAfterAPageOrWithoutNumbersGiveNoPoints)
{
    LogPlotData data;
    // "Error: 404" has the shape of a name with a number, and the second line ends in a number,
    // yet neither may start a series. Only "X 5" does, with one point at 3 s.
    data.add(1, { "Error: 404", "<title>x</title>" });
    data.add(2, { "was not found 3" });
    data.add(3, { "X 5" });
    ASSERT_EQ(data.series().size(), 1u);
    EXPECT_EQ(seriesName(data.series()[0].key), "X");
    EXPECT_EQ(data.series()[0].runs, (std::vector<QList<QPointF>> { { { 3, 5 } } }));
}

// A reading may be as long as any page the instrument sends (1 MiB). Its folding, its split
// into fields, its CSV columns and its plot series each take one pass over it: a quadratic
// step takes hours at this size, and the logging window would hang in its first tick.
TEST(LogTable, AReadingAsLongAsAPageIsLoggedSavedAndPlottedInOnePass)
{
    // This comes to 1048512 bytes, a multiple of four, so the first body is exactly 262128 fields
    // of 1.5 and a tab.
    constexpr qsizetype size = (qsizetype { 1 } << 20) - 64;
    struct Case
    {
        const char* name;
        QByteArray body;
        qsizetype fields;
        std::size_t series;
    };
    QByteArray numbers;
    while (numbers.size() < size)
        numbers += "1.5\t";
    const QByteArray spaced = "a" + QByteArray(size - 2, ' ') + "b";
    const QByteArray spacedReading = "a" + QByteArray(size - 4, ' ') + "1.5";
    QByteArray lines;
    while (lines.size() < size)
        lines += "X 1.5\r\n";
    // Numbers without a name are told apart by their field, so the first case has as many series
    // as fields. In the last case the folding takes four line breaks and makes four fields; the
    // fourth holds all the remaining text with its many numbers and gives no series, so three
    // remain, although each is called X.
    const Case cases[] = {
        { "a field for every four bytes", numbers, numbers.size() / 4,
            std::size_t(numbers.size() / 4) },
        { "a name and a megabyte of spaces", spaced, 1, 0 },
        { "a reading after a megabyte of spaces", spacedReading, 1, 1 },
        { "a line break every seven bytes", lines, 4, 3 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray folded = foldLineBreaks(c.body);
        // Line breaks beyond the fourth are still in the folded text, so the line is split into
        // list lines here and logEntries has to join them again.
        const QStringList list = QString::fromLatin1(logLine(1, 500, folded, u'.')).split(u'\n');
        const QList<LogEntry> entries = logEntries(list);
        ASSERT_FALSE(entries.isEmpty());
        EXPECT_EQ(entries[0].fields.size(), c.fields);
        const LogCsvColumns columns = logCsvColumns(entries);
        EXPECT_EQ(columns.keys.size(), std::size_t(c.fields));
        const QByteArray csv = logCsvHeader(columns) + logCsvRow(entries[0], columns, u'.');
        // Equal only when the whole list makes one row, so this also shows that the lines after
        // the first went back into the one reading.
        EXPECT_EQ(listAsCsv(list, u'.'), csv);
        LogPlotData plot;
        plot.add(0.5, entries[0].fields);
        EXPECT_EQ(plot.series().size(), c.series);
    }
}

} // namespace
