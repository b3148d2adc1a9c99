/*
 * Walks the list that getifaddrs allocates and copies out the address and name of each IPv4 entry
 * that is up. An interface with two such addresses appears twice, and a failed call gives an empty
 * result.
 */
#include "NetworkInterfaces.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace VoskExtension {

std::vector<NetworkInterface> networkInterfaces() {
    std::vector<NetworkInterface> interfaces;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return interfaces;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An entry without an address has a null pointer here, so that is tested before the
        // family.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_UP) == 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
        interfaces.push_back({text, entry->ifa_name ? entry->ifa_name : ""});
    }
    ::freeifaddrs(list);
    return interfaces;
}

}  // namespace VoskExtension
