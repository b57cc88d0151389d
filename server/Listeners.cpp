/*
 * Opens the listening sockets and keeps one accept pending on each, handing every client to the
 * callback given to start(). The constructor binds, start() sets the callback and begins
 * accepting, and close() ends it. Handlers hold the State by shared pointer, so it outlives the
 * Listeners until the last of them has run.
 */
#include "server/Listeners.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Shared with the pending accepts, so that one finishing after the close finds it whole.
struct Listeners::State : std::enable_shared_from_this<Listeners::State>
{
    void accept(std::size_t index);

    // These three vectors run in parallel: one index names a listener's acceptor, its timer and
    // its peer.
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    std::vector<std::unique_ptr<asio::steady_timer>> retryTimers;
    std::vector<tcp::endpoint> peers; // each acceptor's next client, filled by its accept
    Accepted accepted;
    bool closed = false;
};

void Listeners::State::accept(std::size_t index)
{
    acceptors[index]->async_accept(peers[index],
        [self = shared_from_this(), index](boost::system::error_code ec, tcp::socket socket) {
            // An accept that succeeded just before close() still has its handler waiting without
            // an error, so the flag is checked too; the socket then closes as it is destroyed.
            if (self->closed || ec == asio::error::operation_aborted)
                return;
            if (ec) {
                asio::steady_timer& timer = *self->retryTimers[index];
                timer.expires_after(std::chrono::milliseconds(100));
                timer.async_wait([self, index](boost::system::error_code waited) {
                    // close() cancels the wait, but a timer that had already run out reports no
                    // error, hence the flag.
                    if (!waited && !self->closed)
                        self->accept(index);
                });
                return;
            }
            // The peer is passed by reference and the next accept overwrites it, so a callback
            // that needs it later must copy it. The callback may also call close(), so the flag is
            // read again below.
            self->accepted(std::move(socket), self->peers[index]);
            if (!self->closed)
                self->accept(index);
        });
}

Listeners::Listeners(asio::io_context& io, const std::vector<FrontListen>& listen)
    : m_state(std::make_shared<State>())
{
    for (const FrontListen& where : listen) {
        const tcp::endpoint endpoint(asio::ip::make_address(where.address), where.port);
        auto acceptor = std::make_unique<tcp::acceptor>(io);
        acceptor->open(endpoint.protocol());
        acceptor->set_option(tcp::acceptor::reuse_address(true));
        if (endpoint.address().is_v6())
            acceptor->set_option(asio::ip::v6_only(true));
        acceptor->bind(endpoint);
        acceptor->listen(asio::socket_base::max_listen_connections);
        m_state->acceptors.push_back(std::move(acceptor));
        m_state->retryTimers.push_back(std::make_unique<asio::steady_timer>(io));
        // Filled completely before start(): pending accepts hold references into this vector,
        // which must not grow afterwards.
        m_state->peers.emplace_back();
    }
}

Listeners::~Listeners() { close(); }

void Listeners::start(Accepted accepted)
{
    m_state->accepted = std::move(accepted);
    for (std::size_t i = 0; i < m_state->acceptors.size(); ++i)
        m_state->accept(i);
}

void Listeners::close()
{
    m_state->closed = true;
    for (auto& acceptor : m_state->acceptors) {
        boost::system::error_code ignored;
        acceptor->close(ignored);
    }
    for (auto& timer : m_state->retryTimers)
        timer->cancel();
}

std::vector<unsigned short> Listeners::ports() const
{
    std::vector<unsigned short> out;
    // Asks the socket, so a port given as 0 comes out as the one taken. Throws once the listeners
    // are closed.
    for (const auto& acceptor : m_state->acceptors)
        out.push_back(acceptor->local_endpoint().port());
    return out;
}
