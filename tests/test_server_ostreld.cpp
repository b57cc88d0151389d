// ostreld as an administrator meets it: the real program as a child process, on real files.
#include "server/Users.h"
#include "support/ChildProgram.h"
#include "support/FakeInstrument.h"
#include "support/Files.h"
#include "support/LoopbackHttp.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// QStringLiteral needs a string literal, so OSTRELD has to be defined as one; onATerminal uses the
// same macro as plain bytes for execv.
const QString ostreld = QStringLiteral(OSTRELD);

// Each test gets a fresh directory holding a password file and a configuration. The users file
// named in the configuration is left out, so a test that needs a user adds one first, and a test
// of refusals can check that the file never appeared.
class Ostreld : public ::testing::Test
{
protected:
    // A fatal failure here, also one inside writeFile, makes gtest skip the test body, so no test
    // runs on half a set-up.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Later tests search ostreld's output for this text to see that the instrument's password
        // does not leak into messages.
        writeFile("pw", "instrument secret\n", 0600);
        writeConfig();
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    // Replaces the whole file. An ASSERT that fails in here leaves only this function, so the
    // calling test goes on with its failure recorded.
    void writeFile(const QString& name, const QByteArray& bytes, mode_t mode = 0600)
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        // The mode is set after writing because a file that already exists keeps its old mode when
        // truncated, and a new one gets its mode through the umask. The password file's test
        // depends on the exact bits.
        ASSERT_EQ(::chmod(QFile::encodeName(path(name)).constData(), mode), 0);
    }

    // `extra` goes into the instrument's section, `server` into [server].
    void writeConfig(const QByteArray& extra = {}, const QByteArray& server = {})
    {
        writeFile("ostreld.conf",
            "[server]\nusers = " + path("users").toUtf8() + "\n" + server
                + "\n[instrument lab]\naddress = 127.0.0.1\npassword-file = " + path("pw").toUtf8()
                + "\nserve-port = " + QByteArray::number(servePort) + "\n" + extra);
    }

    // Gives every run this test's configuration, so the machine's own is not consulted, and brings
    // back exit code, standard output and standard error of the finished program.
    ProgramOutcome ostreldWith(const QStringList& arguments, const QByteArray& input = {})
    {
        return runProgram(
            ostreld, QStringList { "--config", path("ostreld.conf") } + arguments, input);
    }

    // The password goes in as the exact bytes of standard input; the caller decides whether a
    // newline ends it.
    ProgramOutcome addUser(const QString& name, const QString& role, const QByteArray& password)
    {
        return ostreldWith({ "--add-user", name, "--role", role, "--password-stdin" }, password);
    }

    // Goes away with the fixture, and the files of one test with it, so the tests do not see each
    // other's users.
    QTemporaryDir dir;
    // A running ostreld listens there: a fixed port could be another program's.
    const quint16 servePort = unusedLoopbackPort();
};

TEST_F(Ostreld, CheckConfigSaysOkForAGoodSetUpAndNamesEveryProblemOfABadOne)
{
    // Provides the "1 user" of the summary expected below.
    ASSERT_EQ(addUser("alice", "control", "pw one\n").exitCode, 0);
    ProgramOutcome good = ostreldWith({ "--check-config" });
    EXPECT_EQ(good.exitCode, 0) << good.err.data();
    // writeConfig sets neither a port nor a listen address, so port 80 and the two loopback
    // addresses in this line are what ostreld takes by itself.
    EXPECT_EQ(good.out,
        path("ostreld.conf").toUtf8()
            + ": ok: 1 instrument: lab (127.0.0.1 port 80, served on port "
            + QByteArray::number(servePort) + "); 1 user from " + path("users").toUtf8()
            + "; listening on 127.0.0.1, ::1\n");

    writeConfig("port = 0\nbogus = 1\n");
    ProgramOutcome bad = ostreldWith({ "--check-config" });
    EXPECT_EQ(bad.exitCode, 1);
    const QByteArray conf = path("ostreld.conf").toUtf8();
    // Comparing the whole of standard error shows that the first problem does not end the check
    // and that nothing beyond the two is reported.
    EXPECT_EQ(bad.err,
        conf + ":8: port takes a whole number from 1 to 65535, not \"0\"\n" + conf
            + ":9: unknown key \"bogus\" in [instrument lab]\n");
    EXPECT_TRUE(bad.out.isEmpty());
}

