// A data file from the instrument as the windows, ostrel and the Python module fetch it: the
// file is the answer's body, whether the link keeps the answer or hands it over.
#include "commands/Commands.h"
#include "link/InstrumentLink.h"
#include "support/FakeInstrument.h"

#include <gtest/gtest.h>
#include <tuple>

namespace {

// Every byte of a literal, NULs included.
template <qsizetype N> QByteArray bytes(const char (&text)[N]) { return QByteArray(text, N - 1); }

struct DataFileCase
{
    const char* name;
    QByteArray answer;
    DataFileAnswer::Kind kind;
    QByteArray file;
};

const DataFileCase Cases[] = {
    { "AFileKeepsEveryByte", bytes("HTTP/1.0 200 OK\r\n\r\n# data\r\n\r\n\0\xff\r\n"),
        DataFileAnswer::Kind::File, bytes("# data\r\n\r\n\0\xff\r\n") },
    { "AnEmptyFileIsAFile", "HTTP/1.0 200 OK\r\nContent-Type: x\r\n\r\n",
        DataFileAnswer::Kind::File, "" },
    { "AnAnswerCutInItsHeaderIsNoFile", "HTTP/1.0 200 OK\r\nContent-Type: x\r\n",
        DataFileAnswer::Kind::Missing, "" },
    { "ANotFoundPageIsNoFile", "HTTP/1.0 404 Not Found\r\n\r\n<html>The file was not found</html>",
        DataFileAnswer::Kind::Missing, "" },
    { "TheRefusalIsNotLoggedIn", "HTTP/1.0 200 OK\r\n\r\n<html>no_authentication</html>",
        DataFileAnswer::Kind::NotLoggedIn, "" },
};

void PrintTo(const DataFileCase& c, std::ostream* out) { *out << c.name; }

using Param = std::tuple<DataFileCase, LastAnswer>;

class DataFileFetch : public ::testing::TestWithParam<Param>
{
};

TEST_P(DataFileFetch, GivesTheBodyAndTheLinkKeepsTheAnswerOnlyWhenAskedTo)
{
    const auto& [c, last] = GetParam();
    FakeInstrument fake;
    fake.setDefaultAnswer({ FakeInstrument::send(c.answer) });
    InstrumentLink link;
    link.setTarget("127.0.0.1", fake.port());

    const DataFileAnswer got = fetchDataFile(link, DataFile::Spectra, last);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.bytes, c.file);
    if (last == LastAnswer::Kept) {
        EXPECT_EQ(link.lastResponse(), c.answer) << "the windows read the whole answer after";
    } else {
        // A large file must not stay in memory twice, nor once more after the caller is done.
        EXPECT_TRUE(link.lastResponse().isEmpty());
        EXPECT_TRUE(got.bytes.isEmpty() || got.bytes.isDetached()) << "no one else holds it";
    }
}

INSTANTIATE_TEST_SUITE_P(EachAnswer, DataFileFetch,
    ::testing::Combine(
        ::testing::ValuesIn(Cases), ::testing::Values(LastAnswer::Kept, LastAnswer::HandedOver)),
    [](const ::testing::TestParamInfo<Param>& info) {
        return std::string(std::get<0>(info.param).name)
            + (std::get<1>(info.param) == LastAnswer::Kept ? "_Kept" : "_HandedOver");
    });

} // namespace
