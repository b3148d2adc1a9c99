#pragma once

#include <string>
#include <vector>

namespace VoskExtension {

struct NetworkInterface {
    std::string address;
    std::string description;
};

// The host's IPv4 interfaces that are up, in the order the system lists them.
std::vector<NetworkInterface> networkInterfaces();

}  // namespace VoskExtension
