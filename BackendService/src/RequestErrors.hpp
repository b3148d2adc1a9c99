#pragma once

#include <exception>
#include <string>

namespace BackendService {

// How an exception that escaped a request handler is answered.
struct ErrorAnswer {
    int status;        // 400 when the client's input was at fault, 500 otherwise
    std::string body;  // short plain-text explanation
};

// Classifies the exception and logs it at error level.
ErrorAnswer answerForException(std::exception_ptr error, const std::string& method,
                               const std::string& destination);

}  // namespace BackendService
