#pragma once

#include <exception>
#include <string>

#include "http/HttpHeaders.hpp"

namespace BackendService {

// How an exception that escaped a request handler is answered.
struct ErrorAnswer {
    int status;        // 400 when the client's input was at fault, 500 otherwise
    std::string body;  // short plain-text explanation
};

// Classifies the exception and logs it at error level (Common::answerFailure at the HTTP side).
// Malformed input is the client's fault: JSON that does not parse, has the wrong type or lacks a
// member, numbers that do not convert or do not fit (std::invalid_argument, std::out_of_range)
// and bodies a router refuses.
ErrorAnswer answerForException(std::exception_ptr error, const std::string& method,
                               const std::string& destination);

// The headers the server sends with such an answer: CORS, plain-text content headers for its
// body, and "Connection: close".
Common::HttpHeaders errorAnswerHeaders(const ErrorAnswer& answer);

}  // namespace BackendService
