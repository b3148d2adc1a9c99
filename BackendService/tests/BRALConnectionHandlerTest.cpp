/*
 * Checks which requests the BRAL connection handler claims and how it serves them, using a real
 * adaptation layer or none and fake connections that record the answer. Claiming is tested through
 * canHandle alone; serving is tested by passing requests to handle and reading the recorded status
 * and headers and the handler's count of open streams. A handled connection has its pending writes
 * cleared afterwards, because an unfinished write holds its stream, which holds the connection.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "BRAdaptationLayer.hpp"
#include "FakeConnection.hpp"
#include "dispatch/BRALHttpConnectionHandler.hpp"

using namespace BackendService;
using BackendServiceTests::FakeConnection;

namespace {

TEST(BRALConnectionHandler, ClaimsTheFourMethodsOnPathsUnderBralOnly) {
    BRALHttpConnectionHandler handler(std::make_shared<BRAL::BRAdaptationLayer>());
    // The method has to match in case, and /bral has to be a whole path segment at the start:
    // /brals/api shares the first five characters and is still refused.
    const std::vector<std::tuple<std::string, std::string, bool>> cases{
        {"GET", "/bral", true},
        {"GET", "/bral/api/version", true},
        {"DELETE", "/bral/frames/3", true},
        {"PUT", "/bral/frames/3", true},
        {"POST", "/bral/api/job/register?x=1", true},
        {"GET", "/bral/api/sse", true},
        {"OPTIONS", "/bral/api/version", false},
        {"PATCH", "/bral/frames/3", false},
        {"get", "/bral/api/version", false},
        {"GET", "/api/v1/devices", false},
        {"GET", "/brals/api", false},
        {"GET", "/BRAL/api/version", false},
        {"GET", "/api/bral", false},
        {"GET", "/", false},
    };
    for (const auto& [method, destination, claimed] : cases) {
        EXPECT_EQ(handler.canHandle(method, destination), claimed) << method << " " << destination;
    }
}

TEST(BRALConnectionHandler, WithoutAnAdaptationLayerNothingIsClaimedOrKept) {
    BRALHttpConnectionHandler handler(nullptr);
    for (const std::string method : {"GET", "DELETE", "PUT", "POST"}) {
        EXPECT_FALSE(handler.canHandle(method, "/bral/api/version")) << method;
    }
    HttpRequest request;
    request.method = "GET";
    request.destination = "/bral/api/sse";
    auto connection = std::make_shared<FakeConnection>();
    // canHandle refuses this request, but handle is called all the same: it has to cope without a
    // layer and must not register a stream.
    handler.handle(request, connection);
    EXPECT_EQ(handler.openEventStreams(), 0U);
    connection->pending.clear();
}

// Whether a request was served as an event stream or handed to the adaptation layer.
TEST(BRALConnectionHandler, PathsEndingInSseBecomeStreamsAndTheRestRequests) {
    BRALHttpConnectionHandler handler(std::make_shared<BRAL::BRAdaptationLayer>());
    const std::vector<std::tuple<std::string, bool, int>> cases{
        {"/bral/api/sse", true, 200},
        {"/bral/sse", true, 200},
        {"/bral/frames/sse?x=1", true, 200},
        {"/bral/api/version", false, 200},
        {"/bral", false, 404},
        {"/bral/sse/x", false, 404},
    };
    // Streams stay open from one row to the next, so the expected count runs 1, 2, 3 and then
    // stays at 3 for the plain requests.
    std::size_t streams = 0;
    for (const auto& [destination, stream, status] : cases) {
        HttpRequest request;
        request.method = "GET";
        request.destination = destination;
        auto connection = std::make_shared<FakeConnection>();
        handler.handle(request, connection);
        EXPECT_EQ(connection->status, status) << destination;
        // Guards the access to index 4 below, where the content type is expected behind the CORS
        // headers.
        ASSERT_GE(connection->headers.size(), 5U) << destination;
        const bool eventStream = connection->headers[4].second == "text/event-stream";
        EXPECT_EQ(eventStream, stream) << destination;
        if (stream) ++streams;
        EXPECT_EQ(handler.openEventStreams(), streams) << destination;
        connection->pending.clear();
    }
    handler.closeEventStreams();
    EXPECT_EQ(handler.openEventStreams(), 0U);
}

}  // namespace
