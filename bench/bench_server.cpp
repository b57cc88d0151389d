// ostreld in front of one simulated instrument, beside the same clients straight at it. The
// simulator (ostrel-sim) and ostreld run as child processes on 127.0.0.1; every client is a
// thread of its own with its own link, as a window is one thread with its own link, and asks
// what the windows ask, the way they ask it (InstrumentLink, fetchScreen, fetchChannelPage):
//
// - FanOut/<through|straight>/busy_ms:B/clients:N: N clients running the screen refresh
//   loop (the key "S" with its busy polls, then the picture) back to back for a few seconds,
//   the simulator's busy time B (0 or its default 150 ms): pictures a client got a second,
//   the screen cycles the simulator served (its request log), and through the server the
//   time from a picture's arrival at the server (the answer's X-Ostreld-Fetched), or from the
//   client's request when that came later, to the picture's arrival at the client; through
//   the server also ostreld's resident memory and CPU time;
// - Keys/<straight|through_with_100_viewers>: a key press's round trip (the key and its busy
//   polls, as a click on a panel key sends it), alone at the simulator and through the server
//   while 100 viewers run the refresh loop through it;
// - Channels/<through|straight>: 100 clients each asking for the channel page 10 times a
//   second: the channel exchanges the simulator served a second.
//
// Each runs once (a run is seconds long; the repetitions flag does not change it).
#include "commands/Commands.h"
#include "commands/KeyCodes.h"
#include "commands/Login.h"
#include "link/InstrumentLink.h"
#include "link/LinkFailure.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long the clients run before and while they are measured.
constexpr auto WarmUp = 1s;
constexpr auto Measured = 4s;
constexpr int Viewers = 100;

const QByteArray InstrumentUser = "User";
const QByteArray ViewerName = "viewer";
const QByteArray PanelName = "panel";
// The header ostreld's picture answers carry: CLOCK_MONOTONIC nanoseconds of the moment the
// picture came from the instrument.
const QByteArray FetchedHeader = "\r\nX-Ostreld-Fetched: ";

qint64 monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A program as a child: standard output and error to files, ended with this process.
class Child
{
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    bool start(const std::vector<QByteArray>& arguments, const QString& out, const QString& err)
    {
        std::vector<char*> argv;
        for (const QByteArray& a : arguments)
            argv.push_back(const_cast<char*>(a.constData()));
        argv.push_back(nullptr);
        const QByteArray outPath = QFile::encodeName(out);
        const QByteArray errPath = QFile::encodeName(err);
        const pid_t pid = ::fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int in = ::open("/dev/null", O_RDONLY);
            const int o = ::open(outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || o < 0 || e < 0)
                ::_exit(127);
            ::dup2(in, 0);
            ::dup2(o, 1);
            ::dup2(e, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        m_pid = pid;
        return true;
    }
    pid_t pid() const { return m_pid; }
    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Waits up to 10 s for a file to hold `text`; returns the file then, or empty.
QByteArray waitForText(const QString& path, const QByteArray& text)
{
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        const QByteArray now = readAll(path);
        if (now.contains(text))
            return now;
        std::this_thread::sleep_for(10ms);
    }
    return {};
}

bool writePrivate(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
        && file.write(bytes) == bytes.size();
}

// Whole program ran to its end with status 0, standard input from a file.
bool runToEnd(const std::vector<QByteArray>& arguments, const QString& input)
{
    std::vector<char*> argv;
    for (const QByteArray& a : arguments)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);
    const QByteArray inPath = QFile::encodeName(input);
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        const int in = ::open(inPath.constData(), O_RDONLY);
        const int out = ::open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0)
            ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One simulator with its busy time, and ostreld in front of it with a view user and a
