#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <nlohmann/json.hpp>
#include <thread>

#include "DefaultHttpConnectionHandler.hpp"
#include "HttpHeaders.hpp"
#include "HttpServer.hpp"
#include "HttpService.hpp"
#include "HttpServiceAsyncRequestHandler.hpp"
#include "RawHttpClient.hpp"
#include "UrlParser.hpp"

using namespace BackendService;

namespace {

const std::string kCors =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: OPTIONS,PUT,GET,POST,DELETE\r\n"
    "Access-Control-Allow-Headers: Origin, X-Requested-With, Content-Type, Accept, Key, "
    "X-Zelto-Event-Connection-ID\r\n"
    "Access-Control-Expose-Headers: *\r\n";

const std::string k405 =
    "HTTP/1.1 405 Method Not Allowed\r\n"
    "Content-Type: text/plain charset=UTF-8\r\n"
    "Content-Length: 24\r\n"
    "Connection: close\r\n"
    "\r\n"
    "Unable to serve request.";

std::atomic<int> handledRequests{0};

// Serves /test/... : "echo" answers the size of the body it read, "big" answers 10000 bytes,
// "bad-argument", "bad-json" and "fails" throw from the handler.
class TestRequestHandler : public HttpServiceAsyncRequestHandler {
  public:
    using HttpServiceAsyncRequestHandler::HttpServiceAsyncRequestHandler;

    void handleRequest() override {
        ++handledRequests;
        const auto url = Common::parseUrl(request.destination);
        const std::string what = url.segments.size() > 1 ? url.segments[1] : "";
        if (what == "bad-argument") throw std::invalid_argument("Invalid UUID");
        if (what == "bad-json") requestBody = nlohmann::json::parse(requestBody).dump();
        if (what == "fails") throw std::runtime_error("out of luck");
        if (what == "big") {
            responseBody.clear();
            for (int i = 0; i < 10000; ++i) responseBody += static_cast<char>('a' + i % 26);
        } else {
            std::size_t sum = 0;
            for (unsigned char c : requestBody) sum += c;
            responseBody = std::to_string(requestBody.size()) + "/" + std::to_string(sum);
        }
        Common::HttpHeaders headers = Common::corsHeaders();
        Common::appendHeaders(headers, Common::textHeaders(responseBody.size()));
        connection->setStatus(200);
        connection->setHeaders(headers);
        writeBody();
    }
};

class TestConnectionHandler : public IHttpServiceConnectionHandler {
  public:
    bool canHandle(const std::string& method, const std::string& destination) override {
        return method != "OPTIONS" && destination.rfind("/test/", 0) == 0;
    }
    void handle(const HttpRequest& request, std::shared_ptr<HttpConnection> connection) override {
        std::make_shared<TestRequestHandler>(request, std::move(connection))->start();
    }
};

class HttpServerTest : public ::testing::Test {
  protected:
    void SetUp() override { startServer(HttpServerLimits{}); }

    void startServer(HttpServerLimits limits) {
        handledRequests = 0;
        service_ = std::make_shared<HttpService>();
        server_ = std::make_unique<HttpServer>(
            *io_,
            [service = service_](const HttpRequest& request,
                                 std::shared_ptr<HttpConnection> connection) {
                (*service)(request, std::move(connection));
            },
            4, limits);
        service_->setStopAction([this] {
            ++stops_;
            server_->stop();
        });
        service_->addConnectionHandler(std::make_shared<TestConnectionHandler>());
        service_->addConnectionHandler(std::make_shared<DefaultHttpConnectionHandler>());
        server_->listen("127.0.0.1", "0");
        port_ = server_->localPort();
        ioThread_ = std::thread([this] { io_->run(); });
    }

    void TearDown() override {
        if (server_) server_->stop();
        if (ioThread_.joinable()) ioThread_.join();
        server_.reset();
    }

    std::string exchange(const std::string& request) {
        RawHttpClient client(port_);
        client.send(request);
        return client.readResponse();
    }

