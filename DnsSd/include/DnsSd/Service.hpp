#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "DnsSd/Name.hpp"

namespace DnsSd {

// One DNS-SD service instance (RFC 6763) in the domain "local.".
struct Service {
    std::string instance;            // one label, e.g. the device identifier
    std::string type = "_oca._tcp";  // "_<service>._<tcp|udp>", without the domain
    std::string host;                // dotted host name, e.g. "zelto-amp-1.local."
    boost::asio::ip::address_v4 address;
    std::uint16_t port = 0;
    // TXT record entries, written as "key=value"; an entry without '=' is read as {key, ""}.
    std::vector<std::pair<std::string, std::string>> txt;

    friend bool operator==(const Service&, const Service&) = default;
};

// "<type>.local." as a name: the name a browser queries.
Name serviceTypeName(const std::string& type);
// "<instance>.<type>.local.": the name of the SRV and TXT records.
Name serviceInstanceName(const Service& service);
Name serviceHostName(const Service& service);

// Empty when the type is of the form "_service._proto" and fits DNS; otherwise why not.
std::string validateType(const std::string& type);

// Empty when the service can be advertised; otherwise what is wrong with it (an empty or
// overlong instance, type or host, address 0.0.0.0, a TXT entry over 255 bytes, an empty TXT
// key or one holding '=').
std::string validate(const Service& service);

}  // namespace DnsSd