// control user.
class Rig
{
public:
    explicit Rig(int busyMs)
    {
        if (!m_dir.isValid()) {
            m_error = "no temporary folder";
            return;
        }
        m_instrumentPassword = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        m_clientPassword = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        if (!writePrivate(path("instrument-password"), m_instrumentPassword + '\n')
            || !writePrivate(path("client-password"), m_clientPassword + '\n')) {
            m_error = "cannot write the password files";
            return;
        }
        // The simulator's request log (one line a request) is what it served.
        if (!m_sim.start({ OSTREL_SIM_PATH, "--address", "127.0.0.1", "--port", "0", "--busy-ms",
                             QByteArray::number(busyMs), "--user", InstrumentUser,
                             "--password-file", QFile::encodeName(path("instrument-password")) },
                path("sim.log"), path("sim.err"))) {
            m_error = "cannot start ostrel-sim";
            return;
        }
        const QByteArray said = waitForText(path("sim.log"), "\n");
        const qsizetype colon = said.indexOf(':');
        m_simPort
            = colon < 0 ? 0 : quint16(said.mid(colon + 1, said.indexOf('\n') - colon - 1).toUInt());
        if (m_simPort == 0) {
            m_error = "ostrel-sim did not say its port";
            return;
        }
        m_servePort = freeLoopbackPort();
        // All the clients come from 127.0.0.1: the per-address limits are raised for them,
        // and the total with them (the defaults stay 20, 50 a second and 200).
        const QByteArray config = "[server]\nlisten = 127.0.0.1\nusers = "
            + QFile::encodeName(path("users")) + "\nmax-clients = 1000\n"
            + "max-clients-per-address = 1000\nmax-requests-per-second = 100000\n"
            + "\n[instrument bench]\naddress = 127.0.0.1\nport = " + QByteArray::number(m_simPort)
            + "\nuser = " + InstrumentUser
            + "\npassword-file = " + QFile::encodeName(path("instrument-password"))
            + "\nserve-port = " + QByteArray::number(m_servePort) + "\n";
        if (!writePrivate(path("ostreld.conf"), config)) {
            m_error = "cannot write the configuration";
            return;
        }
        const QByteArray conf = QFile::encodeName(path("ostreld.conf"));
        for (const auto& [name, role] :
            { std::pair { ViewerName, "view" }, { PanelName, "control" } })
            if (!runToEnd({ OSTRELD_PATH, "--config", conf, "--add-user", name, "--role", role,
                              "--password-stdin" },
                    path("client-password"))) {
                m_error = "ostreld --add-user failed";
                return;
            }
        if (!m_server.start(
                { OSTRELD_PATH, "--config", conf }, path("ostreld.out"), path("ostreld.log"))
            || waitForText(path("ostreld.log"), "ostreld: started").isEmpty()) {
            m_error = "ostreld did not start: " + readAll(path("ostreld.log")).toStdString();
            return;
        }
        // A login holds for the address, at the instrument as at the server: one for all.
        if (!logInAt(m_simPort, InstrumentUser, m_instrumentPassword)
            || !logInAt(m_servePort, PanelName, m_clientPassword))
            m_error = "a login was refused";
    }

    const std::string& error() const { return m_error; }
    quint16 port(bool through) const { return through ? m_servePort : m_simPort; }
    pid_t serverPid() const { return m_server.pid(); }
    // The simulator's log so far.
    QByteArray simLog() const { return readAll(path("sim.log")); }

private:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    static quint16 freeLoopbackPort()
    {
        // Bound and closed: the kernel does not hand it out again at once.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        quint16 port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
        ::close(fd);
        return port;
    }
    static bool logInAt(quint16 port, const QByteArray& user, const QByteArray& password)
    {
        InstrumentLink link;
        link.setTarget("127.0.0.1", port);
        try {
            return logIn(link, QString::fromLatin1(user), QString::fromLatin1(password))
                == LoginAnswer::Accepted;
        } catch (const LinkFailure&) {
            return false;
        }
    }

    QTemporaryDir m_dir;
    QByteArray m_instrumentPassword;
    QByteArray m_clientPassword;
    Child m_sim;
    Child m_server;
    quint16 m_simPort = 0;
    quint16 m_servePort = 0;
    std::string m_error;
};

Rig& rig(int busyMs)
{
    static std::map<int, std::unique_ptr<Rig>> rigs;
    auto& slot = rigs[busyMs];
    if (!slot)
        slot = std::make_unique<Rig>(busyMs);
    return *slot;
}

