#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The events waiting for one client's event stream. A client that reads slowly gets fewer
// events, never more memory: an event waits only until the next one of its kind replaces
// it, so at most one of each kind is queued. Used on the web port's loop only.
class WebStream
{
public:
    // Kinds of event queued at once; an event of a further kind is dropped.
    static constexpr std::size_t MostKinds = 8;

    // Queues the text of one event (written as it is), in place of one of its kind still
    // waiting. Dropped once the stream is closed.
    void post(const std::string& kind, std::string text);
    // The oldest event waiting, taken out; nullopt when none waits.
    std::optional<std::string> take();
    std::size_t queued() const { return m_queue.size(); }

    // The connection's side: `wake` runs when an event is posted (the connection then takes
    // what waits, one write at a time), and close() when the connection ends.
    void setWake(std::function<void()> wake) { m_wake = std::move(wake); }
    void close();
    bool closed() const { return m_closed; }
    // Whether a connection writes it.
    bool attached() const { return bool(m_wake); }

private:
    std::vector<std::pair<std::string, std::string>> m_queue; // oldest first
    std::function<void()> m_wake;
    bool m_closed = false;
};
