// The server's metrics: the text a scraper reads, and the web port that serves it.
#include "server/Metrics.h"
#include "server/MetricsPage.h"
#include "server/WebFront.h"
#include "support/FakeInstrument.h"
#include "test_server_owner.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

// The exposition format's rules as a scraper holds a text to them: every sample's family has
// its HELP and TYPE before it, names and label names are well formed, counters end in _total,
// a histogram's buckets grow up to +Inf, which is its count, and no series is given twice.
// Returns the problems; fills `samples` with each series' value.
std::vector<std::string> formatProblems(
    const std::string& text, std::map<std::string, double>& samples)
{
    // The regexes are static so that they are built once and not again on each call.
    static const std::regex name("[a-zA-Z_:][a-zA-Z0-9_:]*");
    // Group 1 is the metric name, group 3 the label text without its braces and group 4 the value.
    // The match must cover the whole line, so a blank line, or a sample followed by anything more
    // such as a timestamp, is reported as no sample. Inside a label value a quote or backslash
    // passes only when escaped.
    static const std::regex sample(
        R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{((?:[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\.)*",?)*)\})? (\S+))");
    std::vector<std::string> problems;
    std::map<std::string, std::string> types;
    std::set<std::string> helped;
    std::set<std::string> closed; // families whose samples have ended
    std::string current;
    std::istringstream lines(text);
    std::string line;
    // getline() yields the same last line with or without its line break, so the ending has to be
    // checked on the text itself.
    if (text.empty() || text.back() != '\n')
        problems.push_back("the text does not end with a line break");
    while (std::getline(lines, line)) {
        std::smatch m;
        if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) {
            // Both prefixes are 7 characters long, so the rest starts at the family name. For a
            // TYPE line `rest` becomes the type; for HELP it is just the first word of the help
            // and goes unused.
            std::istringstream words(line.substr(7));
            std::string family, rest;
            words >> family >> rest;
            if (!std::regex_match(family, name))
                problems.push_back("bad family name: " + line);
            // The character after "# " tells HELP from TYPE.
            if (line[2] == 'H')
                helped.insert(family);
            else
                types[family] = rest;
            continue;
        }
        if (!std::regex_match(line, m, sample)) {
            problems.push_back("not a sample: " + line);
            continue;
        }
        std::string family = m[1];
        // A histogram declares one family but its samples carry suffixes: x_bucket, x_sum and
        // x_count all belong to x. A name that was itself declared is left whole, so a counter or
        // gauge that happens to end in _count keeps its own family.
        for (const char* suffix : { "_bucket", "_sum", "_count" })
            if (!types.contains(family) && family.ends_with(suffix)
                && types[family.substr(0, family.size() - std::strlen(suffix))] == "histogram")
                family = family.substr(0, family.size() - std::strlen(suffix));
        if (!types.contains(family) || !helped.contains(family))
            problems.push_back("no HELP and TYPE before: " + line);
        if (types[family] == "counter" && !family.ends_with("_total"))
            problems.push_back("a counter not ending in _total: " + family);
        // A family's samples must stand together. For the order A, B, A the step to B puts A into
        // `closed`, and the second A is then found there and reported.
        if (family != current) {
            if (closed.contains(family))
                problems.push_back("a family's samples apart: " + family);
            closed.insert(current);
            current = family;
        }
        // The key has braces even without labels, as in name{}, and takes the label text as
        // written. Label order therefore counts: the keys the tests look up must list the labels
        // in the order the text does.
        const std::string series = std::string(m[1]) + '{' + std::string(m[3]) + '}';
        if (samples.contains(series))
            problems.push_back("a series twice: " + series);
        const std::string value = m[4];
        // stod() throws on text that does not start like a number, which ends the calling test
        // with an exception instead of adding to the problems.
        samples[series] = value == "+Inf" ? INFINITY : value == "NaN" ? NAN : std::stod(value);
    }
    return problems;
}

// Builds an owner's answer by hand from four name and readout pairs; `arrived` is what the page's
// age is measured from.
SharedAnswer channelPage(
    std::array<std::pair<QByteArray, QByteArray>, 4> channels, Steady::time_point arrived)
{
    auto answer = std::make_shared<OwnerAnswer>();
    for (std::size_t i = 0; i < 4; ++i)
        answer->channels[i] = { channels[i].first, channels[i].second };
    answer->arrived = arrived;
    return answer;
}

// Builds an answer for the reading, whose text holds tab-separated fields, each a name, a space
// and a value with an optional unit.
SharedAnswer reading(QByteArray folded, Steady::time_point arrived)
{
    auto answer = std::make_shared<OwnerAnswer>();
    answer->bytes = std::move(folded);
    answer->arrived = arrived;
    return answer;
}

// One instrument with something in nearly every metric and one with nothing but a name, against a
// fixed clock. The first test states its expected numbers from these values, so a change here has
// to be carried over there.
MetricsSnapshot labSnapshot()
{
    MetricsSnapshot snapshot;
    // Every time below is set against this made-up 100 s instead of the real clock, so ages come
    // out exact: channels that arrived at 98.5 s are 1.5 s old, the reading from 99 s is 1 s old,
    // and control held since 90 s has lasted 10 s.
    snapshot.now = Steady::time_point(100s);
    InstrumentMetrics lab;
    lab.name = "lab1";
    lab.owner.up = true;
    lab.owner.downs = 2;
    lab.owner.restartsSeen = 1;
    lab.owner.busy = 1500ms;
    const auto picture = static_cast<std::size_t>(OwnerCounters::Call::Picture);
    lab.owner.calls[picture][static_cast<std::size_t>(OwnerCounters::Result::Done)] = 3;
    lab.owner.calls[picture][static_cast<std::size_t>(OwnerCounters::Result::Link)] = 1;
    // Two calls of 20 ms fall under the 0.025 s bound, and two of 20 s lie beyond the largest
    // bound, 10 s, so they show only in +Inf. The four match the 3 done and 1 link above, and the
    // sum is 2 x 0.02 s + 2 x 20 s = 40.04 s.
    lab.owner.durations[picture][OwnerCounters::durationBucket(20ms)] = 2;
    lab.owner.durations[picture][OwnerCounters::durationBucket(20s)] = 2;
    lab.owner.durationSums[picture] = 40040ms;
    lab.owner.picturesFetched = 3;
    lab.owner.picturesServed = 30;
    lab.front.hit(FrontCounters::Limit::RequestRate);
    lab.front.controlsRefused[0] = 4;
    lab.front.logins = { 5, 1 };
    // The fourth channel has a quote and a backslash in its name and a readout that is no number,
    // so it must yield an age but no value.
    lab.channels = channelPage(
        { { { "X", "1.0723mV" }, { "Y", "-12.50 deg" }, { "R", "42" }, { "A \"b\"\\", "off" } } },
        Steady::time_point(98500ms));
    lab.reading = reading("X 1.5e-3\tPhi 12.34deg", Steady::time_point(99s));
    lab.exclusiveControl = true;
    lab.holder = "alice";
    lab.heldSince = Steady::time_point(90s);
    snapshot.instruments.push_back(lab);
    // Only the name is set, to show which series of an untouched instrument still appear as 0 and
    // which are left out.
    InstrumentMetrics idle;
    idle.name = "old";
    snapshot.instruments.push_back(idle);
    snapshot.web.logins = { 1, 0 };
    snapshot.web.hit(FrontCounters::Limit::LoginsWaiting);
    return snapshot;
}

} // namespace

TEST(ServerMetrics, TheTextKeepsTheFormatsRulesAndGivesEachValueInItsBaseUnitWithItsAge)
{
    const std::string text = metricsText(labSnapshot());
    std::map<std::string, double> samples;
    const std::vector<std::string> problems = formatProblems(text, samples);
    // The streamed part is evaluated only when the check fails, that is when there is a first
    // problem, so front() is not called on an empty vector.
    EXPECT_TRUE(problems.empty()) << problems.front() << "\n" << text;
    // Not a full list: series in the text that are missing here are not reported. The bucket
    // values are cumulative, so the two 20 ms calls count at 0.025 and again at 10, and +Inf holds
    // all 4.
    const std::map<std::string, double> expected = {
        { R"(ostreld_instrument_up{instrument="lab1"})", 1 },
        { R"(ostreld_instrument_up{instrument="old"})", 0 },
        { R"(ostreld_instrument_downs_total{instrument="lab1"})", 2 },
        { R"(ostreld_instrument_restarts_total{instrument="lab1"})", 1 },
        { R"(ostreld_instrument_busy_seconds_total{instrument="lab1"})", 1.5 },
        { R"(ostreld_instrument_exchanges_total{instrument="lab1",call="picture",result="done"})",
            3 },
        { R"(ostreld_instrument_exchanges_total{instrument="lab1",call="picture",result="link"})",
            1 },
        { R"(ostreld_instrument_exchanges_total{instrument="old",call="key",result="done"})", 0 },
        { R"(ostreld_instrument_exchange_duration_seconds_bucket{instrument="lab1",call="picture",le="0.01"})",
            0 },
        { R"(ostreld_instrument_exchange_duration_seconds_bucket{instrument="lab1",call="picture",le="0.025"})",
            2 },
        { R"(ostreld_instrument_exchange_duration_seconds_bucket{instrument="lab1",call="picture",le="10"})",
            2 },
        { R"(ostreld_instrument_exchange_duration_seconds_bucket{instrument="lab1",call="picture",le="+Inf"})",
            4 },
        { R"(ostreld_instrument_exchange_duration_seconds_count{instrument="lab1",call="picture"})",
            4 },
        { R"(ostreld_instrument_exchange_duration_seconds_sum{instrument="lab1",call="picture"})",
            40.04 },
        { R"(ostreld_pictures_fetched_total{instrument="lab1"})", 3 },
        { R"(ostreld_pictures_served_total{instrument="lab1"})", 30 },
        { R"(ostreld_channel_value{instrument="lab1",channel="1",name="X",unit="V"})", 1.0723e-3 },
        { R"(ostreld_channel_value{instrument="lab1",channel="2",name="Y",unit="deg"})", -12.5 },
        { R"(ostreld_channel_value{instrument="lab1",channel="3",name="R",unit=""})", 42 },
        { R"(ostreld_channel_age_seconds{instrument="lab1",channel="4"})", 1.5 },
        { R"(ostreld_reading_value{instrument="lab1",field="1",name="X",unit=""})", 1.5e-3 },
        { R"(ostreld_reading_value{instrument="lab1",field="2",name="Phi",unit="deg"})", 12.34 },
        { R"(ostreld_reading_age_seconds{instrument="lab1"})", 1 },
        { R"(ostreld_controls_refused_total{instrument="lab1",reason="role"})", 4 },
        { R"(ostreld_controls_refused_total{instrument="lab1",reason="exclusive_control"})", 0 },
        { R"(ostreld_controls_sent_total{instrument="lab1",control="key"})", 0 },
        { R"(ostreld_control_holder{instrument="lab1",user="alice"})", 1 },
        { R"(ostreld_control_held_seconds{instrument="lab1"})", 10 },
        { R"(ostreld_clients{instrument="lab1",protocol="instrument",role="view"})", 5 },
        { R"(ostreld_clients{instrument="lab1",protocol="instrument",role="control"})", 1 },
        { R"(ostreld_clients{protocol="web",role="view"})", 1 },
        { R"(ostreld_limits_hit_total{instrument="lab1",protocol="instrument",limit="request_rate"})",
            1 },
        { R"(ostreld_limits_hit_total{protocol="web",limit="logins_waiting"})", 1 },
    };
    for (const auto& [series, value] : expected) {
        // Stops the test here when a series is missing, since at() below would throw without
        // showing the text.
        ASSERT_TRUE(samples.contains(series)) << series << "\n" << text;
        // The comparison allows a few units in the last place, as scaling a readout such as
        // 1.0723mV to volts may round differently from the literal.
        EXPECT_DOUBLE_EQ(samples.at(series), value) << series;
    }
    // A readout that is no number has no value, only its age; one never fetched has neither.
    EXPECT_EQ(text.find(R"(channel="4",name=)"), std::string::npos);
    // The raw text is searched for the start of a series, so a match on any channel number would
    // be found.
    EXPECT_EQ(text.find(R"(ostreld_channel_age_seconds{instrument="old")"), std::string::npos);
    // Without exclusive control nobody can hold the panel.
    EXPECT_EQ(text.find(R"(ostreld_control_held_seconds{instrument="old")"), std::string::npos);
}

TEST(ServerMetrics, LabelsTheInstrumentGivesAreEscapedCutShortAndBoundedInNumber)
{
    MetricsSnapshot snapshot = labSnapshot();
    InstrumentMetrics& lab = snapshot.instruments[0];
    // Four awkward names: one with a quote, a backslash and a line break, one of 100 characters,
    // one byte that is not valid UTF-8, and an empty one. The empty name has no check of its own
    // but must still pass the format's rules.
    lab.channels = channelPage({ { { "a\"b\\c\nd", "1V" }, { QByteArray(100, 'n'), "2V" },
                                   { "\xff", "3V" }, { "", "4V" } } },
        snapshot.now);
    // Forty fields, "F0 0", "F1 1" and so on, have to be more than ReadingFields for the cut to
    // show.
    QByteArray many;
    for (int i = 0; i < 40; ++i)
        many += "F" + QByteArray::number(i) + " " + QByteArray::number(i) + "\t";
    lab.reading = reading(many, snapshot.now);
    const std::string text = metricsText(snapshot);
    std::map<std::string, double> samples;
    const std::vector<std::string> problems = formatProblems(text, samples);
    EXPECT_TRUE(problems.empty()) << problems.front() << "\n" << text;
    // Quote and backslash come out escaped, while the line break is replaced by a question mark.
    EXPECT_TRUE(samples.contains(
        R"(ostreld_channel_value{instrument="lab1",channel="1",name="a\"b\\c?d",unit="V"})"))
        << text;
    EXPECT_TRUE(samples.contains(R"(ostreld_channel_value{instrument="lab1",channel="2",name=")"
        + std::string(LabelChars, 'n') + R"(",unit="V"})"))
        << text;
    EXPECT_TRUE(samples.contains(
        R"(ostreld_channel_value{instrument="lab1",channel="3",name="?",unit="V"})"));
    std::size_t fields = 0;
    // The comparison adds 1 for each series of the reading, so the sum is the number of fields
    // that were let through.
    for (const auto& [series, value] : samples)
        fields += series.starts_with("ostreld_reading_value{");
    EXPECT_EQ(fields, ReadingFields);
}

