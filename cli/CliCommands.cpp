#include "cli/CliCommands.h"

#include "cli/CliError.h"
#include "cli/Output.h"
#include "cli/Session.h"
#include "commands/AnswerCheck.h"
#include "commands/Commands.h"
#include "commands/KeyCodes.h"
#include "commands/Login.h"
#include "commands/Statistics.h"
#include "core/Errors.h"
#include "core/NumberFormat.h"
#include "link/HttpText.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <unistd.h>
#include <vector>

int commandLogin(Context& context)
{
    Session& session = context.session();
    session.logIn();
    const CredentialStore::StoredLogin login { session.address(), session.user(),
        *session.password(), session.link().port() };
    CredentialStore::Backend backend = CredentialStore::Backend::MemoryOnly;
    try {
        backend = rememberLogin(context.settings(), login);
    } catch (const SettingsWriteError& e) {
        throw CliError(ExitCode::File, QStringLiteral("Logged in, but: ") + e.text());
    }
    if (backend == CredentialStore::Backend::Keyring)
        Output::message(QStringLiteral("Logged in as %1 at %2; the keyring keeps the password.")
                            .arg(login.user, login.address));
    else
        Output::message(QStringLiteral("Logged in as %1 at %2. No keyring (Secret Service) "
                                       "answered, so the password was not saved.")
                            .arg(login.user, login.address));
    return ExitCode::Done;
}

int commandScreenshot(Context& context, const ScreenshotOptions& options)
{
    const bool noKey = options.noKey;
    if (options.path != QLatin1String("-"))
        checkWritable(options.path);
    else if (Output::isTerminal(STDOUT_FILENO))
        // As curl does: a picture's bytes would garble the terminal.
        throw usageError(QStringLiteral("screenshot: standard output is a terminal; redirect it "
                                        "(ostrel screenshot - > shot.jpg) or give a FILE."));

    Session& session = context.session();
    QByteArray picture;
    session.withLogin([&] {
        if (!noKey && !session.sendKey(KeyCode::Screen))
            return false;
        ScreenAnswer answer = fetchScreen(session.link());
        if (!answer.isJpeg && answer.notLoggedIn)
            return false;
        session.refuseUnless(AnswerCheck::pictureFault(session.link().lastResponse()));
        picture = std::move(answer.picture);
        return true;
    });
    writeWhole(options.path, picture, QStringLiteral("the picture"));
    return ExitCode::Done;
}

int commandKey(Context& context, const std::vector<char>& codes)
{
    Session& session = context.session();
    for (const char code : codes)
        session.withLogin([&] { return session.sendKey(code); });
    return ExitCode::Done;
}

QByteArray valueForScript(const QString& typed)
{
    ScriptValue value = scriptValueText(typed);
    if (!value.refusal.isEmpty())
        throw usageError(QStringLiteral("value: ") + value.refusal);
    return std::move(value.text);
}

int commandValue(Context& context, const QString& typed)
{
    const QByteArray text = valueForScript(typed);
    Session& session = context.session();
    session.withLogin([&] { return session.link().SendValue(text); });
    return ExitCode::Done;
}

