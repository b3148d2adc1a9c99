/*
 * Drives HttpServiceAsyncRequestHandler through a fake connection, without sockets. A test queues
 * body blocks or a write error on the connection, starts a handler, and calls pump to deliver the
 * completions that are pending. It then compares what the handler recorded with the reads and
 * writes the connection saw. The body and write tests use a recording subclass, the default answer
 * tests the base class itself.
 */
#include <gtest/gtest.h>

#include <deque>

#include "FakeConnection.hpp"
#include "dispatch/HttpServiceAsyncRequestHandler.hpp"

using namespace BackendService;
using BackendServiceTests::FakeConnection;
using boost::system::error_code;

namespace {

// A handler that records how it was called and answers with a body of a given size.
class RecordingHandler : public HttpServiceAsyncRequestHandler {
  public:
    using HttpServiceAsyncRequestHandler::HttpServiceAsyncRequestHandler;

    // Runs once the body is complete, or directly inside start() when no body is to be read. It
    // only begins the write; the outcome arrives later in onWriteComplete or onWriteError.
    void handleRequest() override {
        ++handled;
        bodySeen = requestBody;
        responseBody = answer;
        writeBody();
    }
    void onReadError(const error_code& error) override { readError = error; }
    void onWriteError(const error_code& error) override { writeError = error; }
    void onWriteComplete() override { ++completed; }

