#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// One address and port a front listens on; port 0 takes a free one (see ports()).
struct FrontListen
{
    std::string address; // numeric IPv4 or IPv6
    unsigned short port = 0;
};

// A front's listening sockets, each accepting on the loop until closed. An accept that fails
// (out of descriptors and the like) is tried again after 100 ms, not in a tight loop.
class Listeners
{
public:
    using Accepted = std::function<void(
        boost::asio::ip::tcp::socket socket, const boost::asio::ip::tcp::endpoint& peer)>;

    // Binds every listener at once (throws boost::system::system_error when one cannot be).
    Listeners(boost::asio::io_context& io, const std::vector<FrontListen>& listen);
    ~Listeners();
    Listeners(const Listeners&) = delete;
    Listeners& operator=(const Listeners&) = delete;

    // Accepts on every listener from now on; `accepted` runs on the loop for each client.
    void start(Accepted accepted);
    // Stops accepting and closes the listeners. On the loop, or before it runs.
    void close();
    // The ports listened on, in the order given.
    std::vector<unsigned short> ports() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