namespace {
QString megabytes(qsizetype bytes)
{
    return QString::number(static_cast<double>(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
}

// Shows how much of an answer has come, at most ten times a second.
void showReceived(InstrumentLink& link, const QString& what)
{
    if (!Output::showsProgress())
        return;
    link.setOnReceived(
        [what, last = std::chrono::steady_clock::time_point()](qsizetype received) mutable {
            const auto now = std::chrono::steady_clock::now();
            if (now - last < std::chrono::milliseconds(100))
                return;
            last = now;
            Output::progress(QStringLiteral("%1: %2 received").arg(what, megabytes(received)));
        });
}

} // namespace

int commandDownload(Context& context, const DownloadOptions& options)
{
    const bool spectra = options.spectra;
    const bool store = options.store;
    const QString& path = options.path;
    if (path != QLatin1String("-"))
        checkWritable(path);

    Session& session = context.session();
    if (store)
        session.withLogin([&] { return storeOscilloscopeData(session.link()); });
    showReceived(session.link(), spectra ? QStringLiteral("spectra") : QStringLiteral("osc"));
    DataFileAnswer answer;
    session.withLogin([&] {
        answer
            = fetchDataFile(session.link(), spectra ? DataFile::Spectra : DataFile::Oscilloscope);
        return answer.kind != DataFileAnswer::Kind::NotLoggedIn;
    });
    session.link().setOnReceived(nullptr);
    Output::endProgress();
    if (answer.kind == DataFileAnswer::Kind::Missing)
        throw CliError(ExitCode::Link,
            spectra ? QStringLiteral("No spectra found on the instrument; nothing was saved.")
                : store
                ? QStringLiteral("No oscilloscope data found on the instrument; nothing was saved.")
                : QStringLiteral("No oscilloscope data found on the instrument; nothing was "
                                 "saved. With --store the instrument stores its "
                                 "oscilloscope data first."));
    writeWhole(path, answer.bytes, QStringLiteral("the data file"));
    return ExitCode::Done;
}

namespace {
QString figure(double value, int digits) { return formatGeneral(value, digits, u'.'); }

} // namespace

int commandSpeedtest(Context& context, const SpeedtestOptions& options)
{
    const qint64 count = options.count;
    const bool json = options.json;
    Session& session = context.session();
    using SteadyClock = std::chrono::steady_clock;
    const SteadyClock::time_point start = SteadyClock::now();
    session.withLogin([&] { return session.sendKey(KeyCode::Screen); });
    std::vector<double> perPicture;
    perPicture.reserve(static_cast<std::size_t>(count));
    Output::progress(QStringLiteral("picture 1 of %1").arg(count));
    // A picture that meets "not logged in" logs in once and is asked for again.
    PictureRun run;
    session.withLogin([&] {
        run = fetchPictures(
            session.link(), count,
            [&session] {
                session.logIn();
                return true;
            },
            [&](double seconds) {
                // The run counts whole answers; one that is no picture ends it.
                session.refuseUnless(
                    AnswerCheck::pictureHeaderFault(session.link().lastResponse()));
                perPicture.push_back(seconds);
                if (static_cast<qint64>(perPicture.size()) < count)
                    Output::progress(
                        QStringLiteral("picture %1 of %2").arg(perPicture.size() + 1).arg(count));
            });
        return true;
    });
    if (run.notLoggedIn)
        Session::throwNotLoggedIn();
    const qint64 bytes = run.bytes;
    Output::endProgress();
    const double total = std::chrono::duration<double>(SteadyClock::now() - start).count();
    std::vector<double> sorted = perPicture;
    std::ranges::sort(sorted);
    // As the speed test window counts: the time of the whole test (the key included) per
    // picture, and bytes per millisecond as kB/s.
    const double secondsPerPicture = total / static_cast<double>(count);
    const double kilobytesPerSecond
        = total > 0 ? static_cast<double>(bytes) / (total * 1000.0) : 0.0;
    if (json) {
        const QJsonObject figures {
            { QStringLiteral("pictures"), count },
            { QStringLiteral("bytes"), bytes },
            { QStringLiteral("seconds_per_picture"), secondsPerPicture },
            { QStringLiteral("min_seconds"), sorted.front() },
            { QStringLiteral("median_seconds"), median(sorted) },
            { QStringLiteral("p95_seconds"), percentile(sorted, 95) },
            { QStringLiteral("kilobytes_per_second"), kilobytesPerSecond },
        };
        Output::data(QJsonDocument(figures).toJson(QJsonDocument::Compact) + '\n');
        return ExitCode::Done;
    }
    const QString text = QStringLiteral("Pictures: %1\nBytes: %2\nTime/Picture: %3 s\n"
                                        "Fastest: %4 s\nMedian: %5 s\n95th percentile: %6 s\n"
                                        "Speed: %7 kB/s\n")
                             .arg(count)
                             .arg(bytes)
                             .arg(figure(secondsPerPicture, 4), figure(sorted.front(), 4),
                                 figure(median(sorted), 4), figure(percentile(sorted, 95), 4),
                                 figure(kilobytesPerSecond, 6));
    Output::data(text.toUtf8());
    return ExitCode::Done;
}