TEST(ServerMetrics, EachCallGoesIntoTheFirstBucketItsDurationFitsUnder)
{
    // Bounds are inclusive: exactly 1 ms stays in bucket 0 and one microsecond more moves to
    // bucket 1.
    EXPECT_EQ(OwnerCounters::durationBucket(0ms), 0u);
    EXPECT_EQ(OwnerCounters::durationBucket(1ms), 0u);
    EXPECT_EQ(OwnerCounters::durationBucket(1001us), 1u);
    EXPECT_EQ(OwnerCounters::durationBucket(100ms), 6u);
    EXPECT_EQ(OwnerCounters::durationBucket(10s), OwnerCounters::DurationBounds.size() - 1);
    // A duration above the last bound gets the index one past the bounds, so the array of
    // durations needs one slot more than there are bounds.
    EXPECT_EQ(OwnerCounters::durationBucket(11s), OwnerCounters::DurationBounds.size());
}

namespace {

// A raw HTTP client that reads one answer at a time, so a kept-open connection can be asked
// again.
class WebClient
{
public:
    explicit WebClient(unsigned short port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in server {};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        // A constructor cannot use the ASSERT macros, which return from the function. The failure
        // is recorded and the object lives on unconnected.
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
            ADD_FAILURE() << "cannot connect";
    }
    ~WebClient() { ::close(m_fd); }
    // The object owns its socket and the destructor closes it; a copy would close the same
    // descriptor twice.
    WebClient(const WebClient&) = delete;
    WebClient& operator=(const WebClient&) = delete;