    // Set it before start(), since a GET is already answered from within that call.
    std::string answer;
    int handled = 0;
    int completed = 0;
    std::string bodySeen;
    // A default error_code means success, so an error callback that never ran leaves these two
    // comparing as no error.
    error_code readError;
    error_code writeError;
};

// Headers are a list of pairs, so a test can pass the same name twice and rely on the order.
HttpRequest makeRequest(const std::string& method, Common::HttpHeaders headers = {}) {
    HttpRequest request;
    request.method = method;
    request.destination = "/x";
    request.headers = std::move(headers);
    return request;
}

TEST(RequestHandlerBody, BodyInSeveralBlocksIsHandledOnceAfterTheLast) {
    auto connection = std::make_shared<FakeConnection>();
    const std::string body(10000, 'b');
    // Blocks of 3000, 4000 and the remaining 3000 bytes add up to the announced 10000.
    connection->blocks = {body.substr(0, 3000), body.substr(3000, 4000), body.substr(7000)};
    auto handler = std::make_shared<RecordingHandler>(
        makeRequest("POST", {{"Content-Length", "10000"}}), connection);
    handler->start();
    // start() has only asked for the first block; nothing is delivered before pump.
    EXPECT_EQ(handler->handled, 0);
    connection->pump();
    EXPECT_EQ(handler->handled, 1);
    EXPECT_EQ(connection->reads, 3);
    EXPECT_EQ(handler->bodySeen, body);
}

TEST(RequestHandlerBody, ContentLengthIsFoundInAnyCaseAndTheFirstCounts) {
    auto connection = std::make_shared<FakeConnection>();
    // The first length, 3, is met by "abc", so "def" has to stay unread. Had the 6 counted, there
    // would be two reads and the body "abcdef".
    connection->blocks = {"abc", "def"};
    auto handler = std::make_shared<RecordingHandler>(
        makeRequest("PUT", {{"X-Other", "1"}, {"cOnTeNt-LeNgTh", "3"}, {"Content-Length", "6"}}),
        connection);
    handler->start();
    connection->pump();
    EXPECT_EQ(handler->handled, 1);
    EXPECT_EQ(handler->bodySeen, "abc");
    EXPECT_EQ(connection->reads, 1);
}

TEST(RequestHandlerBody, WithoutUsableLengthTheRequestIsServedWithAnEmptyBody) {
    // No header, zero, a word and a negative number all have to act as length 0. The queued block
    // would show up as a read if one of them did not.
    const std::vector<Common::HttpHeaders> cases = {
        {}, {{"Content-Length", "0"}}, {{"Content-Length", "none"}}, {{"Content-Length", "-4"}}};
    for (const auto& headers : cases) {
        auto connection = std::make_shared<FakeConnection>();
        connection->blocks = {"never read"};
        auto handler = std::make_shared<RecordingHandler>(makeRequest("POST", headers), connection);
        handler->start();
        connection->pump();
        EXPECT_EQ(handler->handled, 1);
        EXPECT_EQ(handler->bodySeen, "");
        EXPECT_EQ(connection->reads, 0);
    }
}

TEST(RequestHandlerBody, OtherMethodsNeverReadABody) {
    // Lower-case "post" belongs here because method names are case-sensitive.
    for (const std::string method : {"GET", "DELETE", "OPTIONS", "post"}) {
        auto connection = std::make_shared<FakeConnection>();
        connection->blocks = {"abc"};
        auto handler = std::make_shared<RecordingHandler>(
            makeRequest(method, {{"Content-Length", "3"}}), connection);
        handler->start();
        // Checked before pump: with no body to wait for, the handler runs inside start().
        EXPECT_EQ(handler->handled, 1) << method;
        EXPECT_EQ(connection->reads, 0) << method;
        connection->pump();
    }
}

TEST(RequestHandlerBody, ShortBodyEndsInReadErrorWithoutHandling) {
    auto connection = std::make_shared<FakeConnection>();
    connection->blocks = {"abc"};
    auto handler = std::make_shared<RecordingHandler>(
        makeRequest("POST", {{"Content-Length", "10"}}), connection);
    handler->start();
    connection->pump();
    EXPECT_EQ(handler->handled, 0);
    // Three of the ten announced bytes arrive, then the fake connection has no more blocks and
    // reports end of file. A truncated body must go to onReadError and never reach handleRequest.
    EXPECT_EQ(handler->readError, boost::asio::error::eof);
}

TEST(RequestHandlerWrite, BodyGoesOutInBlocksOf4096) {
    auto connection = std::make_shared<FakeConnection>();
    auto handler = std::make_shared<RecordingHandler>(makeRequest("GET"), connection);
    // 4096 + 4096 + 1808 = 10000 bytes, with one letter per expected block so that a wrong
    // boundary or order shows.
    handler->answer = std::string(4096, 'x') + std::string(4096, 'y') + std::string(1808, 'z');
    handler->start();
    // One block in flight at a time.
    EXPECT_EQ(connection->writes.size(), 1U);
    connection->pump();
    ASSERT_EQ(connection->writes.size(), 3U);
    EXPECT_EQ(connection->writes[0], std::string(4096, 'x'));
    EXPECT_EQ(connection->writes[1], std::string(4096, 'y'));
    EXPECT_EQ(connection->writes[2], std::string(1808, 'z'));
    // Completion is reported once for the whole body, not once per block.
    EXPECT_EQ(handler->completed, 1);
}

TEST(RequestHandlerWrite, WriteErrorStopsTheBody) {
    auto connection = std::make_shared<FakeConnection>();
    connection->writeError = boost::asio::error::broken_pipe;
    auto handler = std::make_shared<RecordingHandler>(makeRequest("GET"), connection);
    handler->answer = std::string(10000, 'x');
    handler->start();
    connection->pump();
    // 10000 bytes would take three blocks; the failure of the first must keep the other two from
    // being sent.
    EXPECT_EQ(connection->writes.size(), 1U);
    EXPECT_EQ(handler->writeError, boost::asio::error::broken_pipe);
    EXPECT_EQ(handler->completed, 0);
}

TEST(RequestHandlerWrite, HandlerStaysAliveWhileAWriteIsPending) {
    auto connection = std::make_shared<FakeConnection>();
    // Observes the handler without owning it. Once the inner scope ends, only the pending write
    // can keep it alive.
    std::weak_ptr<RecordingHandler> weak;
    {
        auto handler = std::make_shared<RecordingHandler>(makeRequest("GET"), connection);
        handler->answer = "hello";
        weak = handler;
        handler->start();
    }
    EXPECT_FALSE(weak.expired());
    connection->pump();
    // The last reference has to go with the final completion; a handler that kept a reference to
    // itself would still be alive here.
    EXPECT_TRUE(weak.expired());
}

TEST(DefaultAnswer, OptionsGetsCorsHeadersAndNoBody) {
    auto connection = std::make_shared<FakeConnection>();
    // No pump follows: the default answer is already recorded when start() returns.
    std::make_shared<HttpServiceAsyncRequestHandler>(makeRequest("OPTIONS"), connection)->start();
    EXPECT_EQ(connection->status, 200);
    ASSERT_EQ(connection->headers.size(), 5U);
    EXPECT_EQ(connection->headers[0].first, "Access-Control-Allow-Origin");
    // The length comes last, after the CORS headers, and is sent although there is no body.
    EXPECT_EQ(connection->headers[4], (Common::HttpHeader{"Content-Length", "0"}));
    EXPECT_TRUE(connection->writes.empty());
    EXPECT_TRUE(connection->plainWrites.empty());
}

TEST(DefaultAnswer, EverythingElseIsRefusedWith405) {
    auto connection = std::make_shared<FakeConnection>();
    std::make_shared<HttpServiceAsyncRequestHandler>(makeRequest("DELETE"), connection)->start();
    EXPECT_EQ(connection->status, 405);
    EXPECT_EQ(connection->headers,
              (Common::HttpHeaders{{"Content-Type", "text/plain charset=UTF-8"},
                                   {"Content-Length", "24"},
                                   {"Connection", "close"}}));
    // The text is 24 characters long, matching the Content-Length above, and goes out as a plain
    // write instead of through the block-wise body path.
    EXPECT_EQ(connection->plainWrites, std::vector<std::string>{"Unable to serve request."});
}

}  // namespace
