#pragma once

#include "server/ExclusiveControl.h"
#include "server/Front.h"
#include "server/FrontDispatch.h"
#include "server/InstrumentOwner.h"
#include "server/RecordingFeed.h"
#include "server/WebFront.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The web page's side of the server: its login with a session cookie, its static files from
// the program's resources (":/web/"), and per instrument the picture, the event stream of
// status, channels and readings, and the keys, all through the instrument's owner.
//
// The rights are the instrument protocol's: a view user sends nothing, a control user's key
// goes through the same dispatch as the protocol's (exclusive control, the audit), and every
// POST carries its session's CSRF token. Pictures: the latest is kept with a sequence number;
// a request for one newer waits (bounded) for the next, the owner asked once for all who
// wait. Channels and readings are fetched only while some event stream listens, at most once
// per max-age. Used on the web port's loop.
class WebApi : public WebPage
{
public:
    struct Instrument
    {
        std::string name;
        InstrumentOwner* owner = nullptr;
        // Where a key goes as the protocol's do: roles, exclusive control, the audit.
        FrontDispatch* control = nullptr;
        const ExclusiveControl* exclusive = nullptr; // with exclusive control only
        // The audit's line for a key refused before it reached the dispatch, and why.
        std::function<void(const FrontRequest& request, const std::string& why)> refused;
        // Its recordings, started and stopped by control users; none without a record-dir.
        RecordingFeed* recording = nullptr;
    };

    struct Settings
    {
        std::chrono::milliseconds loginIdle { std::chrono::minutes(15) };
        std::chrono::milliseconds maxAge { 100 };
        // How long a picture request waits for a picture newer than the one it has.
        std::chrono::milliseconds pictureWait { 5000 };
        std::chrono::milliseconds statusEvery { 1000 };
        std::chrono::milliseconds pingEvery { 15000 };
        // Logins from one address: a burst of so many, then one per `loginEvery`.
        double loginBurst = 5;
        std::chrono::milliseconds loginEvery { 12000 };
    };

    // The owners, dispatches and authenticator outlive the page and every answer on its way;
    // the owners' completions run on `io`'s loop.
    WebApi(boost::asio::io_context& io, std::vector<Instrument> instruments,
        Authenticator& authenticator, Settings settings, Front::LogLine log = {});
    ~WebApi() override;
    WebApi(const WebApi&) = delete;
    WebApi& operator=(const WebApi&) = delete;

    // Adds the page's paths to the web port, before its loop runs.
    void addTo(WebFront& front);
    void serve(const WebRequest& request, WebRespond respond) override;

    // From any thread: ends the sessions of users `keep` says no to; new idle and max-age.
    void keepSessions(std::function<bool(const std::string& user)> keep);
    void setTimes(std::chrono::milliseconds loginIdle, std::chrono::milliseconds maxAge);
    // From any thread: ends the streams and the logins waiting; idempotent.
    void stop();

    struct State;

private:
    std::shared_ptr<State> m_state;
};
