/*
 * Prepares the UDP socket that carries multicast DNS, one setting after another. The first step
 * that fails ends the setup through a shared helper, which closes the socket and names the step in
 * the returned text. The group endpoint has a single definition, used here for the port and the
 * membership.
 */
#include "MulticastSocket.hpp"

#include <sys/socket.h>

#include <boost/asio/ip/multicast.hpp>

namespace DnsSd {

namespace asio = boost::asio;
using asio::ip::udp;

const udp::endpoint& mdnsGroup() {
    static const udp::endpoint group(asio::ip::make_address_v4("224.0.0.251"), 5353);
    return group;
}

std::string openMdnsSocket(udp::socket& socket, const asio::ip::address_v4& interface) {
    boost::system::error_code ec;
    const auto fail = [&](const char* step) {
        // The close gets an error code of its own, so that ec still describes the step that
        // failed.
        boost::system::error_code ignored;
        socket.close(ignored);
        return std::string(step) + ": " + ec.message();
    };
    if (socket.open(udp::v4(), ec)) return fail("opening a UDP socket");
    // Address and port sharing have to be set before bind() to take effect on it.
    if (socket.set_option(udp::socket::reuse_address(true), ec)) return fail("SO_REUSEADDR");
#ifdef SO_REUSEPORT
    using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
    if (socket.set_option(ReusePort(true), ec)) return fail("SO_REUSEPORT");
#endif
    if (socket.bind(udp::endpoint(udp::v4(), mdnsGroup().port()), ec)) {
        return fail("binding UDP port 5353");
    }
    if (socket.set_option(asio::ip::multicast::join_group(mdnsGroup().address().to_v4(), interface),
                          ec)) {
        return fail("joining multicast group 224.0.0.251");
    }
    // Without a chosen interface, the system's default for outgoing multicast stays in force.
    if (!interface.is_unspecified() &&
        socket.set_option(asio::ip::multicast::outbound_interface(interface), ec)) {
        return fail("choosing the multicast interface");
    }
    if (socket.set_option(asio::ip::multicast::enable_loopback(true), ec)) {
        return fail("multicast loopback");
    }
    if (socket.set_option(asio::ip::multicast::hops(255), ec)) return fail("multicast TTL");
    return {};
}

}  // namespace DnsSd
