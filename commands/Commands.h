#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <optional>

class InstrumentLink;

// What the instrument can be asked, shared by the windows and the command line. Each call is
// one exchange (or a few) on the link; a link failure is thrown (LinkFailure), and the whole
// answer of the last exchange is in TGlobalVar::Response unless said otherwise.

// Asks for the display picture ("/screen.jpg"); the whole answer is in TGlobalVar::Response.
void requestScreen(InstrumentLink& link);

// The display picture of "/screen.jpg". The answer's header part is left in
// TGlobalVar::Response; isJpeg says whether it calls the body a JPEG picture.
struct ScreenAnswer
{
    QByteArray picture;
    bool isJpeg = false;
};
ScreenAnswer fetchScreen(InstrumentLink& link);

// The channel page ("/cgi-bin/refresh.cgi"), whole.
QByteArray fetchChannelPage(InstrumentLink& link);

// The data files the instrument offers.
namespace DataFile {
inline const QByteArray Spectra = QByteArrayLiteral("/data/spectra.dat");
inline const QByteArray Oscilloscope = QByteArrayLiteral("/data/osc.dat");
}

// A data file as the instrument answered: the file, a refusal or no such file.
struct DataFileAnswer
{
    enum class Kind { File, NotLoggedIn, Missing };
    Kind kind = Kind::Missing;
    QByteArray bytes; // the file, unchanged; empty unless kind is File
};
// Neither the refusal page nor an answer without a header end (an instrument that closed at
// once) nor a not-found page is a file: saving it would report a failure as success.
DataFileAnswer fetchDataFile(InstrumentLink& link, const QByteArray& target);

// Asks the instrument to store its oscilloscope data, then waits the second it takes to
// write the file.
void storeOscilloscopeData(InstrumentLink& link);

// One lock-in reading ("/data/lia.dat"): the answer's body with its first line breaks folded.
QByteArray fetchReading(InstrumentLink& link);

// The form a value for the value command takes: digits with at most one point. The text goes
// into the request line as it stands.
const QRegularExpression& valuePattern();
// The value command's text for what a user typed, with a comma read as the point; nullopt
// when it is empty or not of that form.
std::optional<QByteArray> valueCommandText(const QString& typed);