    bool send(const std::string& bytes)
    {
        // The server may already have closed the connection. MSG_NOSIGNAL turns that into a failed
        // send instead of a SIGPIPE that would kill the test program. A partial send counts as
        // failure too.
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
            == static_cast<ssize_t>(bytes.size());
    }
    // One whole answer (head and the body its Content-Length gives), or what came before the
    // server closed or 5 s passed.
    std::string answer()
    {
        // One deadline for the whole answer, so a server that trickles bytes cannot extend the
        // wait with each read.
        const auto end = Steady::now() + 5s;
        for (;;) {
            const std::size_t head = m_in.find("\r\n\r\n");
            if (head != std::string::npos) {
                std::smatch m;
                static const std::regex length("Content-Length: (\\d+)", std::regex::icase);
                const std::string headers = m_in.substr(0, head);
                // The 4 is the length of the blank-line mark that ends the head. An answer without
                // Content-Length is taken to have no body.
                const std::size_t whole
                    = head + 4 + (std::regex_search(headers, m, length) ? std::stoul(m[1]) : 0);
                if (m_in.size() >= whole) {
                    std::string out = m_in.substr(0, whole);
                    // Bytes beyond this answer stay in the buffer and begin the next one.
                    m_in.erase(0, whole);
                    return out;
                }
            }
            // On time-out or close the partial bytes are handed out and the buffer emptied, so a
            // status check on them fails and closed() does not stumble over them later.
            if (!fill(end))
                return std::exchange(m_in, {});
        }
    }
    // Whether the server closed the connection within a second, with nothing more sent.
    bool closed() { return !fill(Steady::now() + 1s) && m_in.empty() && m_closed; }

private:
    bool fill(Steady::time_point end)
    {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now());
        pollfd p { m_fd, POLLIN, 0 };
        // The check on `left` comes first because poll() takes a negative time-out as waiting
        // forever.
        if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char chunk[65536];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        // Zero is an orderly close and a negative result an error such as a reset; both count as
        // closed.
        if (n <= 0) {
            m_closed = true;
            return false;
        }
        m_in.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int m_fd = -1;
    std::string m_in;
    bool m_closed = false;
};

// Each line in `headers` must bring its own line break, as the last one added here is the blank
// line that ends the head.
std::string get(const std::string& target, const std::string& headers = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

// "Authorization: Basic ..." for user:password.
std::string basic(const std::string& credential)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Base64 by hand: three bytes make 24 bits, cut into four digits of 6 bits, so "a:b" becomes
    // "YTpi". With n bytes left, n + 1 digits carry data and the rest is padding: a lone "a"
    // becomes "YQ==". The cast to unsigned char keeps bytes above 127 from spilling sign bits into
    // their neighbours.
    for (std::size_t i = 0; i < credential.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, credential.size() - i);
        std::uint32_t bits = 0;
        for (std::size_t k = 0; k < 3; ++k)
            bits = bits << 8 | (k < n ? static_cast<unsigned char>(credential[i + k]) : 0);
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? digits[(bits >> (18 - 6 * k)) & 63] : '=';
    }
    return "Authorization: Basic " + out + "\r\n";
}

