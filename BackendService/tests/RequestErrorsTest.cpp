/*
 * Checks the status and text that answerForException gives for failures met while handling a
 * request. Each row holds a callable that throws; the test catches the exception as an
 * exception_ptr, passes it on with a fixed method and path, and compares the answer. The 400 rows
 * name the mistake to the client, while the 500 rows share one text, so details such as "disk on
 * fire" must not appear in it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "BRALExceptions.hpp"
#include "dispatch/RequestErrors.hpp"

using namespace BackendService;

namespace {

struct ErrorCase {
    std::string what;
    // Has to throw: if it returns, the exception_ptr stays null and the ASSERT ends the test.
    std::function<void()> fail;
    int status;
    std::string body;
};

// Each failure is raised the way request handling meets it, then answered.
TEST(AnswerForException, ClientInputErrorsAre400AndEverythingElse500) {
    const std::vector<ErrorCase> cases = {
        {"body that is not JSON",
         [] { [[maybe_unused]] const auto parsed = nlohmann::json::parse("{oops"); }, 400,
         "Malformed JSON."},
        {"JSON of the wrong type", [] { (void)nlohmann::json("text").get<int>(); }, 400,
         "Unexpected JSON type."},
        {"missing JSON member", [] { (void)nlohmann::json::object().at("id"); }, 400,
         "Missing JSON member."},
        {"number that is no number", [] { (void)std::stoi("x"); }, 400, "Invalid argument: stoi"},
        {"number too large", [] { (void)std::stoi("99999999999999999999"); }, 400,
         "Out of range: stoi"},
        {"body the adaptation layer refuses", [] { throw BRAL::BRALBadRequestException(); }, 400,
         "Bad request: JSON nested too deeply."},
        {"internal failure", [] { throw std::runtime_error("disk on fire"); }, 500,
         "Internal server error."},
        {"adaptation layer failure", [] { throw BRAL::InternalErrorException("no model"); }, 500,
         "Internal server error."},
        {"JSON misuse by the service",
         [] {
             nlohmann::json list = {1};
             const nlohmann::json other = {2};
             // An iterator of another value makes erase throw a nlohmann exception too, so that
             // library's exceptions are not all the client's fault.
             list.erase(other.begin());
         },
         500, "Internal server error."},
        {"no standard exception", [] { throw 42; }, 500, "Internal server error."},
    };
    for (const auto& c : cases) {
        std::exception_ptr error;
        try {
            c.fail();
        } catch (...) {
            // Caught with "..." because the last row throws an int, which no std::exception
            // handler would take.
            error = std::current_exception();
        }
        ASSERT_TRUE(error) << c.what;
        const ErrorAnswer answer = answerForException(error, "POST", "/bral/x");
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(answer.body, c.body) << c.what;
    }
}

}  // namespace