TEST_F(Ostreld, CheckConfigRefusesAPasswordFileOthersCanReadAndABadUsersLine)
{
    writeFile("users", "alice:control:$argon2id$x\nbob\n");
    // 0640 adds just the group's read bit to 0600, which is already enough for a refusal.
    writeFile("pw", "instrument secret\n", 0640);
    ProgramOutcome outcome = ostreldWith({ "--check-config" });
    EXPECT_EQ(outcome.exitCode, 1);
    // The problem in the users file comes before the instrument's, and both come out of a single
    // run.
    EXPECT_EQ(outcome.err,
        path("users").toUtf8() + ":2: is not \"name:role:hash\"\n" + path("ostreld.conf").toUtf8()
            + ": instrument lab: password file " + path("pw").toUtf8()
            + " can be read or written by its group or others (mode 0640): make it mode 0600\n");
    EXPECT_FALSE(outcome.err.contains("instrument secret"));
}

TEST_F(Ostreld, CheckConfigNamesARecordDirThatCannotBeWritten)
{
    ASSERT_EQ(addUser("alice", "control", "pw one\n").exitCode, 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("recordings")));
    // A directory that exists and can be written passes, which shows that the failures below come
    // from the directory and not from the key.
    writeConfig("record-dir = " + path("recordings").toUtf8() + "\n");
    EXPECT_EQ(ostreldWith({ "--check-config" }).exitCode, 0);

    const QByteArray conf = path("ostreld.conf").toUtf8();
    writeConfig("record-dir = " + path("nowhere").toUtf8() + "\nrecord = on\n");
    ProgramOutcome missing = ostreldWith({ "--check-config" });
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err,
        conf + ":8: instrument lab: record-dir " + path("nowhere").toUtf8() + " does not exist\n");

    if (::geteuid() == 0)
        return; // root writes anywhere
    // 0555 leaves the directory readable and searchable and takes away just the writing, so the
    // answer differs from that for a missing one.
    ASSERT_EQ(::chmod(QFile::encodeName(path("recordings")).constData(), 0555), 0);
    writeConfig("record-dir = " + path("recordings").toUtf8() + "\n");
    ProgramOutcome readOnly = ostreldWith({ "--check-config" });
    EXPECT_EQ(readOnly.exitCode, 1);
    EXPECT_EQ(readOnly.err,
        conf + ":8: instrument lab: record-dir " + path("recordings").toUtf8()
            + " cannot be written: Permission denied\n");
    ::chmod(QFile::encodeName(path("recordings")).constData(), 0755);
}

TEST_F(Ostreld, AddUserReadsThePasswordFromStandardInputAndReplacesAndRemovesUsers)
{
    ProgramOutcome added = addUser("alice", "view", "first password\n");
    EXPECT_EQ(added.exitCode, 0) << added.err.data();
    EXPECT_EQ(added.err, "ostreld: user alice (view) added in " + path("users").toUtf8() + "\n");
    // Bob's password comes without a newline and alice's with one. Both verify below without it,
    // so the newline ends the line and is no part of the password.
    ASSERT_EQ(addUser("bob", "control", "bobs password").exitCode, 0);
    // Adding a name that exists changes role and password together; the message says "replaced"
    // instead of "added".
    ProgramOutcome replaced = addUser("alice", "control", "second password\n");
    EXPECT_EQ(replaced.exitCode, 0);
    EXPECT_TRUE(replaced.err.contains("user alice (control) replaced"));

    // The file is read back through the Users class, so the check covers what the program really
    // wrote and not just what it said.
    auto users = Users::load(path("users"), false);
    ASSERT_TRUE(users.users);
    EXPECT_EQ(users.users->verify("alice", "second password"), Role::Control);
    // The replaced password has to stop working; std::nullopt is the answer to a password that
    // does not match.
    EXPECT_EQ(users.users->verify("alice", "first password"), std::nullopt);
    EXPECT_EQ(users.users->verify("bob", "bobs password"), Role::Control);
    // All three passwords used above contain this word, so one search finds any of them stored in
    // plain text.
    EXPECT_FALSE(readFile(path("users")).contains("password"));

    // The first removal works and the second is an error with exit code 1, so a mistyped name does
    // not pass for a removal.
    EXPECT_EQ(ostreldWith({ "--remove-user", "bob" }).exitCode, 0);
    ProgramOutcome again = ostreldWith({ "--remove-user", "bob" });
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.err, "ostreld: there is no user bob in " + path("users").toUtf8() + "\n");
    EXPECT_EQ(Users::load(path("users"), false).users->count(), 1);
}

