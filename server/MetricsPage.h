#pragma once

#include "server/ExclusiveControl.h"
#include "server/FrontCounters.h"
#include "server/InstrumentOwner.h"
#include "server/InstrumentRecording.h"
#include "server/WebFront.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The web port's /metrics. A scrape asks every instrument's owner for its channels and its
// reading, which the owner serves again for max-age, so any number of scrapers cost the
// instrument at most one channel page and one reading per max-age; scrapes that come while
// those are on their way share them. The answer goes once both have come for every
// instrument, or after `wait` with the last values and their ages: the loop never waits.
class MetricsPage : public WebPage
{
public:
    struct Source
    {
        std::string name;
        InstrumentOwner* owner = nullptr;
        // The instrument's front's counters, read on the loop.
        std::function<FrontCounters()> front;
        // With exclusive control only.
        const ExclusiveControl* exclusive = nullptr;
        // With a record-dir only.
        const InstrumentRecording* recording = nullptr;
    };

    // The owners' completions must run on `io`'s loop (their post), as serve() does.
    MetricsPage(boost::asio::io_context& io, std::vector<Source> sources,
        std::function<FrontCounters()> web,
        std::chrono::milliseconds wait = std::chrono::seconds(2));
    ~MetricsPage() override;

    void serve(const WebRequest& request, WebRespond respond) override;

    struct State;

private:
    std::shared_ptr<State> m_state;
};
