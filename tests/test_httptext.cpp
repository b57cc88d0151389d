/*
 * Checks how splitResponse cuts a raw response at the first CR LF CR LF: the bytes before it, the
 * bytes after it, and whether it was found. Each table row runs as its own named test.
 */
#include "link/HttpText.h"

#include <gtest/gtest.h>

namespace {

// Every byte of a literal, NULs included.
template <qsizetype N> QByteArray bytes(const char (&text)[N]) { return QByteArray(text, N - 1); }

struct SplitCase
{
    // Becomes the test's name suffix, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    QByteArray response;
    QByteArray header;
    QByteArray body;
    // Tells an empty header from a missing marker: "\r\n\r\nbody" and an unterminated response
    // both expect an empty header.
    bool hasHeaderEnd;
};

void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }

class HeaderBodySplit : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(HeaderBodySplit, SplitsAtTheFirstBlankLine)
{
    const SplitCase& c = GetParam();
    const ResponseParts parts = splitResponse(c.response);
    EXPECT_EQ(parts.hasHeaderEnd, c.hasHeaderEnd);
    EXPECT_EQ(parts.header, c.header);
    EXPECT_EQ(parts.body, c.body);
}

// Rows with NULs need bytes(), since a plain literal would stop at the first one. In
// "A\r\r\n\r\nB" the marker starts at offset 2, leaving "A\r" as header.
INSTANTIATE_TEST_SUITE_P(Responses, HeaderBodySplit,
    ::testing::Values(SplitCase { "SecondBlankLineBelongsToTheBody", "A\r\nB\r\n\r\nC\r\n\r\nD",
                          "A\r\nB", "C\r\n\r\nD", true },
        SplitCase { "HeadersOnly", "HTTP/1.0 200 OK\r\n\r\n", "HTTP/1.0 200 OK", "", true },
        SplitCase { "BlankLineFirst", "\r\n\r\nbody", "", "body", true },
        SplitCase { "ThreeLineEndsLeaveOneInTheBody", "\r\n\r\n\r\n", "", "\r\n", true },
        SplitCase { "NulBytesOnBothSides", bytes("A\0B\r\n\r\n\0\xff"), bytes("A\0B"),
            bytes("\0\xff"), true },
        SplitCase { "NoBlankLineGivesNeitherPart", "HTTP/1.0 200 OK\r\nContent-Type: x\r\n", "", "",
            false },
        SplitCase { "MarkerRightAfterAStrayCarriageReturn", "A\r\r\n\r\nB", "A\r", "B", true },
        SplitCase { "HalfAMarkerIsNoMarker", "HTTP/1.0 200 OK\r\n\r", "", "", false },
        SplitCase { "EmptyResponse", "", "", "", false }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
