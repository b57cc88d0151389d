/*
 * Gives whole HTTP answers to parseChannelLabels and compares the four labels that come back with
 * texts written out in full. channelPage builds the well-formed pages, while the malformed ones
 * are spelled out in the table of cases. An expected label is the name, a colon, a space and the
 * value right-aligned to nine characters. A longer value is kept whole: 123.4567uV has ten
 * characters and follows its single space.
 */
#include "commands/ChannelParse.h"

#include <QList>

#include <gtest/gtest.h>

namespace {

const QByteArray headers("HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\n");

// A channel page: each h1 element in a table cell of its own, two cells to a row, some
// start tags with attributes, nothing between the tags.
QByteArray channelPage(
    const QList<QByteArray>& texts, bool withTbody = true, const QByteArray& beforeTable = {})
{
    QByteArray page = "<html><head><title>Ostrel</title></head><body>" + beforeTable + "<table>";
    if (withTbody)
        page += "<tbody>";
    // Even indexes are names and open a row, odd ones are values and close it, so an odd number of
    // texts would leave the last row open.
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (i % 2 == 0)
            page += "<tr>";
        page += i % 2 == 0 ? "<td><h1 class=\"name\">"
                           : "<td align=\"right\"><h1 id=\"v\" style=\"x\">";
        page += texts[i] + "</h1></td>";
        if (i % 2 == 1)
            page += "</tr>";
    }
    if (withTbody)
        page += "</tbody>";
    return headers + page + "</table></body></html>";
}

const QList<QByteArray> eight { "X", "1.25mV", "Y", "-0.031mV", "R", "123.4567uV", "Phi",
    "45.2deg" };
const std::array<QByteArray, 4> eightLabels { "X:    1.25mV", "Y:  -0.031mV", "R: 123.4567uV",
    "Phi:   45.2deg" };
// What remains of a label without name and value: the colon, its space and nine spaces of padding.
const QByteArray emptyLabel(":          ");

} // namespace

TEST(ChannelParse, LabelsMatchTheWorkedExamples)
{
    struct Case
    {
        const char* name;
        QByteArray response;
        std::array<QByteArray, 4> labels;
    };
    // In the upper-case case X and 1 both end up as names with empty values, so two labels are
    // used where lower-case tags would give one.
    const Case cases[] = {
        { "eight elements with attributes in table cells", channelPage(eight), eightLabels },
        { "six elements leave the last label empty", channelPage({ "X", "1", "Y", "2", "R", "3" }),
            { "X:         1", "Y:         2", "R:         3", emptyLabel } },
        { "a title before the table body is skipped",
            channelPage(eight, true, "<h1>Lock-in</h1><h1>readings</h1>"), eightLabels },
        { "without a table body the elements are found from the start", channelPage(eight, false),
            eightLabels },
        { "empty response", QByteArray(), { emptyLabel, emptyLabel, emptyLabel, emptyLabel } },
        { "a wrapped element gives an empty name",
            headers + "<tbody><tr><td><h1><b>X</b></h1></td><td><h1>1.25mV</h1></td></tr>",
            { ":    1.25mV", emptyLabel, emptyLabel, emptyLabel } },
        { "upper-case tags are only cut through at each >", headers + "<H1>X</H1><H1>1</H1>",
            { "X:          ", "1:          ", emptyLabel, emptyLabel } },
        { "values of 8 and 9 characters",
            channelPage({ "A", "12345678", "B", "123456789", "C", "", "D", "1" }),
            { "A:  12345678", "B: 123456789", "C:          ", "D:         1" } },
        { "a page cut off inside a value takes an empty value",
            headers + "<tbody><h1>X</h1><h1>1.25m",
            { "X:          ", emptyLabel, emptyLabel, emptyLabel } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto labels = parseChannelLabels(c.response);
        // Converted to std::string so that a failure prints both labels as text.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(labels[i].toStdString(), c.labels[i].toStdString()) << "label " << i + 1;
    }
}
