#pragma once

#include "commands/ChannelParse.h"
#include "link/Targets.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <array>
#include <functional>
#include <optional>

class InstrumentLink;

// What the instrument can be asked, shared by the windows and the command line. Each call is
// one exchange (or a few) on the link and says in a typed answer what the instrument gave; a
// link failure is thrown (LinkFailure). The windows apply their lenient rules to an answer,
// the command line refuses what is not there.

// Asks for the display picture ("/screen.jpg") and returns the whole answer.
QByteArray requestScreen(InstrumentLink& link);

// The display picture of "/screen.jpg", its answer split at the header end.
struct ScreenAnswer
{
    QByteArray picture; // the body, unchanged
    bool isJpeg = false; // the header calls the body a JPEG picture
    bool notLoggedIn = false; // the answer was the refusal page
};
ScreenAnswer fetchScreen(InstrumentLink& link);

// The channel page ("/cgi-bin/refresh.cgi") and the four readouts on it.
struct ChannelPage
{
    QByteArray page; // the whole answer
    bool notLoggedIn = false;
    // The four channels (name and value) as the page gives them.
    std::array<ChannelReading, 4> channels() const { return parseChannels(page); }
    // The four label texts the main window shows.
    std::array<QByteArray, 4> labels() const { return parseChannelLabels(page); }
};
ChannelPage fetchChannelPage(InstrumentLink& link);

// The data files the instrument offers.
namespace DataFile {
inline const QByteArray Spectra = Targets::Spectra.toByteArray();
inline const QByteArray Oscilloscope = Targets::Oscilloscope.toByteArray();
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
// With LastAnswer::HandedOver the link keeps no copy of the answer, and the file is the
// answer's own bytes (its header dropped in place): one copy of a large file in memory.
enum class LastAnswer { Kept, HandedOver };
DataFileAnswer fetchDataFile(
    InstrumentLink& link, const QByteArray& target, LastAnswer last = LastAnswer::Kept);

// Asks the instrument to store its oscilloscope data, then waits the second it takes to
// write the file. False when the instrument answered "not logged in".
bool storeOscilloscopeData(InstrumentLink& link);

// Asks for one lock-in reading ("/data/lia.dat") and returns the whole answer.
QByteArray requestReading(InstrumentLink& link);

// One lock-in reading ("/data/lia.dat").
struct Reading
{
    QByteArray text; // the answer's body with its first line breaks folded
    bool notLoggedIn = false;
};
Reading fetchReading(InstrumentLink& link);

// A run of display pictures for the speed test: how many answers came and their bytes.
struct PictureRun
{
    qint32 pictures = 0; // answers counted
    qint64 bytes = 0; // their whole size
    bool notLoggedIn = false; // the run ended at a refusal
};
// Asks for the display picture `count` times, adding up each whole answer; the screen key is
// the caller's. An answer "not logged in" ends the run, unless `againAfterRefusal` (which may
// log in) asks for that picture once more. `took` hears each counted picture's seconds.
PictureRun fetchPictures(InstrumentLink& link, qint64 count,
    const std::function<bool()>& againAfterRefusal = {},
    const std::function<void(double seconds)>& took = {});

// The form a value for the value command takes: digits with at most one point. The text goes
// into the request line as it stands.
const QRegularExpression& valuePattern();
// The value command's text for what a user typed, with a comma read as the point; nullopt
// when it is empty or not of that form.
std::optional<QByteArray> valueCommandText(const QString& typed);

// The longest value a script sends: a double holds no more significant digits.
inline constexpr qsizetype MaxScriptValueLength = 16;
// A value a script gives (ostrel value, the Python module), which no one sees before it goes:
// the value command's text, or why it is refused (text empty).
struct ScriptValue
{
    QByteArray text;
    QString refusal;
};
// Refused when the value box would not take it, when it is too long to mean a number, or
// when the instrument would read it as a key press: the request of a value "9" is the
// request of key code "9". Both script sides call this one rule, so they refuse alike.
// A number written with an exponent ("1e-3", "2.5E2") is sent as the same number written
// out plainly ("0.001", "250"); a sign is refused, for the value box takes none.
ScriptValue scriptValueText(const QString& typed);
// A script's number (a float of the module) written out plainly, never with an exponent:
// 1e-05 goes as "0.00001". NaN, infinities and negative numbers are refused; a whole number
// that would be a key code gets a point (5 goes as "5.0"). Then as scriptValueText.
ScriptValue scriptNumberText(double number);
// The same for a whole number written in decimal digits (a Python int of any size).
ScriptValue scriptWholeNumberText(const QString& digits);
