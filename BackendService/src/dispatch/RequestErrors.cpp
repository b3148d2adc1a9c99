/*
 * Turns an escaped exception into a status with a text, using the failure handling shared with
 * other code, and builds the headers for it.
 */
#include "dispatch/RequestErrors.hpp"

#include "http/RequestFailures.hpp"

namespace BackendService {

namespace {

// The server answers whatever reached it.
constexpr Common::FailurePolicy kServerFailures{.everything = true};

}  // namespace

ErrorAnswer answerForException(std::exception_ptr error, const std::string& method,
                               const std::string& destination) {
    Common::RequestResult answer =
        Common::answerFailure(std::move(error), method, destination, kServerFailures);
    return {Common::statusForResult(answer.status), std::move(answer.body)};
}

// The content headers are computed from the body's size, so the body must be final before this is
// called.
Common::HttpHeaders errorAnswerHeaders(const ErrorAnswer& answer) {
    Common::HttpHeaders headers = Common::corsHeaders();
    Common::appendHeaders(headers, Common::textHeaders(answer.body.size()));
    headers.emplace_back("Connection", "close");
    return headers;
}

}  // namespace BackendService
