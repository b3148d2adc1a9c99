/*
 * Turns an exception that escaped a request handler into a status, a short text and matching
 * headers, answering recognised input errors with 400 and everything else with 500.
 */
#include "RequestErrors.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "BRALExceptions.hpp"
#include "Logger.hpp"

namespace BackendService {

ErrorAnswer answerForException(std::exception_ptr error, const std::string& method,
                               const std::string& destination) {
    // Stays in force for the last two branches, which change at most the logged reason, so the
    // client learns no internal details from a 500.
    ErrorAnswer answer{500, "Internal server error."};
    std::string what = "unknown exception";
    try {
        // Rethrowing makes the stored exception's type available to the branches below; error must
        // not be null.
        std::rethrow_exception(error);
    } catch (const nlohmann::json::parse_error& e) {
        answer = {400, "Malformed JSON."};
        what = e.what();
    } catch (const nlohmann::json::type_error& e) {
        answer = {400, "Unexpected JSON type."};
        what = e.what();
    } catch (const nlohmann::json::out_of_range& e) {
        // The library's out_of_range does not derive from std::out_of_range, so without this
        // branch a missing member would end as a 500.
        answer = {400, "Missing JSON member."};
        what = e.what();
    } catch (const BRAL::BRALBadRequestException& e) {
        answer = {400, std::string("Bad request: ") + e.what()};
        what = e.what();
    } catch (const std::invalid_argument& e) {
        answer = {400, std::string("Invalid argument: ") + e.what()};
        what = e.what();
    } catch (const std::out_of_range& e) {
        answer = {400, std::string("Out of range: ") + e.what()};
        what = e.what();
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    ZLOG(Logger::LogLevel::Error) << "Request " << method << " " << destination
                                  << " failed: " << what;
    return answer;
}

Common::HttpHeaders errorAnswerHeaders(const ErrorAnswer& answer) {
    Common::HttpHeaders headers = Common::corsHeaders();
    // The headers carry the body's size, so the body must not change after this call.
    Common::appendHeaders(headers, Common::textHeaders(answer.body.size()));
    headers.emplace_back("Connection", "close");
    return headers;
}

}  // namespace BackendService
