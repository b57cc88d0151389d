#pragma once

#include "server/InstrumentOwner.h"
#include "server/InstrumentRecording.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

// Starts and stops an instrument's recordings for the web page and the configuration, and
// keeps the instrument's pictures and readings coming while one runs, so a recording holds
// the display even when no one watches: a picture every FeedEvery at most and the channels
// and the reading every ReadEvery, asked of the owner like any client's (shared with them,
// so the instrument gets no more than it would for one more viewer). Used on the clients'
// loop, except stop().
class RecordingFeed
{
public:
    static constexpr std::chrono::milliseconds FeedEvery { 100 };
    static constexpr std::chrono::milliseconds ReadEvery { 1000 };
    static constexpr std::chrono::milliseconds RetryEvery { 1000 };

    // The loop, owner and recording outlive the feed.
    RecordingFeed(
        boost::asio::io_context& io, InstrumentOwner& owner, InstrumentRecording& recording);
    RecordingFeed(const RecordingFeed&) = delete;
    RecordingFeed& operator=(const RecordingFeed&) = delete;

    // As InstrumentRecording::start, the feed then running.
    std::optional<QString> start(const QString& by, QString* why);
    bool stop(const QString& by) { return m_recording.stop(by); }
    InstrumentRecording::Status status() const { return m_recording.status(); }

    // From any thread: asks nothing more of the owner (before the owner stops).
    void end();

private:
    void askPicture();
    void readTick();
    bool feeding() const;

    boost::asio::io_context& m_io;
    InstrumentOwner& m_owner;
    InstrumentRecording& m_recording;
    boost::asio::steady_timer m_pictureTimer;
    boost::asio::steady_timer m_readTimer;
    bool m_picturing = false;
    bool m_reading = false;
    std::atomic<bool> m_ended { false };
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
