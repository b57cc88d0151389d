/*
 * Runs the login, screenshot, key, value, download and speedtest commands on the session that the
 * Context gives. A function here checks its output target or value first, then calls the
 * instrument through asCommand, which turns a ClientError into the CliError that ends ostrel with
 * an exit code. Pictures and data files are held whole in memory and handed to writeWhole once the
 * call has succeeded; messages and progress go through Output.
 */
#include "cli/CliCommands.h"

#include "cli/CliError.h"
#include "cli/Output.h"
#include "client/Session.h"
#include "commands/Commands.h"
#include "commands/Login.h"
#include "core/Errors.h"
#include "core/NumberFormat.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <unistd.h>
#include <vector>

// logIn comes first and throws when it fails, so a refused login is not remembered. A login that
// works ends with Done whether or not the keyring took the password; the message tells which.
int commandLogin(Context& context)
{
    Session& session = context.session();
    asCommand([&] { session.logIn(); });
    const Target& target = session.target();
    // Built after logIn because the password is dereferenced here: the session must hold one by
    // now.
    const CredentialStore::StoredLogin login { target.address, target.user, *session.password(),
        target.port };
    CredentialStore::Backend backend = CredentialStore::Backend::MemoryOnly;
    try {
        backend = rememberLogin(context.settings(), login);
    } catch (const SettingsWriteError& e) {
        // The login itself has succeeded by now, so the text says both things and the exit code is
        // File, not NotLoggedIn.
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
    // The target is checked before the session is asked for, so a bad one ends the command without
    // a request to the instrument.
    if (options.path != QLatin1String("-"))
        checkWritable(options.path);
    else if (Output::isTerminal(STDOUT_FILENO))
        // As curl does: a picture's bytes would garble the terminal.
        throw usageError(QStringLiteral("screenshot: standard output is a terminal; redirect it "
                                        "(ostrel screenshot - > shot.jpg) or give a FILE."));

    Session& session = context.session();
    const QByteArray picture = asCommand([&] { return session.screenshot(!noKey); });
    writeWhole(options.path, picture, QStringLiteral("the picture"));
    return ExitCode::Done;
}

// Sends the codes one after another in the order given. The first failure throws: the keys before
// it have been sent, those after it are not.
int commandKey(Context& context, const std::vector<char>& codes)
{
    Session& session = context.session();
    for (const char code : codes)
        asCommand([&] { session.key(code); });
    return ExitCode::Done;
}

// Whatever outcome the ClientError carries, the typed text is what has to change, so it becomes
// ExitCode::Usage instead of going through cliError, which could choose Link.
QByteArray valueForScript(const QString& typed)
{
    try {
        return valueText(typed);
    } catch (const ClientError& refused) {
        throw usageError(QStringLiteral("value: ") + refused.text());
    }
}

int commandValue(Context& context, const QString& typed)
{
    // Called for its refusal alone: the returned text is dropped and the session gets what was
    // typed.
    valueForScript(typed);
    Session& session = context.session();
    asCommand([&] { session.value(typed); });
    return ExitCode::Done;
}

namespace {
QString megabytes(qsizetype bytes)
{
    // Decimal megabytes, not 1 << 20: 12,345,678 bytes read "12.3 MB".
    return QString::number(static_cast<double>(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
}

// Shows how much of an answer has come, at most ten times a second.
void showReceived(InstrumentLink& link, const QString& what)
{
    if (!Output::showsProgress())
        return;
    // Mutable, because the callback keeps the time of its last message between calls. That time
    // starts at the clock's epoch, so the first call is normally shown at once.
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
    // Must come before the download, which fetches what the instrument has stored.
    if (store)
        asCommand([&] { session.storeOscilloscopeData(); });
    showReceived(session.link(), spectra ? QStringLiteral("spectra") : QStringLiteral("osc"));
    QByteArray file;
    bool missing = false;
    try {
        file = session.download(
            spectra ? DataFile::Spectra : DataFile::Oscilloscope, LastAnswer::Kept);
    } catch (const ClientError& error) {
        // A missing file is held back as a flag so that it can get a message of its own below;
        // other outcomes end the command here with their own text.
        if (error.outcome() != ClientError::Outcome::MissingDataFile)
            throw cliError(error);
        missing = true;
    }
    // Also reached for a missing file, so the callback is gone and the progress ended before that
    // message is thrown.
    session.link().setOnReceived(nullptr);
    Output::endProgress();
    if (missing)
        throw CliError(ExitCode::Link,
            spectra ? QStringLiteral("No spectra found on the instrument; nothing was saved.")
                : store
                ? QStringLiteral("No oscilloscope data found on the instrument; nothing was saved.")
                : QStringLiteral("No oscilloscope data found on the instrument; nothing was "
                                 "saved. With --store the instrument stores its "
                                 "oscilloscope data first."));
    writeWhole(path, file, QStringLiteral("the data file"));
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
    // The callback names the picture about to be fetched: with a count of 10, counted 3 shows
    // "picture 4 of 10", and 10 shows nothing.
    const SpeedFigures figures = asCommand([&] {
        return session.speedTest(count, [count](qint64 counted) {
            if (counted < count)
                Output::progress(QStringLiteral("picture %1 of %2").arg(counted + 1).arg(count));
        });
    });
    Output::endProgress();
    if (json) {
        // The figures go out unrounded here, unlike in the text below. Qt keeps an object's keys
        // sorted, so their order in the output is not the order written here.
        const QJsonObject object {
            { QStringLiteral("pictures"), figures.pictures },
            { QStringLiteral("bytes"), figures.bytes },
            { QStringLiteral("seconds_per_picture"), figures.secondsPerPicture },
            { QStringLiteral("min_seconds"), figures.minSeconds },
            { QStringLiteral("median_seconds"), figures.medianSeconds },
            { QStringLiteral("p95_seconds"), figures.p95Seconds },
            { QStringLiteral("kilobytes_per_second"), figures.kilobytesPerSecond },
        };
        Output::data(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
        return ExitCode::Done;
    }
    // The two single arg calls fill %1 and %2; the last call then fills %3 to %7 together, so its
    // arguments must stay in the order of the lines.
    const QString text
        = QStringLiteral("Pictures: %1\nBytes: %2\nTime/Picture: %3 s\n"
                         "Fastest: %4 s\nMedian: %5 s\n95th percentile: %6 s\n"
                         "Speed: %7 kB/s\n")
              .arg(figures.pictures)
              .arg(figures.bytes)
              .arg(figure(figures.secondsPerPicture, 4), figure(figures.minSeconds, 4),
                  figure(figures.medianSeconds, 4), figure(figures.p95Seconds, 4),
                  figure(figures.kilobytesPerSecond, 6));
    Output::data(text.toUtf8());
    return ExitCode::Done;
}