// Accepts one login and counts each check, so a test can tell a remembered login from one checked
// again. The password holds a colon and a space, so it is accepted only if the credential is split
// at its first colon.
class CountingAuthenticator : public Authenticator
{
public:
    std::optional<Role> verify(std::string_view user, std::string_view password) override
    {
        ++checks;
        if (user == "scraper" && password == "s:cr et")
            return Role::View;
        return std::nullopt;
    }
    // Atomic because the tests read it while the server is still running.
    std::atomic<int> checks { 0 };
};

// A page that answers with who asked, counting how often it was asked.
class CountingPage : public WebPage
{
public:
    void serve(const WebRequest& request, WebRespond respond) override
    {
        ++served;
        // Answers before serve() returns, with the user in the body so that the test sees which
        // login reached the page.
        respond({ 200, "text/plain; charset=utf-8", "served " + request.user + "\n" });
    }
    int served = 0; // the loop's only
};

class WebPort : public ::testing::Test
{
protected:
    // Brings up the server on a free local port. The pages are added and the port is read before
    // the loop's thread exists, so none of this needs a lock.
    void start(FrontLimits limits = {})
    {
        // Port 0 lets the system pick a free one, which ports() then tells. The log callback takes
        // the mutex because logged() reads the lines from the test's thread.
        m_front.emplace(m_io, std::vector<FrontListen> { { "127.0.0.1", 0 } }, limits, m_auth,
            [this](const std::string& line) {
                std::lock_guard lock(m_logMutex);
                m_log.push_back(line);
            });
        // The last argument says whether the page needs a login: /metrics does, /open does not,
        // and both lead to the same page object.
        m_front->add("/metrics", m_page, true);
        m_front->add("/open", m_page, false);
        m_port = m_front->ports().at(0);
        m_loop = std::thread([this] { m_io.run(); });
    }
    void TearDown() override
    {
        if (m_front)
            m_front->stop();
        // finish() may have joined the thread already. One still running must be joined, since
        // destroying a joinable std::thread ends the program.
        if (m_loop.joinable())
            m_loop.join();
        // Members are destroyed in reverse order, so the log and its mutex would go before the
        // front whose callback uses them. Destroying the front here avoids that.
        m_front.reset();
    }
    std::size_t logged(const std::string& text)
    {
        std::lock_guard lock(m_logMutex);
        return static_cast<std::size_t>(std::count_if(m_log.begin(), m_log.end(),
            [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }
    // The page's count and the counters, read on the loop once it is stopped.
    void finish()
    {
        m_front->stop();
        m_loop.join();
    }

    // The front uses the context, the authenticator and the page by reference, so these are
    // declared before it and outlive it.
    boost::asio::io_context m_io;
    CountingAuthenticator m_auth;
    CountingPage m_page;
    std::optional<WebFront> m_front;
    unsigned short m_port = 0;
    std::thread m_loop;
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
};

// An empty answer, as after a time-out, matches no code and so fails the check.
bool status(const std::string& answer, int code)
{
    return answer.starts_with("HTTP/1.1 " + std::to_string(code) + ' ');
}

} // namespace

TEST_F(WebPort, MetricsAskForALoginAndARightOneIsCheckedOnceThenRemembered)
{
    start();
    WebClient client(m_port);
    // No login, a wrong one, a malformed one: 401 asking for Basic, the page never asked.
    for (const std::string& headers : { std::string(), basic("scraper:wrong"), basic("nocolon"),
             std::string("Authorization: Bearer x\r\n") }) {
        // All four go over one connection, so a refusal must leave it open for the next request.
        ASSERT_TRUE(client.send(get("/metrics", headers)));
        const std::string answer = client.answer();
        EXPECT_TRUE(status(answer, 401)) << answer;
        EXPECT_NE(answer.find("\r\nWWW-Authenticate: Basic realm=\"ostreld\""), std::string::npos)
            << answer;
    }
    // The wrong password again from the same address: logged once a minute at most.
    ASSERT_TRUE(client.send(get("/metrics", basic("scraper:wrong"))));
    EXPECT_TRUE(status(client.answer(), 401));
    EXPECT_EQ(logged("web login refused: user scraper from 127.0.0.1"), 1u);
    // The refused password itself must not appear in the log.
    EXPECT_EQ(logged("wrong"), 0u);

    // The right one, three times on the same connection and once on another: one check.
    const int checksBefore = m_auth.checks;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client.send(get("/metrics", basic("scraper:s:cr et"))));
        const std::string answer = client.answer();
        EXPECT_TRUE(status(answer, 200)) << answer;
        EXPECT_NE(answer.find("\r\n\r\nserved scraper\n"), std::string::npos) << answer;
        EXPECT_NE(answer.find("\r\nConnection: keep-alive\r\n"), std::string::npos) << answer;
    }
    // A second connection shows that the remembered login is not tied to the one it was first used
    // on.
    WebClient other(m_port);
    ASSERT_TRUE(other.send(get("/metrics", basic("scraper:s:cr et"))));
    EXPECT_TRUE(status(other.answer(), 200));
    EXPECT_EQ(m_auth.checks - checksBefore, 1);

