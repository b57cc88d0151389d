#pragma once

#include "client/ClientError.h"
#include "client/PasswordSource.h"
#include "client/Target.h"
#include "commands/AnswerCheck.h"
#include "commands/ChannelParse.h"
#include "commands/Commands.h"
#include "link/InstrumentLink.h"
#include "link/LinkFailure.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <functional>
#include <optional>

// The speed test's figures, as the speed test window counts them: the time of the whole test
// (the key included) per picture, and bytes per millisecond as kB/s.
struct SpeedFigures
{
    qint64 pictures = 0;
    qint64 bytes = 0;
    double secondsPerPicture = 0;
    double minSeconds = 0;
    double medianSeconds = 0;
    double p95Seconds = 0;
    double kilobytesPerSecond = 0;
};

// The strict client of one instrument, for the programs that drive it from a script: the
// link and its target, the password got from its source only when a login needs it, and the
// calls, each of which gives exactly what was asked or throws ClientError. Every exchange's
// answer must be a whole HTTP response; a call that meets "not logged in" logs in once and
// tries once more. A session is a value used from one thread at a time: two sessions never
// meet. The password source outlives it.
class Session : public LinkReporter
{
public:
    Session(Target target, PasswordSource& passwords);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    InstrumentLink& link() { return m_link; }
    const Target& target() const { return m_target; }
    // "address:port", as messages name the instrument.
    QString where() const { return m_target.where(); }

    // The password from its source; nullopt when none is to be had.
    const std::optional<QString>& password() { return m_passwords.password(m_target); }
    // Logs in with the password: NotLoggedIn when there is none, LoginRefused when the
    // instrument refuses it, Link (with the text "No Server found ...") when it cannot be
    // reached.
    void logIn();

    // The display picture's JPEG bytes, whole; with `freshKey` the instrument first draws a
    // new one (the key "S" and its busy polls).
    QByteArray screenshot(bool freshKey);
    // The four readouts as the channel page gives them (name and value untrimmed).
    std::array<ChannelReading, 4> channels();
    // One lock-in reading: the body of "/data/lia.dat" with its first line breaks folded.
    QByteArray reading();
    // Presses a key and waits while the instrument answers "busy".
    void key(char code);
    // Sends a value as the value box does (ArgumentRefused as valueText refuses it).
    void value(const QString& typed);
    // Sends a value command's text as scriptValueText or scriptNumberText made it.
    void sendValueText(const QByteArray& text);
    // Asks the instrument to store its oscilloscope data and waits the second it takes.
    void storeOscilloscopeData();
    // A data file's bytes, unchanged (a DataFile target); MissingDataFile when there is none.
    QByteArray download(const QByteArray& file, LastAnswer last);
    // Asks for a new picture, then fetches it `count` times. `counted` hears how many
    // pictures have come: 0 once the key is done, then after each one.
    SpeedFigures speedTest(qint64 count, const std::function<void(qint64 counted)>& counted);

    // Runs one attempt of a step; when it meets "not logged in" (returns false), logs in once
    // and runs it once more (NotLoggedIn when that meets it too). A link failure becomes
    // ClientError with the windows' text for its kind.
    template <typename Attempt> void withLogin(Attempt&& attempt)
    {
        if (linkStep(attempt))
            return;
        logIn();
        if (linkStep(attempt))
            return;
        throwNotLoggedIn();
    }
    // Sends a key with its busy polls: true when done, false when the instrument answered
    // "not logged in"; StayedBusy when it stayed busy.
    bool sendKey(char code);
    // BadAnswer with the fault's text unless it is Fault::None.
    void refuseUnless(AnswerCheck::Fault fault) const;
    [[noreturn]] static void throwNotLoggedIn();

    // LinkReporter
    void notLoggedIn() override { }
    void stayedBusy() override { m_stayedBusy = true; }

private:
    template <typename Attempt> bool linkStep(Attempt& attempt)
    {
        try {
            return attempt();
        } catch (const LinkFailure& failure) {
            throw ClientError::link(failure, linkFailureMessage(failure.kind()), where());
        }
    }

    InstrumentLink m_link;
    Target m_target;
    PasswordSource& m_passwords;
    bool m_stayedBusy = false;
    bool m_sendingKey = false; // a key's exchanges, its busy polls included, are under way
};

// The value command's text for a value a script gives, which no one sees before it goes;
// ArgumentRefused with the reason (scriptValueText) when it may not be sent.
QByteArray valueText(const QString& typed);