// Lines of the simulator's log naming a target, in a stretch of the log.
int served(QByteArrayView log, QByteArrayView target)
{
    int count = 0;
    for (qsizetype at = log.indexOf(target); at >= 0; at = log.indexOf(target, at + 1))
        ++count;
    return count;
}
const QByteArray ScreenLine = " /screen.jpg ";
const QByteArray ChannelLine = " /cgi-bin/refresh.cgi ";

struct Stop
{
};

// What the clients running at once share: whether to go on and whether to count.
struct Run
{
    std::atomic<bool> stop { false };
    std::atomic<bool> measuring { false };
};

struct ClientFigures
{
    int pictures = 0;
    int failures = 0;
    std::vector<double> latencyMs;
    std::vector<double> ageMs; // the picture's age on arrival
    std::vector<double> keyMs; // the key "S" with its busy polls
    std::vector<double> pictureMs; // the picture's exchange
    QByteArray firstFailure;
};

// A link as a window's: to 127.0.0.1 and the port, and a stop that ends even the busy polls.
void prepare(InstrumentLink& link, quint16 port, const Run& run)
{
    link.setTarget("127.0.0.1", port);
    link.BetweenPolls = [&run] {
        if (run.stop)
            throw Stop {};
    };
}

// The windows' screen refresh, back to back: the key "S" with its busy polls, then the
// picture (the windows then decode and draw it, which is the client's own time and left out).
void refreshLoop(quint16 port, const Run& run, ClientFigures& figures)
{
    InstrumentLink link;
    prepare(link, port, run);
    while (!run.stop) {
        try {
            const qint64 keyed = monotonicNs();
            if (!link.SendKey(KeyCode::Screen)) {
                if (run.measuring && figures.failures++ == 0)
                    figures.firstFailure = "the key was not done";
                continue;
            }
            const qint64 asked = monotonicNs();
            const ScreenAnswer answer = fetchScreen(link);
            const qint64 now = monotonicNs();
            if (!run.measuring)
                continue;
            if (!answer.isJpeg) {
                ++figures.failures;
                continue;
            }
            ++figures.pictures;
            figures.keyMs.push_back(double(asked - keyed) / 1e6);
            figures.pictureMs.push_back(double(now - asked) / 1e6);
            const QByteArray& whole = link.lastResponse();
            const qsizetype at = whole.indexOf(FetchedHeader);
            if (at >= 0) {
                const qsizetype from = at + FetchedHeader.size();
                const qint64 fetched
                    = whole.mid(from, whole.indexOf('\r', from) - from).toLongLong();
                // From the moment the server had both the picture and this request: a request
                // that came after the picture did not wait for it.
                figures.latencyMs.push_back(double(now - std::max(fetched, asked)) / 1e6);
                figures.ageMs.push_back(double(now - fetched) / 1e6);
            }
        } catch (const LinkFailure& failure) {
            if (run.measuring && figures.failures++ == 0)
                figures.firstFailure = QByteArray(failure.what()) + " (system error "
                    + QByteArray::number(failure.systemError()) + ')';
            // As a window stops its auto refresh and shows the failure: no storm of retries.
            std::this_thread::sleep_for(10ms);
        } catch (const Stop&) {
            break;
        }
    }
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const auto at = std::size_t(p * double(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// The user and system CPU time of a process (utime and stime), in seconds.
struct CpuTime
{
    double user = -1;
    double system = -1;
};
CpuTime cpuTimeOf(pid_t pid)
{
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    // The fields after the command's closing parenthesis; utime and stime are 14 and 15.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return {};
    const double tick = double(::sysconf(_SC_CLK_TCK));
    return { double(fields[11].toLongLong()) / tick, double(fields[12].toLongLong()) / tick };
}

// A field of /proc/PID/status in kB (VmRSS, VmHWM).
long statusKb(pid_t pid, const QByteArray& field)
{
    for (const QByteArray& line : readAll(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Starts `count` threads running `body(index)`, lets them warm up, measures for Measured
// while `during` runs on this thread (given the measured stretch's start), then stops them.
template <class Body, class During>
double runClients(Run& run, int count, Body&& body, During&& during)
{
    std::vector<std::thread> threads;
    threads.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&body, i] { body(i); });
    std::this_thread::sleep_for(WarmUp);
    run.measuring = true;
    const Clock::time_point began = Clock::now();
    during(began);
    const double measured = seconds(Clock::now() - began);
    run.measuring = false;
    run.stop = true;
    for (std::thread& t : threads)
        t.join();
    return measured;
}

void FanOut(benchmark::State& state, bool through)
{
    const int busyMs = int(state.range(0));
    const int clients = int(state.range(1));
    Rig& r = rig(busyMs);
    if (!r.error().empty()) {
        state.SkipWithError(r.error().c_str());
        return;
    }
    for (auto _ : state) {
        Run run;
        std::vector<ClientFigures> figures(static_cast<std::size_t>(clients));
        qsizetype logFrom = 0;
        qsizetype logTo = 0;
        CpuTime cpuFrom;
        CpuTime cpuTo;
        const pid_t server = r.serverPid();
        const double measured = runClients(
            run, clients,
            [&](int i) { refreshLoop(r.port(through), run, figures[std::size_t(i)]); },
            [&](Clock::time_point began) {
                logFrom = r.simLog().size();
                cpuFrom = cpuTimeOf(server);
                std::this_thread::sleep_until(began + Measured);
                logTo = r.simLog().size();
                cpuTo = cpuTimeOf(server);
            });
        state.SetIterationTime(measured);
        const QByteArray log = r.simLog().mid(logFrom, logTo - logFrom);

        std::vector<double> rates;
        std::vector<double> latencies;
        std::vector<double> ages;
        std::vector<double> keys;
        std::vector<double> pictures;
        int failures = 0;
        QByteArray firstFailure;
        for (const ClientFigures& f : figures) {
            rates.push_back(f.pictures / measured);
            latencies.insert(latencies.end(), f.latencyMs.begin(), f.latencyMs.end());
            ages.insert(ages.end(), f.ageMs.begin(), f.ageMs.end());
            keys.insert(keys.end(), f.keyMs.begin(), f.keyMs.end());
            pictures.insert(pictures.end(), f.pictureMs.begin(), f.pictureMs.end());
            failures += f.failures;
            if (!f.firstFailure.isEmpty() && firstFailure.isEmpty())
                firstFailure = f.firstFailure;
        }
        if (!firstFailure.isEmpty())
            state.SetLabel(("first failure: " + firstFailure).toStdString());
        std::sort(rates.begin(), rates.end());
        state.counters["pictures_per_client_s_min"] = rates.front();
        state.counters["pictures_per_client_s_median"] = percentile(rates, 0.5);
        state.counters["failures"] = failures;
        state.counters["key_with_polls_ms_median"] = percentile(keys, 0.5);
        state.counters["key_with_polls_ms_p99"] = percentile(keys, 0.99);
        state.counters["picture_exchange_ms_median"] = percentile(pictures, 0.5);
        state.counters["picture_exchange_ms_p99"] = percentile(pictures, 0.99);
        state.counters["measured_s"] = measured;
        state.counters["sim_screens"] = served(log, ScreenLine);
        state.counters["sim_cycles_per_100ms"] = served(log, ScreenLine) / measured / 10;
        if (through) {
            state.counters["latency_median_ms"] = percentile(latencies, 0.5);
            state.counters["latency_p99_ms"] = percentile(latencies, 0.99);
            state.counters["latency_max_ms"] = percentile(latencies, 1.0);
            state.counters["picture_age_median_ms"] = percentile(ages, 0.5);
            const double user = cpuTo.user - cpuFrom.user;
            const double system = cpuTo.system - cpuFrom.system;
            state.counters["server_cpu_percent"] = 100 * (user + system) / measured;
            state.counters["server_user_cpu_percent"] = 100 * user / measured;
            state.counters["server_system_cpu_percent"] = 100 * system / measured;
            state.counters["server_rss_kB"] = double(statusKb(server, "VmRSS"));
            state.counters["server_hwm_kB"] = double(statusKb(server, "VmHWM"));
        }
    }
}

// A key's round trip as a click on a panel key makes it: the key, then the busy polls until
// the instrument is ready. Straight: the simulator alone. Through: with 100 viewers running
// the refresh loop through the server.
void Keys(benchmark::State& state, bool through)
{
    Rig& r = rig(0);
    if (!r.error().empty()) {
        state.SkipWithError(r.error().c_str());
        return;
    }
    for (auto _ : state) {
        Run run;
        std::vector<ClientFigures> figures(through ? Viewers : 0);
        std::vector<double> roundTrips;
        int failures = 0;
        const double measured = runClients(
            run, int(figures.size()),
            [&](int i) { refreshLoop(r.port(true), run, figures[std::size_t(i)]); },
            [&](Clock::time_point began) {
                InstrumentLink link;
                prepare(link, r.port(through), run);
                while (Clock::now() < began + Measured) {
                    const Clock::time_point from = Clock::now();
                    try {
                        if (link.SendKey(KeyCode::Lia))
                            roundTrips.push_back(seconds(Clock::now() - from) * 1000);
                        else
                            ++failures;
                    } catch (const LinkFailure&) {
                        ++failures;
                    }
                }
            });
        state.SetIterationTime(measured);
        state.counters["keys"] = double(roundTrips.size());
        state.counters["failures"] = failures;
        state.counters["round_trip_median_ms"] = percentile(roundTrips, 0.5);
        state.counters["round_trip_p99_ms"] = percentile(roundTrips, 0.99);
    }
}

// 100 clients, each asking for the channel page 10 times a second (every 100 ms from its own
// start, a tenth of a period apart from the next client's).
void Channels(benchmark::State& state, bool through)
{
    Rig& r = rig(0);
    if (!r.error().empty()) {
        state.SkipWithError(r.error().c_str());
        return;
    }
    for (auto _ : state) {
        Run run;
        std::vector<int> pages(Viewers, 0);
        std::atomic<int> failures { 0 };
        qsizetype logFrom = 0;
        qsizetype logTo = 0;
        const double measured = runClients(
            run, Viewers,
            [&](int i) {
                InstrumentLink link;
                prepare(link, r.port(through), run);
                auto next = Clock::now() + i * 1ms;
                while (!run.stop) {
                    std::this_thread::sleep_until(next);
                    next += 100ms;
                    try {
                        const ChannelPage page = fetchChannelPage(link);
                        if (run.measuring)
                            page.notLoggedIn ? void(++failures) : void(++pages[std::size_t(i)]);
                    } catch (const LinkFailure&) {
                        if (run.measuring)
                            ++failures;
                    }
                }
            },
            [&](Clock::time_point began) {
                logFrom = r.simLog().size();
                std::this_thread::sleep_until(began + Measured);
                logTo = r.simLog().size();
            });
        state.SetIterationTime(measured);
        int total = 0;
        for (int p : pages)
            total += p;
        state.counters["client_pages_per_s"] = total / measured;
        state.counters["failures"] = failures.load();
        const int exchanges = served(r.simLog().mid(logFrom, logTo - logFrom), ChannelLine);
        state.counters["measured_s"] = measured;
        state.counters["sim_channel_exchanges"] = exchanges;
        state.counters["sim_channel_exchanges_per_s"] = exchanges / measured;
    }
}

void registerAll()
{
    for (const bool through : { false, true }) {
        const char* side = through ? "through" : "straight";
        benchmark::RegisterBenchmark((std::string("FanOut/") + side).c_str(),
            [through](benchmark::State& s) { FanOut(s, through); })
            ->ArgNames({ "busy_ms", "clients" })
            ->ArgsProduct({ { 0, 150 }, { 1, 10, 100 } })
            ->Iterations(1)
            ->Repetitions(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (const bool through : { false, true })
        benchmark::RegisterBenchmark(through ? "Keys/through_with_100_viewers" : "Keys/straight",
            [through](benchmark::State& s) { Keys(s, through); })
            ->Iterations(1)
            ->Repetitions(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    for (const bool through : { false, true })
        benchmark::RegisterBenchmark(through ? "Channels/through" : "Channels/straight",
            [through](benchmark::State& s) { Channels(s, through); })
            ->Iterations(1)
            ->Repetitions(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv)
{
    // A client cut off by the server must not end the benchmark.
    std::signal(SIGPIPE, SIG_IGN);
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
