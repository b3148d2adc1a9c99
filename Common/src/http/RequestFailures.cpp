/*
 * Turns an exception from request handling into a RequestResult, in up to two stages chosen by the
 * FailurePolicy. The first answers routing failures and may decline; the second answers whatever
 * is left. When neither stage is enabled or able to answer, the exception goes on to the caller.
 * Both stages rethrow the exception pointer to sort it by type, so the order of their catch
 * clauses matters.
 */
#include "http/RequestFailures.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "Logger.hpp"

namespace Common {

namespace {

// A failure answered at a router's edge; null when the policy leaves it to the caller.
std::optional<RequestResult> routeAnswer(std::exception_ptr error, const std::string& method,
                                         const std::string& target, const FailurePolicy& policy) {
    // Rethrowing is the way to get at the type behind an exception_ptr. Types without a clause of
    // their own end in the catch-all and give an empty optional, so no exception caught here
    // leaves the function.
    try {
        std::rethrow_exception(error);
    } catch (const RouteError& e) {
        const std::string body = policy.errorNamesMethod
                                     ? method + " '" + target + "': " + e.what()
                                     : e.what() + std::string("'") + target + "'";
        ZLOG(Logger::LogLevel::Error) << body;
        return RequestResult{ResultStatus::InternalError, body, {}};
    } catch (const RouteNotFound&) {
        if (policy.logsNotFound) {
            ZLOG(Logger::LogLevel::Warning) << "URL Not Found: " << method << " '" << target << "'";
        }
        return RequestResult{ResultStatus::NotFound, {}, {}};
    } catch (const RouteUnsupported&) {
        if (policy.logsUnsupported) {
            ZLOG(Logger::LogLevel::Warning) << "Unsupported: " << method << " '" << target << "'";
        }
        return RequestResult{policy.unsupported, {}, {}};
    } catch (const RouteBadRequest& e) {
        // With badRequests off, control leaves the handler and reaches the empty result below;
        // httpAnswer can then still turn the same exception into a BadRequest.
        if (policy.badRequests) return RequestResult{ResultStatus::BadRequest, e.what(), {}};
    } catch (...) {
    }
    return std::nullopt;
}

// Any failure, answered at the HTTP side.
RequestResult httpAnswer(std::exception_ptr error, const std::string& method,
                         const std::string& target) {
    // This answer stands unless a clause below replaces it. For other exceptions the client
    // therefore gets this fixed text, while the actual message goes to the log.
    RequestResult answer{ResultStatus::InternalError, "Internal server error.", {}};
    const auto badRequest = [&](std::string text) {
        answer = {ResultStatus::BadRequest, std::move(text), {}};
    };
    std::string what = "unknown exception";
    // The JSON and standard argument exceptions all derive from std::exception, so their clauses
    // must come before the general one or they would be answered as internal errors. The JSON
    // out_of_range is not a std::out_of_range and needs its own clause. JSON failures give the
    // client a fixed text and keep the parser's details for the log.
    try {
        std::rethrow_exception(error);
    } catch (const nlohmann::json::parse_error& e) {
        badRequest("Malformed JSON.");
        what = e.what();
    } catch (const nlohmann::json::type_error& e) {
        badRequest("Unexpected JSON type.");
        what = e.what();
    } catch (const nlohmann::json::out_of_range& e) {
        badRequest("Missing JSON member.");
        what = e.what();
    } catch (const RouteBadRequest& e) {
        badRequest(std::string("Bad request: ") + e.what());
        what = e.what();
    } catch (const std::invalid_argument& e) {
        badRequest(std::string("Invalid argument: ") + e.what());
        what = e.what();
    } catch (const std::out_of_range& e) {
        badRequest(std::string("Out of range: ") + e.what());
        what = e.what();
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    ZLOG(Logger::LogLevel::Error) << "Request " << method << " " << target << " failed: " << what;
    return answer;
}

}  // namespace

// The pointer must hold an exception, since rethrowing a null exception_ptr is undefined. A caller
// whose policy does not set everything must be ready for the exception to come out of this call.
RequestResult answerFailure(std::exception_ptr error, const std::string& method,
                            const std::string& target, const FailurePolicy& policy) {
    if (policy.routeFailures) {
        if (auto answer = routeAnswer(error, method, target, policy)) return std::move(*answer);
    }
    if (policy.everything) return httpAnswer(error, method, target);
    std::rethrow_exception(error);
}

}  // namespace Common
