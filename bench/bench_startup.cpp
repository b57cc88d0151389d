// Start-up as a user waits for it: from starting the program to its first window being mapped
// on an X display (a virtual one from scripts/bench, named by DISPLAY), for OstrelRemote beside
// a Qt Widgets program that only shows a 692 x 396 window (minimal_window) and beside the same
// window with a menu bar and a label (minimal_window --text). Every launch gets a fresh empty
// working folder, so OstrelRemote finds no settings file, as on a first start.
//
// Each iteration starts the three programs one after the other, in turns of which goes first,
// so all meet the same load. The iteration's time is OstrelRemote's; the counters minimal_ms
// and minimal_text_ms are the means of the small programs' over the same iterations, and
// text_ratio and bare_ratio OstrelRemote's total over theirs, so each repetition's ratio comes
// from the same minutes. The yardstick is the window with a menu bar and a label: like ours it
// lays out text, so it reads the font configuration before it is shown; the bare window shows
// what Qt itself takes. The counter session_bus says whether the children had a session bus
// (scripts/bench runs this once without one and once inside scripts/with-keyring, a session bus
// with an unlocked keyring).
#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// One connection to the display that watches the root window for top-level windows mapped.
class MapWatcher
{
public:
    MapWatcher()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_void_cookie_t cookie
            = xcb_change_window_attributes_checked(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
            std::free(error);
            return;
        }
        const char name[] = "_NET_WM_PID";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, sizeof name - 1, name), nullptr);
        if (!atom)
            return;
        m_pidAtom = atom->atom;
        std::free(atom);
        m_ok = true;
    }
    ~MapWatcher() { xcb_disconnect(m_connection); }
    MapWatcher(const MapWatcher&) = delete;
    MapWatcher& operator=(const MapWatcher&) = delete;

    bool ok() const { return m_ok; }

    // Drops every event that came before a launch.
    void drain()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection))
            std::free(event);
    }

    // Waits up to `timeout` for the first top-level window of process `pid` to be mapped;
    // returns when it was seen, or Clock::time_point() when it was not.
    Clock::time_point waitForMap(pid_t pid, std::chrono::milliseconds timeout)
    {
        const Clock::time_point end = Clock::now() + timeout;
        pollfd fd { xcb_get_file_descriptor(m_connection), POLLIN, 0 };
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                const Clock::time_point seen = Clock::now();
                const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                xcb_window_t window = 0;
                if (mapped) {
                    auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                    if (map->event == m_root && !map->override_redirect)
                        window = map->window;
                }
                std::free(event);
                if (window && windowPid(window) == pid)
                    return seen;
            }
            if (xcb_connection_has_error(m_connection))
                return {};
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0)
                return {};
            ::poll(&fd, 1, static_cast<int>(left.count()));
        }
    }

private:
    pid_t windowPid(xcb_window_t window)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(m_connection,
            xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        pid_t pid = 0;
        if (reply && xcb_get_property_value_length(reply) == 4)
            pid = static_cast<pid_t>(*static_cast<uint32_t*>(xcb_get_property_value(reply)));
        std::free(reply);
        return pid;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_pidAtom = 0;
    bool m_ok = false;
};

// The children's environment: this one's, on the X display whatever QT_QPA_PLATFORM says.
std::vector<char*> childEnvironment(std::vector<std::string>& store)
{
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0)
            store.emplace_back(*e);
    store.emplace_back("QT_QPA_PLATFORM=xcb");
    std::vector<char*> pointers;
    for (std::string& s : store)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts `program` in a fresh empty folder and returns the time from the start to its first
// window mapped, in milliseconds, or a negative number when it failed.
double timeToFirstWindow(MapWatcher& watcher, const char* program, const char* argument = nullptr)
{
    char folderTemplate[] = "/tmp/ostrel-startup.XXXXXX";
    const char* folder = ::mkdtemp(folderTemplate);
    if (!folder)
        return -1;
    std::vector<std::string> store;
    std::vector<char*> env = childEnvironment(store);
    char* argv[] = { const_cast<char*>(program), const_cast<char*>(argument), nullptr };
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addchdir_np(&files, folder);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    watcher.drain();
    pid_t pid = 0;
    const Clock::time_point start = Clock::now();
    const int spawned = ::posix_spawn(&pid, program, &files, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&files);
    double ms = -1;
    if (spawned == 0) {
        const Clock::time_point mapped = watcher.waitForMap(pid, std::chrono::seconds(20));
        if (mapped != Clock::time_point())
            ms = std::chrono::duration<double, std::milli>(mapped - start).count();
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return ms;
}

void FirstWindow(benchmark::State& state)
{
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no DISPLAY: run under an X display (scripts/bench starts Xvfb)");
        return;
    }
    // One watcher for the whole run.
    static MapWatcher watcher;
    if (!watcher.ok()) {
        state.SkipWithError("cannot watch the display's root window");
        return;
    }
    double oursTotal = 0;
    double minimalTotal = 0;
    double textTotal = 0;
    int turn = 0;
    for (auto _ : state) {
        // Each of the three goes first in turn.
        double times[3] = { -1, -1, -1 };
        for (int i = 0; i < 3; ++i) {
            const int which = (turn + i) % 3;
            times[which] = which == 0 ? timeToFirstWindow(watcher, OSTREL_REMOTE_PATH)
                : which == 1          ? timeToFirstWindow(watcher, MINIMAL_WINDOW_PATH)
                                      : timeToFirstWindow(watcher, MINIMAL_WINDOW_PATH, "--text");
        }
        turn = (turn + 1) % 3;
        for (int which = 0; which < 3; ++which)
            if (times[which] < 0) {
                // An error ends the whole run: the repetitions must all have the same
                // iterations.
                std::fprintf(stderr, "bench_startup: %s showed no window within 20 s\n",
                    which == 0       ? "OstrelRemote"
                        : which == 1 ? "minimal_window"
                                     : "minimal_window --text");
                std::exit(1);
            }
        state.SetIterationTime(times[0] / 1000);
        oursTotal += times[0];
        minimalTotal += times[1];
        textTotal += times[2];
    }
    state.counters["minimal_ms"]
        = benchmark::Counter(minimalTotal, benchmark::Counter::kAvgIterations);
    state.counters["minimal_text_ms"]
        = benchmark::Counter(textTotal, benchmark::Counter::kAvgIterations);
    state.counters["text_ratio"] = textTotal > 0 ? oursTotal / textTotal : 0;
    state.counters["bare_ratio"] = minimalTotal > 0 ? oursTotal / minimalTotal : 0;
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    state.counters["session_bus"] = bus && *bus ? 1 : 0;
}
BENCHMARK(FirstWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace

BENCHMARK_MAIN();
