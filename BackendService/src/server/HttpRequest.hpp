#pragma once

#include <cstdint>
#include <string>

#include "http/RequestResult.hpp"

namespace BackendService {

// What the server read of a request before its body: the body itself is read through the
// connection.
struct HttpRequest {
    std::string source;  // peer address
    std::uint16_t sourcePort = 0;
    std::string method;
    std::string destination;  // path plus optional query, as sent
    std::uint8_t httpVersionMajor = 1;
    std::uint8_t httpVersionMinor = 1;
    Common::HttpHeaders headers;  // in arrival order
    std::string body;             // not filled by the server
};

}  // namespace BackendService
