/*
 * Holds a short queue between the pages that post events and the connection that writes them,
 * waking the connection after each accepted post.
 */
#include "server/WebStream.h"

#include <algorithm>

void WebStream::post(const std::string& kind, std::string text)
{
    if (m_closed)
        return;
    const auto same = std::find_if(
        m_queue.begin(), m_queue.end(), [&](const auto& event) { return event.first == kind; });
    // The new text takes the old one's place in the queue, so a kind posted often is not pushed
    // back behind the others.
    if (same != m_queue.end())
        same->second = std::move(text);
    else if (m_queue.size() < MostKinds)
        m_queue.emplace_back(kind, std::move(text));
    else
        return;
    if (m_wake)
        m_wake();
}

std::optional<std::string> WebStream::take()
{
    if (m_queue.empty())
        return std::nullopt;
    std::string text = std::move(m_queue.front().second);
    m_queue.erase(m_queue.begin());
    return text;
}

void WebStream::close()
{
    m_closed = true;
    m_queue.clear();
    m_wake = {};
}