    // Elsewhere: 404 without a login asked or a page touched; a page without a login is served.
    ASSERT_TRUE(client.send(get("/metrics/../x")));
    EXPECT_TRUE(status(client.answer(), 404));
    // The query after the question mark plays no part in finding the page.
    ASSERT_TRUE(client.send(get("/open?x=1")));
    EXPECT_TRUE(status(client.answer(), 200));
    finish();
    // Three on the first connection, one on the other and one for /open; the 401 and 404 answers
    // add nothing.
    EXPECT_EQ(m_page.served, 5);
}

TEST_F(WebPort, ForgottenLoginsAreCheckedAgain)
{
    start();
    WebClient client(m_port);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(client.send(get("/metrics", basic("scraper:s:cr et"))));
        EXPECT_TRUE(status(client.answer(), 200));
        // Called after the answer has come, so the first login is already remembered and must be
        // dropped: two requests then take two checks, where one would do otherwise.
        m_front->forgetLogins();
    }
    EXPECT_EQ(m_auth.checks, 2);
}

TEST_F(WebPort, AClientAskingToCloseAndOneThatIsNotHttp11AreAnsweredAndClosed)
{
    start();
    WebClient closing(m_port);
    ASSERT_TRUE(closing.send(get("/open", "Connection: close\r\n")));
    const std::string answer = closing.answer();
    EXPECT_TRUE(status(answer, 200)) << answer;
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_TRUE(closing.closed());

    WebClient old(m_port);
    // No Host header and no Connection header: the older version alone must lead to the close.
    ASSERT_TRUE(old.send("GET /open HTTP/1.0\r\n\r\n"));
    EXPECT_TRUE(status(old.answer(), 200));
    EXPECT_TRUE(old.closed());
}

