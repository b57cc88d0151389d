/*
 * Gathers the values behind /metrics in rounds: a round asks the sources' owners for channels and
 * readings, and ends when the last answer is in or the timer runs out. serve() queues the
 * responder and starts a round unless one is running. heard() keeps the newest good answer of a
 * source across rounds, and finish() joins those with the counters as they stand at that moment
 * into one text for the whole queue. Nothing here locks, so the calls belong on one loop.
 */
#include "server/MetricsPage.h"

#include "server/Metrics.h"

#include <boost/asio/steady_timer.hpp>

namespace asio = boost::asio;

struct MetricsPage::State : std::enable_shared_from_this<MetricsPage::State>
{
    State(asio::io_context& io, std::vector<Source> sources, std::function<FrontCounters()> web,
        std::chrono::milliseconds wait)
        : sources(std::move(sources))
        , web(std::move(web))
        , wait(wait)
        , timer(io)
        , last(this->sources.size())
    { }

    void begin();
    void heard(std::uint64_t round, std::size_t source, bool channels, const SharedAnswer& answer);
    void finish();

    const std::vector<Source> sources;
    const std::function<FrontCounters()> web;
    const std::chrono::milliseconds wait;
    asio::steady_timer timer;
    // The last channel page and reading of each source that came.
    std::vector<std::pair<SharedAnswer, SharedAnswer>> last;
    std::vector<WebRespond> waiting;
    std::uint64_t round = 0;
    std::size_t outstanding = 0; // answers of this round still to come
    bool running = false;
};

void MetricsPage::State::begin()
{
    running = true;
    ++round;
    // Set in full before the first question goes out, so an answer that comes at once cannot bring
    // the count to zero early: 3 sources make 6.
    outstanding = 2 * sources.size();
    std::weak_ptr<State> weak = weak_from_this();
    timer.expires_after(wait);
    // The round number is copied in because cancel() cannot take back a handler already queued
    // with success; the check below keeps such a handler from ending a later round.
    timer.async_wait([weak, round = round](boost::system::error_code ec) {
        const std::shared_ptr<State> self = weak.lock();
        if (!ec && self && self->running && self->round == round)
            self->finish();
    });
    for (std::size_t i = 0; i < sources.size(); ++i) {
        for (const bool channels : { true, false }) {
            Completion done = [weak, round = round, i, channels](const SharedAnswer& answer) {
                if (const std::shared_ptr<State> self = weak.lock())
                    self->heard(round, i, channels, answer);
            };
            if (channels)
                sources[i].owner->channels(std::move(done));
            else
                sources[i].owner->reading(std::move(done));
        }
    }
    // Without sources there is no answer to count down, so the round ends here.
    if (outstanding == 0)
        finish();
}

void MetricsPage::State::heard(
    std::uint64_t of, std::size_t source, bool channels, const SharedAnswer& answer)
{
    // A late answer of an earlier round still is the newest value there is.
    SharedAnswer& kept = channels ? last[source].first : last[source].second;
    // A failed answer leaves the kept value in place, yet still counts as come below.
    if (answer && answer->done() && (!kept || kept->arrived <= answer->arrived))
        kept = answer;
    if (!running || of != round)
        return;
    if (--outstanding == 0)
        finish();
}

void MetricsPage::State::finish()
{
    running = false;
    timer.cancel();
    MetricsSnapshot snapshot;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        InstrumentMetrics instrument;
        instrument.name = sources[i].name;
        instrument.owner = sources[i].owner->counters();
        if (sources[i].front)
            instrument.front = sources[i].front();
        if (sources[i].exclusive) {
            instrument.exclusiveControl = true;
            if (const auto holder = sources[i].exclusive->holder()) {
                instrument.holder = holder->user;
                instrument.heldSince = holder->since;
            }
        }
        if (sources[i].recording) {
            const InstrumentRecording::Status recording = sources[i].recording->status();
            instrument.recordable = true;
            instrument.recording = recording.recording;
            instrument.picturesRecorded = recording.picturesEver;
        }
        instrument.channels = last[i].first;
        instrument.reading = last[i].second;
        snapshot.instruments.push_back(std::move(instrument));
    }
    if (web)
        snapshot.web = web();
    snapshot.now = std::chrono::steady_clock::now();
    const WebAnswer answer { 200, std::string(MetricsContentType), metricsText(snapshot) };
    // The queue is emptied before the first responder runs, so one that calls serve() again joins
    // a new round instead of changing the list being walked.
    for (WebRespond& respond : std::exchange(waiting, {}))
        respond(answer);
}

MetricsPage::MetricsPage(asio::io_context& io, std::vector<Source> sources,
    std::function<FrontCounters()> web, std::chrono::milliseconds wait)
    : m_state(std::make_shared<State>(io, std::move(sources), std::move(web), wait))
{ }

// The handlers hold weak pointers, so one that runs after the state is gone does nothing.
MetricsPage::~MetricsPage() { m_state->timer.cancel(); }

void MetricsPage::serve(const WebRequest&, WebRespond respond)
{
    m_state->waiting.push_back(std::move(respond));
    if (!m_state->running)
        m_state->begin();
}
