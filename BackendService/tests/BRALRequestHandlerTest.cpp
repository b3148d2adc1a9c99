/*
 * Sends HTTP requests through a BRALHttpRequestHandler and checks the status, headers and body it
 * leaves on a fake connection. Serve builds the request, starts the handler and pumps the
 * connection; Sent joins the recorded writes, and Expected derives from them the headers that must
 * accompany the body. The tests cover ordinary results, a header added by a route, a body arriving
 * in two blocks, and exceptions that leave the handler. The requests of one test share one
 * adaptation layer, while each test gets a new one with its fixture.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "BRAdaptationLayer.hpp"
#include "FakeConnection.hpp"
#include "Version.hpp"
#include "dispatch/BRALHttpRequestHandler.hpp"
#include "http/HttpHeaders.hpp"

using namespace BackendService;
using BackendServiceTests::FakeConnection;

namespace {

// Requests of the application interface served by a real adaptation layer that no project has
// loaded yet, on a fake connection.
class BRALRequestHandlerTest : public ::testing::Test {
  protected:
    // Serves one request; `blocks` is the body as it arrives.
    std::shared_ptr<FakeConnection> Serve(const std::string& method, const std::string& destination,
                                          std::deque<std::string> blocks = {}) {
        HttpRequest request;
        request.method = method;
        request.destination = destination;
        std::size_t length = 0;
        for (const auto& block : blocks) length += block.size();
        // A request without a body carries no Content-Length header at all, rather than one of 0.
        if (length > 0) request.headers.emplace_back("Content-Length", std::to_string(length));
        auto connection = std::make_shared<FakeConnection>();
        // The length has to be summed before this move, which gives the blocks away.
        connection->blocks = std::move(blocks);
        // The test keeps no reference to the handler past this statement, so whatever waits for
        // the body must keep it alive until pump has run.
        std::make_shared<BRALHttpRequestHandler>(request, connection, layer)->start();
        connection->pump();
        return connection;
    }

    static std::string Sent(const FakeConnection& connection) {
        std::string sent;
        for (const auto& write : connection.writes) sent += write;
        return sent;
    }

    // The answer's headers: CORS, then the content headers of `type` for the body sent.
    static Common::HttpHeaders Expected(const std::string& type, const FakeConnection& connection) {
        Common::HttpHeaders headers = Common::corsHeaders();
        // The length is taken from the bytes really sent, so an answer whose Content-Length
        // disagrees with its body fails the comparison.
        Common::appendHeaders(headers, Common::contentHeaders(type, Sent(connection).size()));
        return headers;
    }

    std::shared_ptr<BRAL::BRAdaptationLayer> layer = std::make_shared<BRAL::BRAdaptationLayer>();
};

TEST_F(BRALRequestHandlerTest, SuccessIsJsonAndErrorsAreTextKeepingTheirBody) {
    struct Case {
        std::string method;
        std::string destination;
        std::string body;
        int status;
        std::string type;
    };
    const std::vector<Case> cases = {
        {"GET", "/bral/api/version", "", 200, "application/json"},
        {"GET", "/bral", "", 404, "text/plain charset=UTF-8"},
        {"PUT", "/bral/frames", "{}", 404, "text/plain charset=UTF-8"},
        {"DELETE", "/bral/api/nothing", "", 404, "text/plain charset=UTF-8"},
        {"GET", "/bral/api/system?format=legacy", "", 405, "text/plain charset=UTF-8"},
        {"POST", "/bral/api/system", "no package", 500, "text/plain charset=UTF-8"},
        {"PATCH", "/bral/api/version", "", 405, "text/plain charset=UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.destination);
        std::deque<std::string> blocks;
        // An empty body stays an empty queue; pushing "" would queue one block of no bytes
        // instead.
        if (!c.body.empty()) blocks.push_back(c.body);
        const auto connection = Serve(c.method, c.destination, blocks);
        EXPECT_EQ(connection->status, c.status);
        EXPECT_EQ(connection->headers, Expected(c.type, *connection));
    }
    EXPECT_EQ(Sent(*Serve("GET", "/bral/api/version")),
              nlohmann::json({{"build_version", Common::kVersionText}}).dump());
    EXPECT_EQ(Sent(*Serve("GET", "/bral")), "");
    // An internal error's message reaches the client.
    EXPECT_EQ(Sent(*Serve("POST", "/bral/api/system", {"no package"}))
                  .rfind("Project store/recall failed! Cause: Malformed payload", 0),
              0U);
}

TEST_F(BRALRequestHandlerTest, RouteHeadersFollowTheJsonContentHeaders) {
    const auto connection = Serve("GET", "/bral/api/export_impedance_sweeps");
    EXPECT_EQ(connection->status, 200);
    Common::HttpHeaders expected = Expected("application/json", *connection);
    // The route's type does not replace the JSON one: both Content-Type entries are expected, in
    // this order.
    expected.emplace_back("Content-Type", "text/csv;charset=utf-8");
    EXPECT_EQ(connection->headers, expected);
}

TEST_F(BRALRequestHandlerTest, TheWholeBodyReachesTheAdaptationLayer) {
    // The body has 6030 bytes and arrives as 4000 and 2030. The cut falls inside the note's text,
    // so neither block is JSON by itself and parsing succeeds only on the joined body.
    const std::string body = R"({"method":"refresh","note":")" + std::string(6000, 'n') + "\"}";
    const auto connection =
        Serve("POST", "/bral/api/job/register", {body.substr(0, 4000), body.substr(4000)});
    ASSERT_EQ(connection->status, 200);
    const auto job = nlohmann::json::parse(Sent(*connection));
    EXPECT_EQ(job.at("method"), "refresh");
    EXPECT_EQ(job.at("note"), std::string(6000, 'n'));
    EXPECT_TRUE(job.at("id").is_number_integer());
}

// What the adaptation layer lets escape goes to the server, which answers it; nothing of an
// answer has been sent by then.
TEST_F(BRALRequestHandlerTest, ExceptionsOfTheAdaptationLayerLeaveTheAnswerToTheServer) {
    EXPECT_THROW(Serve("POST", "/bral/api/job/register", {"{oops"}), nlohmann::json::parse_error);
    HttpRequest request;
    request.method = "POST";
    request.destination = "/bral/api/job/register";
    auto connection = std::make_shared<FakeConnection>();
    // Built by hand because Serve returns no connection when it throws, and the connection is what
    // has to be inspected afterwards.
    auto handler = std::make_shared<BRALHttpRequestHandler>(request, connection, layer);
    EXPECT_THROW(handler->start(), nlohmann::json::parse_error);  // no body is no JSON either
    EXPECT_EQ(connection->status, 0);
    EXPECT_TRUE(connection->headers.empty());
    EXPECT_TRUE(connection->writes.empty());
}

}  // namespace