TEST_F(WebPort, TheLimitsOfTheInstrumentsFrontsHoldAndAreCounted)
{
    FrontLimits limits;
    limits.connectionsPerAddress = 2;
    limits.headerBytes = 1024;
    limits.requestsPerSecond = 1;
    limits.burst = 2;
    // Well below the one second that closed() waits, so the cut-off is seen in time.
    limits.readDeadline = 300ms;
    start(limits);
    {
        // Opened in this order, so the third is the one over the limit of 2. The block closes all
        // three before the next client connects, which leaves room under that limit.
        WebClient one(m_port), two(m_port), three(m_port);
        // The third from the same address is closed at once, unanswered.
        EXPECT_TRUE(three.closed());
        // The 2000 characters exceed the 1024 bytes allowed for the head.
        ASSERT_TRUE(one.send(get("/open", "X-Long: " + std::string(2000, 'x') + "\r\n")));
        EXPECT_TRUE(status(one.answer(), 400));
        EXPECT_TRUE(one.closed());
        // A request begun and never ended is cut off by the deadline.
        ASSERT_TRUE(two.send("GET /open HTTP/1.1\r\n"));
        EXPECT_TRUE(two.closed());
    }
    // Two more requests within the burst, then too many a second.
    WebClient client(m_port);
    ASSERT_TRUE(client.send(get("/open")));
    EXPECT_TRUE(status(client.answer(), 200));
    ASSERT_TRUE(client.send(get("/open")));
    EXPECT_TRUE(status(client.answer(), 200));
    // Sent right after the other two, so at 1 request a second with a burst of 2 it is one too
    // many.
    ASSERT_TRUE(client.send(get("/open")));
    EXPECT_TRUE(status(client.answer(), 503));
    // Stops the loop first so that the counters are final when they are copied.
    finish();
    const FrontCounters counters = m_front->counters();
    using Limit = FrontCounters::Limit;
    EXPECT_EQ(counters.limitsHit[std::size_t(Limit::ConnectionsPerAddress)], 1u);
    EXPECT_EQ(counters.limitsHit[std::size_t(Limit::HeaderBytes)], 1u);
    EXPECT_EQ(counters.limitsHit[std::size_t(Limit::IdleTimeout)], 1u);
    EXPECT_EQ(counters.limitsHit[std::size_t(Limit::RequestRate)], 1u);
}

