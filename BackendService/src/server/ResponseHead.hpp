#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "http/RequestResult.hpp"

namespace BackendService {

// The status line and the headers of an answer as they go out, and what the headers say about
// how the answer ends.
struct ResponseHead {
    std::string bytes;
    // The last "Content-Length" (any letter case) whose value reads as a number.
    std::optional<std::uint64_t> contentLength;
    // "Connection: close", or a "Content-Length" that is no number: the connection ends with
    // the answer.
    bool closes = false;
};

// HTTP/1.1 with the status and its reason phrase, then the headers in order. Names and values
// may carry text of clients or devices: a line end in them becomes a blank, so that it can
// neither end the head early nor add headers.
ResponseHead responseHead(int status, const Common::HttpHeaders& headers);

}  // namespace BackendService
