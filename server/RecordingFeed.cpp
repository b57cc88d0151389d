/*
 * Keeps two chains of requests to the owner going while a recording runs: pictures, where the next
 * is asked only after the last was answered, and channels with the reading, on a plain timer.
 * start() sets the chains off; each link checks feeding() and clears its chain's flag when it
 * ends, so that a later start() can set it off again. The flags and timers are touched on the loop
 * alone.
 */
#include "server/RecordingFeed.h"

#include <boost/asio/post.hpp>

namespace asio = boost::asio;
using Steady = std::chrono::steady_clock;

RecordingFeed::RecordingFeed(
    asio::io_context& io, InstrumentOwner& owner, InstrumentRecording& recording)
    : m_io(io)
    , m_owner(owner)
    , m_recording(recording)
    , m_pictureTimer(io)
    , m_readTimer(io)
{ }

std::optional<QString> RecordingFeed::start(const QString& by, QString* why)
{
    std::optional<QString> name = m_recording.start(by, why);
    if (name && !m_ended.load()) {
        // A chain still waiting from an earlier recording carries on with this one; a second chain
        // would double the requests.
        if (!m_picturing) {
            m_picturing = true;
            askPicture();
        }
        if (!m_reading) {
            m_reading = true;
            readTick();
        }
    }
    return name;
}

void RecordingFeed::end()
{
    // Set before the post, so a link that runs meanwhile already ends its chain. The timers are
    // cancelled on the loop because they are not thread-safe.
    m_ended = true;
    asio::post(m_io, [this, alive = std::weak_ptr<bool>(m_alive)] {
        if (alive.expired())
            return;
        m_pictureTimer.cancel();
        m_readTimer.cancel();
    });
}

bool RecordingFeed::feeding() const { return !m_ended.load() && m_recording.status().recording; }

void RecordingFeed::askPicture()
{
    if (!feeding()) {
        m_picturing = false;
        return;
    }
    // Taken before the request, so the pause counts from asking: an answer after 30 ms leaves 70
    // ms to wait, one after 140 ms is followed at once.
    const Steady::time_point asked = Steady::now();
    m_owner.picture([this, asked, alive = std::weak_ptr<bool>(m_alive)](
                        const SharedAnswer& answer) {
        // The answer may come after the feed is gone: no member may be touched before this check.
        if (alive.expired())
            return;
        if (answer->status == OwnerAnswer::Status::Stopped || !feeding()) {
            m_picturing = false;
            return;
        }
        // While the instrument is down the owner answers at once: ask again after a pause.
        m_pictureTimer.expires_at(answer->done() ? asked + FeedEvery : Steady::now() + RetryEvery);
        m_pictureTimer.async_wait([this, alive](boost::system::error_code ec) {
            if (alive.expired())
                return;
            if (ec) {
                m_picturing = false;
                return;
            }
            askPicture();
        });
    });
}

void RecordingFeed::readTick()
{
    if (!feeding()) {
        m_reading = false;
        return;
    }
    // What they bring comes to the recording through the owner; the answers are not needed.
    m_owner.channels([](const SharedAnswer&) {});
    m_owner.reading([](const SharedAnswer&) {});
    m_readTimer.expires_after(ReadEvery);
    m_readTimer.async_wait(
        [this, alive = std::weak_ptr<bool>(m_alive)](boost::system::error_code ec) {
            if (alive.expired())
                return;
            if (ec) {
                m_reading = false;
                return;
            }
            readTick();
        });
}