// ostreld on a terminal of its own: each prompt in `answers` is answered with its line as a
// user types it. Returns what the terminal showed and the exit status.
std::pair<QByteArray, int> onATerminal(
    const QStringList& arguments, const std::vector<std::pair<QByteArray, QByteArray>>& answers)
{
    // Owns the text that argv points into, so it has to be complete before the pointers are taken
    // and to live until execv.
    std::vector<QByteArray> bytes { QByteArray(OSTRELD) };
    for (const QString& argument : arguments)
        bytes.push_back(argument.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    int terminal = -1;
    // The child gets the new terminal as its standard input, output and error, so prompts and
    // messages both arrive through `terminal`. Everything that allocates is done before the fork;
    // the child itself just calls execv, or leaves with 127 if that fails.
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0)
        return { "(forkpty failed)", -1 };
    QByteArray shown;
    std::size_t answered = 0;
    // Where the search for the next prompt starts: just past the last one answered. If "Password
    // for alice: " stands at 0, this becomes 20, so the same text is not answered twice.
    qsizetype lookFrom = 0;
    QElapsedTimer waited;
    waited.start();
    pollfd readable { terminal, POLLIN, 0 };
    // Bounds the wait for a program that hangs, for example at a prompt that `answers` does not
    // foresee.
    while (waited.elapsed() < 30'000) {
        // Waking each second lets the loop look at its time limit even when the program writes
        // nothing.
        const int ready = ::poll(&readable, 1, 1000);
        if (ready < 0 && errno != EINTR)
            break;
        // Covers both a second without output and a poll broken off by a signal.
        if (ready <= 0)
            continue;
        char chunk[4096];
        const ssize_t got = ::read(terminal, chunk, sizeof chunk);
        if (got <= 0 && !(got < 0 && errno == EINTR))
            break; // the program ended: the terminal is gone
        if (got > 0)
            shown.append(chunk, got);
        if (answered < answers.size()) {
            // Searches all that was shown and not just the last chunk, since a prompt can be split
            // over two reads.
            const qsizetype at = shown.indexOf(answers[answered].first, lookFrom);
            if (at >= 0) {
                lookFrom = at + answers[answered].first.size();
                const QByteArray line = answers[answered].second + '\n';
                EXPECT_EQ(::write(terminal, line.constData(), static_cast<size_t>(line.size())),
                    line.size());
                ++answered;
            }
        }
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(terminal);
    // An end by a signal gives -1, which no exit code can be, so a killed program is not taken for
    // one that refused.
    return { shown, WIFEXITED(status) ? WEXITSTATUS(status) : -1 };
}

TEST_F(Ostreld, AddUserAsksThePasswordTwiceOnTheTerminalWithoutShowingIt)
{
    // onATerminal does not go through ostreldWith, so the configuration is named here. Leaving out
    // --password-stdin is what makes the program ask.
    const QStringList add { "--config", path("ostreld.conf"), "--add-user", "alice", "--role",
        "control" };
    const auto [differ, differStatus]
        = onATerminal(add, { { "Password for alice: ", "typed once" }, { "Again: ", "typo" } });
    EXPECT_EQ(differStatus, 1) << differ.data();
    EXPECT_TRUE(differ.contains("ostreld: the two passwords differ: user alice is not changed"))
        << differ.data();
    // Two passwords that differ must not leave even an empty users file behind.
    EXPECT_FALSE(QFile::exists(path("users")));

    const auto [shown, status] = onATerminal(
        add, { { "Password for alice: ", "hidden words" }, { "Again: ", "hidden words" } });
    EXPECT_EQ(status, 0) << shown.data();
    // A terminal echoes what is typed unless the program turns that off, so the password would
    // turn up in `shown` if echo stayed on.
    EXPECT_FALSE(shown.contains("hidden words")) << shown.data();
    EXPECT_TRUE(shown.contains("ostreld: user alice (control) added")) << shown.data();
    auto users = Users::load(path("users"), false);
    ASSERT_TRUE(users.users);
    EXPECT_EQ(users.users->verify("alice", "hidden words"), Role::Control);
}

TEST_F(Ostreld, UsersAddedAtTheSameMomentAreAllKept)
{
    constexpr int count = 4;
    // A QProcess can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<QProcess>> adding;
    for (int i = 0; i < count; ++i) {
        adding.push_back(std::make_unique<QProcess>());
        adding.back()->setProgram(ostreld);
        adding.back()->setArguments({ "--config", path("ostreld.conf"), "--add-user",
            QStringLiteral("user%1").arg(i), "--role", "view", "--password-stdin" });
        // All four are started before any is waited for, so that their changes to the one users
        // file can overlap.
        startProgram(*adding.back(), QByteArray("pw\n"));
    }
    for (auto& process : adding)
        EXPECT_EQ(finishProgram(*process).exitCode, 0);
    auto users = Users::load(path("users"), false);
    ASSERT_TRUE(users.users);
    // If two of them read the file before either wrote it, the later write would drop the other's
    // user and the count would fall below 4.
    EXPECT_EQ(users.users->count(), count) << readFile(path("users")).data();
}

TEST_F(Ostreld, NeverTakesAPasswordFromTheCommandLineAndNeedsOneToAddAUser)
{
    // In these cases a misuse of the options ends with exit code 2 and the hint at --help, while a
    // password that is missing or empty on standard input ends with 1 and no hint.
    const struct
    {
        QStringList arguments;
        QByteArray input;
        int exitCode;
        QByteArray err;
    } cases[] = {
        { { "--add-user", "alice", "--role", "view", "--password", "x" }, {}, 2,
            "ostreld: a password is never taken from the command line: use --password-stdin "
            "or the terminal's prompt\nTry ostreld --help.\n" },
        // Standard input is no terminal here: no prompt without --password-stdin.
        { { "--add-user", "alice", "--role", "view" }, "pw\n", 2,
            "ostreld: no terminal to ask the password on: give it on standard input with "
            "--password-stdin\nTry ostreld --help.\n" },
        { { "--add-user", "alice", "--role", "view", "--password-stdin" }, "", 1,
            "ostreld: no password on standard input (one line, at most 4096 bytes)\n" },
        { { "--add-user", "alice", "--role", "view", "--password-stdin" }, "\n", 1,
            "ostreld: an empty password is refused\n" },
        { { "--add-user", "alice", "--role", "admin" }, {}, 2,
            "ostreld: --role is view or control, not \"admin\"\nTry ostreld --help.\n" },
        { { "--add-user", "al:ice", "--role", "view" }, {}, 2,
            "ostreld: a user name takes letters, digits, '.', '-' and '_', at most 64\n"
            "Try ostreld --help.\n" },
        { { "--check-config", "--remove-user", "a" }, {}, 2,
            "ostreld: --check-config, --add-user and --remove-user go one at a time\n"
            "Try ostreld --help.\n" },
    };
    for (const auto& c : cases) {
        const ProgramOutcome outcome = ostreldWith(c.arguments, c.input);
        // The arguments tell which row of the table failed.
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(outcome.err, c.err);
    }
    // One look after the loop is enough: had any refused run created the file, it would still be
    // there.
    EXPECT_FALSE(QFile::exists(path("users")));
}

TEST_F(Ostreld, RunsUntilSigtermReloadsUsersOnSighupAndEndsWithinASecond)
{
    ASSERT_EQ(addUser("alice", "view", "pw\n").exitCode, 0);
    QProcess process;
    process.setProgram(ostreld);
    process.setArguments({ "--config", path("ostreld.conf") });
    // ostreld reports its progress on standard error, so that is the channel to wait on.
    process.setReadChannel(QProcess::StandardError);
    startProgram(process, QByteArray());
    // Kept outside the lambda so that later checks can also look at text that came during an
    // earlier wait.
    QByteArray err;
    const auto waitFor = [&](const QByteArray& text) { return waitForError(process, err, text); };
    ASSERT_TRUE(waitFor("ostreld: started")) << err.data();
    EXPECT_TRUE(err.contains("1 user from")) << err.data();

    // Another process changes the users file while ostreld runs; the SIGHUP after it is what makes
    // the running program take bob.
    ASSERT_EQ(addUser("bob", "control", "pw\n").exitCode, 0);
    ::kill(static_cast<pid_t>(process.processId()), SIGHUP);
    EXPECT_TRUE(waitFor("ostreld: reloaded 2 users from " + path("users").toUtf8() + "\n"))
        << err.data();
    // Overwrites two good users with a line that cannot be read. The reload has to be refused as a
    // whole, with both users kept.
    writeFile("users", "broken\n");
    ::kill(static_cast<pid_t>(process.processId()), SIGHUP);
    EXPECT_TRUE(waitFor("ostreld: users not reloaded: the users file has errors; keeping 2 users"))
        << err.data();
    // Looked for without a further wait, so the message with the line number has to come before
    // the summary.
    EXPECT_TRUE(err.contains(path("users").toUtf8() + ":1: is not \"name:role:hash\""));

    QElapsedTimer stopping;
    stopping.start();
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(5'000));
    // Generous against a loaded machine; the program itself ends at once.
    EXPECT_LT(stopping.elapsed(), 3'000);
    // A program that did not handle SIGTERM would be ended by the signal and show up as CrashExit.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    // What came after the last wait is still in the process's buffer and has to be added before
    // the end of the text is checked.
    err += process.readAllStandardError();
    EXPECT_TRUE(err.endsWith("ostreld: stopping on SIGTERM\n")) << err.data();
    EXPECT_FALSE(err.contains("instrument secret"));
}

TEST_F(Ostreld, SighupTakesTheNewLimitsAndEndsTheLoginsOfARemovedUserWithoutDroppingClients)
{
    ASSERT_EQ(addUser("alice", "control", "pw\n").exitCode, 0);
    ASSERT_EQ(addUser("bob", "view", "bobs pw\n").exitCode, 0);
    QProcess process;
    process.setProgram(ostreld);
    process.setArguments({ "--config", path("ostreld.conf") });
    process.setReadChannel(QProcess::StandardError);
    startProgram(process, QByteArray());
    QByteArray err;
    const auto waitFor = [&](const QByteArray& text) { return waitForError(process, err, text); };
    const auto hangUp = [&] { ::kill(static_cast<pid_t>(process.processId()), SIGHUP); };
    ASSERT_TRUE(waitFor("ostreld: started")) << err.data();

    // Logged in, bob's channel page is the server's word that the instrument is down (nothing
    // listens on its port); logged out it is the refusal page.
    const auto loggedIn = [&] {
        const QByteArray answer = httpGet(servePort, "/cgi-bin/refresh.cgi");
        // An empty answer does not contain the refusal and would pass for logged in, so it is made
        // a failure of its own.
        EXPECT_FALSE(answer.isEmpty());
        return !answer.contains("no_authentication");
    };
    ASSERT_FALSE(httpGet(servePort, "/cgi-bin/login.cgi?username=bob&password=bobs%20pw")
                     .contains("no_authentication"));
    EXPECT_TRUE(loggedIn());
    // This header is 11 + 2000 + 2 = 2013 bytes, accepted under the limit ostreld starts with but
    // above the 1024 set later. The same request therefore turns from 503 to 400 when the new
    // limit is taken.
    const QByteArray padding = "X-Padding: " + QByteArray(2000, 'x') + "\r\n";
    EXPECT_TRUE(httpGet(servePort, "/cgi-bin/refresh.cgi", padding).startsWith("HTTP/1.0 503 "));

    // A client connected before the reload, its request not yet sent.
    const int waiting = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in server {};
    server.sin_family = AF_INET;
    server.sin_port = htons(servePort);
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    ASSERT_EQ(::connect(waiting, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);

    // A line in [server], so it goes in through the second argument.
    writeConfig({}, "max-header-bytes = 1024\n");
    hangUp();
    ASSERT_TRUE(waitFor("ostreld: reloaded the limits of " + path("ostreld.conf").toUtf8() + "\n"))
        << err.data();
    // Both parts of the reload have to be reported before the next request, or that request could
    // still meet the old state.
    ASSERT_TRUE(waitFor("ostreld: reloaded 2 users")) << err.data();
    EXPECT_TRUE(httpGet(servePort, "/cgi-bin/refresh.cgi", padding).startsWith("HTTP/1.0 400 "));
    EXPECT_TRUE(loggedIn()) << "a reload keeps the logins of users that stay";
    const QByteArray request = "GET /cgi-bin/refresh.cgi HTTP/1.0\r\n\r\n";
    // If the reload had dropped the connection, MSG_NOSIGNAL turns the SIGPIPE that would end the
    // test program into a failed assertion.
    ASSERT_EQ(::send(waiting, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL),
        request.size());
    // Zeroed and filled with at most 15 bytes, so a terminator remains; "HTTP/1.0 503 Se" is
    // exactly 15 characters.
    char first[16] {};
    pollfd ready { waiting, POLLIN, 0 };
    // Without this limit a server that never answers would leave recv blocking for good.
    ASSERT_EQ(::poll(&ready, 1, 5000), 1);
    ASSERT_GT(::recv(waiting, first, sizeof first - 1, 0), 0);
    EXPECT_STREQ(first, "HTTP/1.0 503 Se");
    ::close(waiting);

    ASSERT_EQ(ostreldWith({ "--remove-user", "bob" }).exitCode, 0);
    hangUp();
    EXPECT_TRUE(waitFor("ostreld: reloaded 1 user")) << err.data();
    EXPECT_TRUE(waitFor("login ended: user bob from 127.0.0.1: the user was removed or changed"))
        << err.data();
    EXPECT_FALSE(loggedIn());

    // What only a restart takes is named; a file with errors changes nothing.
    writeConfig({}, "max-header-bytes = 1024\nlisten = 127.0.0.1\n");
    hangUp();
    EXPECT_TRUE(waitFor("ostreld: listen changed in " + path("ostreld.conf").toUtf8()
        + ": restart ostreld to take it\n"))
        << err.data();
    writeConfig({}, "max-header-bytes = lots\n");
    hangUp();
    EXPECT_TRUE(waitFor("ostreld: limits not reloaded: " + path("ostreld.conf").toUtf8()
        + " has errors; keeping the running ones\n"))
        << err.data();
    // The limit of 1024 is still in force: the file with errors neither raised it nor brought back
    // the first one.
    EXPECT_TRUE(httpGet(servePort, "/cgi-bin/refresh.cgi", padding).startsWith("HTTP/1.0 400 "));

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(5'000));
    EXPECT_EQ(process.exitCode(), 0);
    err += process.readAllStandardError();
    EXPECT_FALSE(err.contains("bobs pw"));
}

TEST_F(Ostreld, DoesNotStartWithABadConfiguration)
{
    writeConfig("exclusive-control = sometimes\n");
    // No option besides --config, so this is a real start; the run ends by itself because the
    // configuration is refused.
    const ProgramOutcome outcome = ostreldWith({});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_TRUE(outcome.err.endsWith(":8: exclusive-control takes on or off, not \"sometimes\"\n"
                                     "ostreld: not started: the configuration has errors\n"))
        << outcome.err.data();
}

} // namespace
