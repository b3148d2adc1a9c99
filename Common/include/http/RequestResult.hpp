#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Common {

// An ordered list of header name/value pairs, sent in this order.
using HttpHeader = std::pair<std::string, std::string>;
using HttpHeaders = std::vector<HttpHeader>;

// Outcome of a router call; statusForResult maps it onto an HTTP status.
enum class ResultStatus : std::int32_t {
    Ok = 0,
    MethodNotAllowed = 2,
    EventConnectionNotFound = 3,
    NotFound = 4,
    UnsupportedVersion = 6,
    BadRequest = 7,
    InternalError = 8,
};

struct RequestResult {
    ResultStatus status = ResultStatus::Ok;
    std::string body;
    HttpHeaders headers;
};

// HTTP status for a result status; values outside the table give 500.
int statusForResult(std::int32_t status);
inline int statusForResult(ResultStatus status) {
    return statusForResult(static_cast<std::int32_t>(status));
}

}  // namespace Common