    std::unique_ptr<boost::asio::io_context> io_ = std::make_unique<boost::asio::io_context>();
    std::shared_ptr<HttpService> service_;
    std::unique_ptr<HttpServer> server_;
    std::thread ioThread_;
    std::uint16_t port_ = 0;
    std::atomic<int> stops_{0};
};

TEST_F(HttpServerTest, OptionsGetsTheCorsAnswer) {
    EXPECT_EQ(exchange("OPTIONS /api/v1/devices HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
              "HTTP/1.1 200 OK\r\n" + kCors + "Content-Length: 0\r\n\r\n");
}

TEST_F(HttpServerTest, UnknownRequestsGet405AndTheConnectionCloses) {
    RawHttpClient client(port_);
    client.send("DELETE /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(client.readResponse(), k405);
    EXPECT_TRUE(client.closedByServer());
}

TEST_F(HttpServerTest, OnlyAnExactGetOfStopStopsTheServer) {
    for (const std::string request : {"GET /stop/ HTTP/1.1\r\n\r\n", "GET /stop?x HTTP/1.1\r\n\r\n",
                                      "POST /stop HTTP/1.1\r\nContent-Length: 0\r\n\r\n"}) {
        EXPECT_EQ(exchange(request), k405) << request;
    }
    EXPECT_EQ(stops_, 0);

    RawHttpClient client(port_);
    client.send("GET /stop HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The server leaves its I/O loop; once it is gone the client sees the connection end
    // without any answer.
    ioThread_.join();
    EXPECT_EQ(stops_, 1);
    server_.reset();
    io_.reset();
    EXPECT_EQ(client.readResponse(), "");
}

TEST_F(HttpServerTest, LargeBodyIsReadCompletelyAndHandledOnce) {
    std::string body;
    std::size_t sum = 0;
    for (int i = 0; i < 10000; ++i) {
        body += static_cast<char>('0' + i % 10);
        sum += static_cast<unsigned char>(body.back());
    }
    RawHttpClient client(port_);
    client.send("POST /test/echo HTTP/1.1\r\nContent-Length: 10000\r\n\r\n");
    // The body arrives in pieces, as from a slow client.
    for (std::size_t at = 0; at < body.size(); at += 3000) client.send(body.substr(at, 3000));
    const auto response = client.readResponse();
    const std::string expected = "10000/" + std::to_string(sum);
    EXPECT_EQ(response, "HTTP/1.1 200 OK\r\n" + kCors +
                            "Content-Type: text/plain charset=UTF-8\r\nContent-Length: " +
                            std::to_string(expected.size()) + "\r\n\r\n" + expected);
    EXPECT_EQ(handledRequests, 1);
}

TEST_F(HttpServerTest, LargeResponseArrivesWhole) {
    const auto response = exchange("GET /test/big HTTP/1.1\r\n\r\n");
    const auto bodyStart = response.find("\r\n\r\n") + 4;
    ASSERT_EQ(response.size() - bodyStart, 10000U);
    for (std::size_t i = 0; i < 10000; ++i) {
        ASSERT_EQ(response[bodyStart + i], static_cast<char>('a' + i % 26)) << i;
    }
}

TEST_F(HttpServerTest, PostWithoutLengthIsServedWithAnEmptyBody) {
    EXPECT_EQ(exchange("POST /test/echo HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 200 OK\r\n" + kCors +
                  "Content-Type: text/plain charset=UTF-8\r\nContent-Length: 3\r\n\r\n0/0");
}

TEST_F(HttpServerTest, KeepAliveCarriesTheNextRequest) {
    RawHttpClient client(port_);
    client.send("POST /test/echo HTTP/1.1\r\nContent-Length: 2\r\n\r\nab");
    EXPECT_NE(client.readResponse().find("\r\n\r\n2/195"), std::string::npos);
    client.send("GET /test/echo HTTP/1.1\r\n\r\n");
    EXPECT_NE(client.readResponse().find("\r\n\r\n0/0"), std::string::npos);
    // Pipelined requests are answered in order too.
    client.send("GET /test/echo HTTP/1.1\r\n\r\nOPTIONS / HTTP/1.1\r\n\r\n");
    EXPECT_NE(client.readResponse().find("\r\n\r\n0/0"), std::string::npos);
    EXPECT_EQ(client.readResponse().rfind("HTTP/1.1 200 OK\r\n", 0), 0U);
    EXPECT_EQ(handledRequests, 3);
}

TEST_F(HttpServerTest, ConnectionCloseRequestEndsTheConnection) {
    RawHttpClient client(port_);
    client.send("GET /test/echo HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_NE(client.readResponse().find("0/0"), std::string::npos);
    EXPECT_TRUE(client.closedByServer());
}

TEST_F(HttpServerTest, MalformedRequestGets400WhileOthersAreServed) {
    RawHttpClient waiting(port_);
    waiting.send("POST /test/echo HTTP/1.1\r\nContent-Length: 4\r\n\r\nab");

    RawHttpClient bad(port_);
    bad.send("THIS IS NOT HTTP\r\n\r\n");
    const auto answer = bad.readResponse();
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0U) << answer;
    EXPECT_TRUE(bad.closedByServer());

    EXPECT_EQ(exchange("OPTIONS / HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 OK\r\n", 0), 0U);
    waiting.send("cd");
    EXPECT_NE(waiting.readResponse().find("\r\n\r\n4/394"), std::string::npos);
}

struct FailureCase {
    std::string request;
    std::string statusLine;
    std::string body;
};

TEST_F(HttpServerTest, ExceptionsFromHandlersAreAnsweredAndTheServerGoesOn) {
    const std::vector<FailureCase> cases = {
        {"GET /test/bad-argument HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
         "Invalid argument: Invalid UUID"},
        {"POST /test/bad-json HTTP/1.1\r\nContent-Length: 5\r\n\r\n{oops",
         "HTTP/1.1 400 Bad Request", "Malformed JSON."},
        {"GET /test/fails HTTP/1.1\r\n\r\n", "HTTP/1.1 500 Internal Server Error",
         "Internal server error."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exchange(c.request),
                  c.statusLine + "\r\n" + kCors +
                      "Content-Type: text/plain charset=UTF-8\r\nContent-Length: " +
                      std::to_string(c.body.size()) + "\r\nConnection: close\r\n\r\n" + c.body)
            << c.request;
    }
    EXPECT_EQ(exchange("GET /test/echo HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 OK", 0), 0U);
}

TEST_F(HttpServerTest, OversizedHeadersGet431) {
    RawHttpClient client(port_);
    client.send("GET /test/echo HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'h') + "\r\n\r\n");
    EXPECT_EQ(client.readResponse().rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0),
              0U);
    EXPECT_EQ(handledRequests, 0);
}

class SmallBodyLimitTest : public HttpServerTest {
  protected:
    void SetUp() override {
        HttpServerLimits limits;
        limits.bodyBytes = 1000;
        startServer(limits);
    }
};

TEST_F(SmallBodyLimitTest, OversizedBodyGets413AndTheLimitItselfPasses) {
    EXPECT_EQ(exchange("POST /test/echo HTTP/1.1\r\nContent-Length: 1001\r\n\r\n")
                  .rfind("HTTP/1.1 413 Payload Too Large\r\n", 0),
              0U);
    EXPECT_EQ(handledRequests, 0);
    EXPECT_NE(exchange("POST /test/echo HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" +
                       std::string(1000, 'x'))
                  .find("\r\n\r\n1000/120000"),
              std::string::npos);
}

}  // namespace
