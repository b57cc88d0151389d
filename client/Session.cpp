#include "client/Session.h"

#include "commands/KeyCodes.h"
#include "commands/LogLine.h"
#include "commands/Login.h"
#include "commands/Statistics.h"
#include "link/HttpText.h"

#include <algorithm>
#include <chrono>
#include <vector>

using Outcome = ClientError::Outcome;

Session::Session(Target target, PasswordSource& passwords)
    : m_target(std::move(target))
    , m_passwords(passwords)
{
    m_link.setTarget(m_target.address.toUtf8(), m_target.port);
    // Scripts name instruments as lab networks do: by host name, or by IPv6 address.
    m_link.setResolveNames(true);
    m_link.setReporter(this);
    // Silence or junk is no answer, whatever the call asked: none counts it as done. Nor is
    // a server's word that the instrument behind it is down: the link to it is.
    m_link.OnAnswer = [this](const QByteArray& answer) {
        if (std::optional<AnswerCheck::ServerFailure> failure
            = AnswerCheck::serverFailure(answer, where()))
            throw ClientError(failure->kind == AnswerCheck::ServerFailure::Kind::StayedBusy
                    ? Outcome::StayedBusy
                    : Outcome::Link,
                std::move(failure->text));
        refuseUnless(AnswerCheck::httpFault(answer));
        // The instrument takes every key it knows with 200; an error status (a server in
        // front of it refusing a code it does not know) is a key not done, though the page
        // lacks the refusal's word.
        if (m_sendingKey && AnswerCheck::errorStatus(answer))
            throw ClientError(Outcome::BadAnswer,
                QStringLiteral("%1 answered the key with \"%2\": it was not done.")
                    .arg(where(), QString::fromLatin1(answer.left(answer.indexOf('\r')))));
    };
}

void Session::refuseUnless(AnswerCheck::Fault fault) const
{
    if (fault != AnswerCheck::Fault::None)
        throw ClientError::badAnswer(fault, where());
}

void Session::throwNotLoggedIn()
{
    throw ClientError(Outcome::NotLoggedIn, LinkText::notLoggedIn());
}

void Session::logIn()
{
    const std::optional<QString>& secret = password();
    if (!secret)
        throw ClientError(Outcome::NotLoggedIn,
            LinkText::notLoggedIn() + QStringLiteral("\nNo password to log in with")
                + m_passwords.whyNone());
    LoginAnswer answer = LoginAnswer::Refused;
    try {
        answer = ::logIn(m_link, m_target.user, *secret);
    } catch (const LinkFailure& failure) {
        throw ClientError::link(failure, LinkText::noServer(), where());
    }
    if (answer == LoginAnswer::Refused)
        throw ClientError(Outcome::LoginRefused,
            QStringLiteral("Login failed! User or password might be wrong."));
}

bool Session::sendKey(char code)
{
    m_stayedBusy = false;
    bool done = false;
    {
        // Cleared on every way out, a link failure's included.
        struct Sending
        {
            bool& flag;
            explicit Sending(bool& f)
                : flag(f)
            {
                flag = true;
            }
            ~Sending() { flag = false; }
        } sending(m_sendingKey);
        done = m_link.SendKey(code);
    }
    if (done)
        return true;
    if (m_stayedBusy)
        throw ClientError(Outcome::StayedBusy, LinkText::stayedBusy());
    return false;
}

QByteArray Session::screenshot(bool freshKey)
{
    QByteArray picture;
    withLogin([&] {
        if (freshKey && !sendKey(KeyCode::Screen))
            return false;
        // Split once and checked on its parts: the answer is whole HTTP (OnAnswer saw to it).
        const QByteArray answer = requestScreen(m_link);
        ResponseParts parts = splitResponse(answer);
        const AnswerCheck::Fault fault = AnswerCheck::pictureFault(parts);
        if (fault == AnswerCheck::Fault::NotJpeg && answer.contains(Marker::NoAuthentication))
            return false;
        refuseUnless(fault);
        picture = std::move(parts.body);
        return true;
    });
    return picture;
}

std::array<ChannelReading, 4> Session::channels()
{
    std::array<ChannelReading, 4> read;
    withLogin([&] {
        const ChannelPage page = fetchChannelPage(m_link);
        if (page.notLoggedIn)
            return false;
        refuseUnless(AnswerCheck::channelPageFault(page.page));
        read = page.channels();
        return true;
    });
    return read;
}

QByteArray Session::reading()
{
    QByteArray folded;
    withLogin([&] {
        const QByteArray answer = requestReading(m_link);
        if (answer.contains(Marker::NoAuthentication))
            return false;
        ResponseParts parts = splitResponse(answer);
        refuseUnless(AnswerCheck::readingFault(parts));
        folded = foldLineBreaks(std::move(parts.body));
        return true;
    });
    return folded;
}

void Session::key(char code)
{
    withLogin([&] { return sendKey(code); });
}

QByteArray valueText(const QString& typed)
{
    ScriptValue value = scriptValueText(typed);
    if (!value.refusal.isEmpty())
        throw ClientError(Outcome::ArgumentRefused, value.refusal);
    return std::move(value.text);
}

void Session::value(const QString& typed) { sendValueText(valueText(typed)); }

void Session::sendValueText(const QByteArray& text)
{
    withLogin([&] { return m_link.SendValue(text); });
}

void Session::storeOscilloscopeData()
{
    withLogin([&] { return ::storeOscilloscopeData(m_link); });
}

QByteArray Session::download(const QByteArray& file, LastAnswer last)
{
    DataFileAnswer answer;
    withLogin([&] {
        answer = fetchDataFile(m_link, file, last);
        return answer.kind != DataFileAnswer::Kind::NotLoggedIn;
    });
    if (answer.kind == DataFileAnswer::Kind::Missing)
        throw ClientError(Outcome::MissingDataFile,
            file == DataFile::Spectra
                ? QStringLiteral("No spectra found on the instrument.")
                : QStringLiteral("No oscilloscope data found on the instrument."));
    return std::move(answer.bytes);
}

SpeedFigures Session::speedTest(qint64 count, const std::function<void(qint64)>& counted)
{
    using SteadyClock = std::chrono::steady_clock;
    const SteadyClock::time_point start = SteadyClock::now();
    withLogin([&] { return sendKey(KeyCode::Screen); });
    std::vector<double> perPicture;
    perPicture.reserve(static_cast<std::size_t>(count));
    if (counted)
        counted(0);
    // A picture that meets "not logged in" logs in once and is asked for again.
    PictureRun run;
    withLogin([&] {
        run = fetchPictures(
            m_link, count,
            [this] {
                logIn();
                return true;
            },
            [&](double seconds) {
                // The run counts whole answers; one that is no picture ends it.
                refuseUnless(AnswerCheck::pictureHeaderFault(m_link.lastResponse()));
                perPicture.push_back(seconds);
                if (counted)
                    counted(static_cast<qint64>(perPicture.size()));
            });
        return true;
    });
    if (run.notLoggedIn)
        throwNotLoggedIn();
    const double total = std::chrono::duration<double>(SteadyClock::now() - start).count();
    std::ranges::sort(perPicture);
    return { count, run.bytes, total / static_cast<double>(count), perPicture.front(),
        median(perPicture), percentile(perPicture, 95),
        total > 0 ? static_cast<double>(run.bytes) / (total * 1000.0) : 0.0 };
}