TEST(MetricsPage, AScrapeWhileTheInstrumentIsSlowIsAnsweredAfterTheWaitWithTheLastValuesAndTheirAge)
{
    using namespace OwnerTest;
    FakeInstrument fake;
    // Shared with the chooser, which keeps its own pointer, and atomic so the test can flip it
    // while the instrument is answering.
    auto slow = std::make_shared<std::atomic<bool>>(false);
    fake.setChooser([slow](const QByteArray& request) -> FakeInstrument::Answer {
        const QByteArray target = FakeInstrument::targetOf(request);
        if (target.startsWith("/cgi-bin/login.cgi"))
            return { FakeInstrument::send(httpOk("welcome")) };
        const QByteArray answer = target == "/data/lia.dat"
            ? httpOk("X 2.5e-3\r\n", "text/plain")
            : httpOk("<html><tbody><h1>X</h1><h1>1.5mV</h1><h1>Y</h1><h1>0V</h1>"
                     "<h1>R</h1><h1>1.5mV</h1><h1>Phi</h1><h1>0deg</h1></tbody></html>");
        if (*slow)
            return { FakeInstrument::pause(700), FakeInstrument::send(answer) };
        return { FakeInstrument::send(answer) };
    });
    boost::asio::io_context io;
    // Without the guard run() would return at once, as nothing has been posted yet.
    auto work = boost::asio::make_work_guard(io);
    std::thread loop([&io] { io.run(); });
    Given given;
    OwnerSettings settings;
    // Makes fetched values too old almost at once, so each scrape has to ask the instrument anew.
    settings.maxAge = 1ms;
    // The owner hands its callbacks to this function, which posts them to the loop, the same
    // thread that runs the page.
    InstrumentOwner owner(
        loopback(fake.port()), given.passwords,
        [&io](std::function<void()> f) { boost::asio::post(io, std::move(f)); }, settings);
    MetricsPage page(io, { { "lab", &owner, {} } }, {}, 150ms);
    // Asks the page on the loop's thread, as a web request would, and blocks the test until the
    // answer is there. The promise is captured by reference, so it must outlive the response.
    const auto scrape = [&] {
        std::promise<WebAnswer> answered;
        boost::asio::post(io, [&] {
            page.serve(
                {}, [&answered](WebAnswer answer) { answered.set_value(std::move(answer)); });
        });
        std::future<WebAnswer> answer = answered.get_future();
        EXPECT_EQ(answer.wait_for(5s), std::future_status::ready);
        return answer.get();
    };

    const WebAnswer first = scrape();
    std::map<std::string, double> samples;
    EXPECT_TRUE(formatProblems(first.body, samples).empty());
    EXPECT_DOUBLE_EQ(
        samples[R"(ostreld_channel_value{instrument="lab",channel="1",name="X",unit="V"})"], 1.5e-3)
        << first.body;
    EXPECT_DOUBLE_EQ(
        samples[R"(ostreld_reading_value{instrument="lab",field="1",name="X",unit=""})"], 2.5e-3)
        << first.body;

    // The instrument now takes longer than the scrape waits (yet answers within the link's
    // time-out, so it stays up): the last values, older.
    *slow = true;
    // Longer than the 1 ms maxAge, so the values of the first scrape no longer count as fresh.
    std::this_thread::sleep_for(5ms);
    const Steady::time_point asked = Steady::now();
    const WebAnswer second = scrape();
    // The bound lies between the page's wait of 150 ms and the pause of 700, so it fails if the
    // scrape waited for the instrument.
    EXPECT_LT(Steady::now() - asked, 500ms);
    // formatProblems() reports a series that is already in the map as given twice, so the first
    // scrape's values must go.
    samples.clear();
    EXPECT_TRUE(formatProblems(second.body, samples).empty());
    EXPECT_DOUBLE_EQ(
        samples[R"(ostreld_channel_value{instrument="lab",channel="1",name="X",unit="V"})"], 1.5e-3)
        << second.body;
    // The values arrived before the second scrape began, which then waited its full 150 ms, so
    // they are at least that old.
    EXPECT_GE(samples[R"(ostreld_channel_age_seconds{instrument="lab",channel="1"})"], 0.15)
        << second.body;
    // The owner stops while the loop still runs, then dropping the guard lets run() return once
    // its work is done. The join comes before the page and the owner go out of scope, so no
    // callback can reach them afterwards.
    owner.stop();
    work.reset();
    loop.join();
}
