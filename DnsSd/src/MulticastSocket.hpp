#pragma once

#include <boost/asio/ip/udp.hpp>
#include <string>

namespace DnsSd {

// 224.0.0.251:5353, where multicast DNS queries and responses go.
const boost::asio::ip::udp::endpoint& mdnsGroup();

// Opens `socket` as a multicast DNS socket: bound to port 5353 on every address, shared with
// other responders on the host (SO_REUSEADDR, SO_REUSEPORT), joined to the group on
// `interface` (any: the interface the routing table picks for the group), multicast loopback
// on so that processes of this host hear it, TTL 255. Returns why not when the host does not
// allow it (the socket is then closed); empty on success.
std::string openMdnsSocket(boost::asio::ip::udp::socket& socket,
                           const boost::asio::ip::address_v4& interface);

}  // namespace DnsSd
