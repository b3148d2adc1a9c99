/*
 * Starts a real HttpServer on a loopback port for each test and compares its answers with the
 * expected text, often byte for byte, over raw sockets. The fixture wires the server to an
 * HttpService with two connection handlers: one for paths under /test/, whose second path segment
 * picks the behaviour to provoke, and the default one for the rest. Server callbacks run on
 * threads other than the test's, so what both sides touch is atomic or guarded by a mutex. Derived
 * fixtures start the server with their own limits instead of the default ones. Handlers and
 * threads that outlast a request are parked in globals, which TearDown empties in a fixed order
 * before the I/O context is destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "RawHttpClient.hpp"
#include "dispatch/DefaultHttpConnectionHandler.hpp"
#include "dispatch/HttpService.hpp"
#include "dispatch/HttpServiceAsyncRequestHandler.hpp"
#include "http/HttpHeaders.hpp"
#include "http/UrlParser.hpp"
#include "server/HttpServer.hpp"
#include "server/RequestOriginPolicy.hpp"

using namespace BackendService;

namespace {

// Each header line brings its own CRLF but there is no blank line at the end, so the text fits
// between a status line and further headers. Expected answers are compared whole, so the order of
// these lines counts too.
const std::string kCors =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: OPTIONS,PUT,GET,POST,DELETE\r\n"
    "Access-Control-Allow-Headers: Origin, X-Requested-With, Content-Type, Accept, Key, "
    "X-Zelto-Event-Connection-ID\r\n"
    "Access-Control-Expose-Headers: *\r\n";

// Unlike the other refusals in these tests, this answer carries no CORS headers. The 24 is the
// length of the body text and has to change with it.
const std::string k405 =
    "HTTP/1.1 405 Method Not Allowed\r\n"
    "Content-Type: text/plain charset=UTF-8\r\n"
    "Content-Length: 24\r\n"
    "Connection: close\r\n"
    "\r\n"
    "Unable to serve request.";

// Incremented on the server's side and read by the test thread, hence atomic. startServer sets it
// back to 0, so a test that starts a second server counts from zero again.
std::atomic<int> handledRequests{0};

// Handlers of "hold" streams, kept until the test ends.
std::mutex heldMutex;
// Owning the handler here also keeps the connection it refers to, which is what makes a "hold"
// stream stay open after handleRequest has returned.
std::vector<std::shared_ptr<HttpServiceAsyncRequestHandler>> held;

// How long "slow" takes to answer and "stream" waits between its parts: longer than the
// request time the tests of that limit give the server.
constexpr auto kSlowAnswer = std::chrono::milliseconds(700);

// Threads of "big-elsewhere" answers, joined when the test ends.
std::mutex elsewhereMutex;
// A std::thread that is destroyed while still joinable terminates the process, so these have to be
// joined before the vector is cleared.
std::vector<std::thread> elsewhere;

// Serves /test/... : "echo" answers the size of the body it read, "big" answers 10000 bytes,
// "big-elsewhere" the same from a thread of its own (as requests that wait are answered),
// "bad-argument", "bad-json" and "fails" throw from the handler, "slow" answers like "echo"
// after kSlowAnswer, "stream" sends its head and a first part, then after kSlowAnswer a second
// part and ends the connection (no "Content-Length").
class TestRequestHandler : public HttpServiceAsyncRequestHandler {
  public:
    using HttpServiceAsyncRequestHandler::HttpServiceAsyncRequestHandler;

    // Only the second path segment selects the behaviour, so /test/echo/small is served as "echo"
    // just like /test/echo. Names without a branch of their own, and a missing segment, also end
    // in the echo answer at the bottom.
    void handleRequest() override {
        // Counted before any branch, so requests whose handler throws are included. A count of 0
        // therefore means that the server refused the request before it got here.
        ++handledRequests;
        const auto url = Common::parseUrl(request.destination);
        const std::string what = url.segments.size() > 1 ? url.segments[1] : "";
        // Blocks the calling thread and then falls through to the echo answer, so a slow request
        // differs from an echo only in its delay.
        if (what == "slow") std::this_thread::sleep_for(kSlowAnswer);
        if (what == "stream") {
            Common::HttpHeaders headers = Common::corsHeaders();
            headers.emplace_back("Content-Type", "text/event-stream");
            connection->setStatus(200);
            connection->setHeaders(headers);
            // No length is announced, so the client can recognise the end of this answer only by
            // the connection closing. Nothing stores the handler in this branch, unlike in "hold",
            // so it does not outlive its work.
            connection->write(std::string("first\n"));
            std::this_thread::sleep_for(kSlowAnswer);
            connection->write(std::string("second\n"));
            return;
        }
        if (what == "hold") {
            // An event stream that has nothing more to send: it keeps its connection until the
            // test lets go of it.
            Common::HttpHeaders headers = Common::corsHeaders();
            headers.emplace_back("Content-Type", "text/event-stream");
            connection->setStatus(200);
            connection->setHeaders(headers);
            // Recorded before the first bytes go out: a client that has read them may count
            // the held streams at once.
            {
                std::lock_guard lock(heldMutex);
                // The handler was created as a temporary shared_ptr in
                // TestConnectionHandler::handle, so this copy is what keeps it alive once the
                // request has been dispatched.
                held.push_back(shared_from_this());
            }
            connection->write(std::string("first\n"));
            return;
        }
        if (what == "big-elsewhere") {
            // Several requests may be dispatched at the same time, and TearDown walks the same
            // vector, so adding a thread needs the lock. The new thread itself does not take this
            // mutex, which lets TearDown join it while holding the lock.
            std::lock_guard lock(elsewhereMutex);
            // The lambda owns a shared_ptr to the handler, because handleRequest returns at once
            // and the answer is produced later. shared_from_this yields the base type, so the cast
            // is needed to reach the private answerBig.
            elsewhere.emplace_back([self = std::static_pointer_cast<TestRequestHandler>(
                                        shared_from_this())] { self->answerBig(); });
            return;
        }
        if (what == "bad-argument") throw std::invalid_argument("Invalid UUID");
        // Parsing throws for a malformed body. A well-formed one would be replaced by its compact
        // form and echoed, so the reported size could differ from the size sent.
        if (what == "bad-json") requestBody = nlohmann::json::parse(requestBody).dump();
        if (what == "fails") throw std::runtime_error("out of luck");
        if (what == "big") {
            answerBig();
            return;
        }
        // The byte sum reveals lost or altered bytes that the size alone would not. For "ab" it is
        // 97 + 98 = 195, giving "2/195", and an empty body gives "0/0". Reading the characters as
        // unsigned keeps bytes above 127 from being subtracted.
        std::size_t sum = 0;
        for (unsigned char c : requestBody) sum += c;
        answer(std::to_string(requestBody.size()) + "/" + std::to_string(sum));
    }

  private:
    // The repeating alphabet lets the client compute the byte expected at each position: byte 27
    // is 'b', as 27 % 26 = 1. Blocks that arrive in the wrong order or get lost shift the pattern.
    // This runs either on the server's thread or on one from elsewhere.
    void answerBig() {
        std::string body;
        for (int i = 0; i < 10000; ++i) body += static_cast<char>('a' + i % 26);
        answer(body);
    }

    // The body is copied into the member first because writeBody sends from there and may still be
    // at work after this function has returned. Status and headers have to be set before the first
    // body byte, and the length is taken from the stored body so that both agree.
    void answer(const std::string& body) {
        responseBody = body;
        Common::HttpHeaders headers = Common::corsHeaders();
        Common::appendHeaders(headers, Common::textHeaders(responseBody.size()));
        connection->setStatus(200);
        connection->setHeaders(headers);
        writeBody();
    }
};

class TestConnectionHandler : public IHttpServiceConnectionHandler {
  public:
    // rfind with start position 0 can match only at the beginning, so this is a prefix test.
    // OPTIONS is left to the default handler even for paths under /test/, which is why such
    // requests do not show up in handledRequests. The path /test without a trailing slash is not
    // claimed either.
    bool canHandle(const std::string& method, const std::string& destination) override {
        return method != "OPTIONS" && destination.rfind("/test/", 0) == 0;
    }
    void handle(const HttpRequest& request, std::shared_ptr<HttpConnection> connection) override {
        // The handler has to be owned by a shared_ptr before it starts, since handleRequest calls
        // shared_from_this. The temporary is gone after this line, so work that continues later
        // must hold a reference of its own.
        std::make_shared<TestRequestHandler>(request, std::move(connection))->start();
    }
};

// Members are used from the test thread and, through the stop action and the I/O thread, from the
// server's side. A test may take the server down itself, as TearDown copes with parts that are
// already gone.
class HttpServerTest : public ::testing::Test {
  protected:
    // Derived fixtures override this without calling it, so that a single server is started, with
    // their limits.
    void SetUp() override { startServer(HttpServerLimits{}); }

    // The order matters: the handlers are registered before the server listens, the port can be
    // asked for only once it is bound, and the I/O thread starts last because io_context::run
    // returns as soon as there is no work.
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
        // Runs on the server's side when GET /stop is served. It reaches server_ through the
        // fixture, so the fixture must outlive the I/O thread, which TearDown ensures by joining
        // it.
        service_->setStopAction([this] {
            ++stops_;
            server_->stop();
        });
        service_->addConnectionHandler(std::make_shared<TestConnectionHandler>());
        service_->addConnectionHandler(std::make_shared<DefaultHttpConnectionHandler>());
        // Port "0" lets the system pick a free port, so test processes running in parallel do not
        // collide. The clients get the chosen number from port_.
        server_->listen("127.0.0.1", "0");
        port_ = server_->localPort();
        ioThread_ = std::thread([this] { io_->run(); });
    }

    // Works on a server that is partly or wholly gone, because a test may have joined the thread,
    // reset the server or called this function itself. What matters is the order: threads that
    // write answers, then the server and its I/O thread, then the held handlers.
    void TearDown() override {
        {
            std::lock_guard lock(elsewhereMutex);
            // Joined while the server still runs, so the answers being written from these threads
            // still have a server to go through.
            for (auto& thread : elsewhere) thread.join();
            elsewhere.clear();
        }
        if (server_) server_->stop();
        if (ioThread_.joinable()) ioThread_.join();
        server_.reset();
        std::lock_guard lock(heldMutex);
        // The vector is global and would outlive the fixture, so connections left in it could
        // outlast the I/O context that their sockets belong to. It is emptied here, while io_
        // still exists.
        held.clear();
    }

    // Opens a new connection for each call and closes it on return. Tests that examine keep-alive
    // or the closing of a connection need a RawHttpClient of their own.
    std::string exchange(const std::string& request) {
        RawHttpClient client(port_);
        client.send(request);
        return client.readResponse();
    }

    // Held by pointer so that a test can destroy or replace it. It is declared before server_, and
    // members are destroyed in reverse order, so the context outlives the server that refers to
    // it.
    std::unique_ptr<boost::asio::io_context> io_ = std::make_unique<boost::asio::io_context>();
    std::shared_ptr<HttpService> service_;
    std::unique_ptr<HttpServer> server_;
    std::thread ioThread_;
    std::uint16_t port_ = 0;
    std::atomic<int> stops_{0};
};

// The path is neither under /test/ nor served elsewhere here: the answer depends on the method
// alone. It has no "Connection: close", unlike the 405 answer.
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

// A trailing slash, a query or another method turns the request into an unknown one, answered with
// 405 and not counted as a stop.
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
    // Read after the join, so the stop action has finished by now.
    EXPECT_EQ(stops_, 1);
    server_.reset();
    // Destroying the context also destroys the callbacks still queued in it, together with the
    // connections they own. Only then is the client's socket sure to see its end. TearDown later
    // finds a null server_ and a thread that is no longer joinable.
    io_.reset();
    EXPECT_EQ(client.readResponse(), "");
}

TEST_F(HttpServerTest, LargeBodyIsReadCompletelyAndHandledOnce) {
    std::string body;
    std::size_t sum = 0;
    // Ten digits add up to 48 + ... + 57 = 525, and there are 1000 such groups, so the expected
    // answer is "10000/525000" with a Content-Length of 12.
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
    // The four pieces of 3000, 3000, 3000 and 1000 bytes must lead to one call of the handler, not
    // to one for each piece.
    EXPECT_EQ(handledRequests, 1);
}

// Written block after block, each once the previous one is reported written; also by a handler
// on a thread that is not the server's, whose blocks must not overtake each other.
TEST_F(HttpServerTest, LargeResponseArrivesWhole) {
    for (const std::string path : {"/test/big", "/test/big-elsewhere"}) {
        // Blocks overtaking each other would depend on timing, so one good answer proves little
        // and the exchange is repeated.
        for (int attempt = 0; attempt < 20; ++attempt) {
            const auto response = exchange("GET " + path + " HTTP/1.1\r\n\r\n");
            const auto bodyStart = response.find("\r\n\r\n") + 4;
            // ASSERT rather than EXPECT: a shorter answer has to end the test here, because the
            // loop below indexes all 10000 bytes.
            ASSERT_EQ(response.size() - bodyStart, 10000U) << path;
            for (std::size_t i = 0; i < 10000; ++i) {
                ASSERT_EQ(response[bodyStart + i], static_cast<char>('a' + i % 26))
                    << path << " attempt " << attempt << " byte " << i;
            }
        }
    }
}

// Without a Content-Length the server must take the body as empty instead of waiting for bytes
// that will not come.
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
    // Both requests were sent in one go, so the bytes after the first one must be kept and parsed
    // as the next request. The client likewise has to split the two answers by their lengths.
    EXPECT_NE(client.readResponse().find("\r\n\r\n0/0"), std::string::npos);
    EXPECT_EQ(client.readResponse().rfind("HTTP/1.1 200 OK\r\n", 0), 0U);
    // Four requests were answered, but the OPTIONS one went to the default handler and is not
    // counted.
    EXPECT_EQ(handledRequests, 3);
}

// The client half-closes after reading a kept-alive answer: no next request can come, so the
// server closes at once instead of waiting for the request time (30 s here, longer than the
// client waits).
TEST_F(HttpServerTest, AKeptAliveConnectionClosesWhenTheClientHalfClosesAfterTheAnswer) {
    for (const std::string request :
         {"GET /test/echo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
          "PUT /test/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\nab"}) {
        RawHttpClient client(port_);
        client.send(request);
        EXPECT_EQ(client.readResponse().rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << request;
        // Ends only the sending direction; the client can still read, which is how it notices the
        // server's close.
        client.halfClose();
        EXPECT_TRUE(client.closedByServer()) << request;
    }
}

// Streams whose clients went away give their sockets back although their handlers, having
// nothing to send, still hold the connections.
TEST_F(HttpServerTest, StreamsOfClientsThatWentAwayReleaseTheirSockets) {
    // Counts the entries of the process's descriptor directory, so the test depends on Linux. The
    // iteration itself opens a descriptor, but it does so in each call alike and cancels out in
    // the comparisons.
    const auto openDescriptors = [] {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator("/proc/self/fd")) {
            ++count;
        }
        return count;
    };
    const std::size_t before = openDescriptors();
    constexpr std::size_t kStreams = 20;
    {
        std::vector<std::unique_ptr<RawHttpClient>> clients;
        for (std::size_t i = 0; i < kStreams; ++i) {
            clients.push_back(std::make_unique<RawHttpClient>(port_));
            clients.back()->send("GET /test/hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            EXPECT_NE(clients.back()->readUntil("first\n").find("first\n"), std::string::npos);
        }
        // Client and server live in the same process, so each stream takes two sockets: 20 streams
        // add at least 40 descriptors.
        EXPECT_GE(openDescriptors(), before + 2 * kStreams);
    }
    {
        std::lock_guard lock(heldMutex);
        // Shows that the handlers still exist after their clients have gone. Without this, the
        // sockets might have been released merely because the handlers were destroyed.
        EXPECT_EQ(held.size(), kStreams);
    }
    // The server learns of each close a moment after the client made it.
    std::size_t after = openDescriptors();
    // Polls for up to 500 times 10 ms, about 5 seconds, and stops as soon as the count is back at
    // its starting value, so the usual run is short.
    for (int attempt = 0; attempt < 500 && after > before; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        after = openDescriptors();
    }
    EXPECT_LE(after, before);
}

// HTTP/1.1 keeps connections open by default, so the close observed here has to come from the
// request's own header.
TEST_F(HttpServerTest, ConnectionCloseRequestEndsTheConnection) {
    RawHttpClient client(port_);
    client.send("GET /test/echo HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_NE(client.readResponse().find("0/0"), std::string::npos);
    EXPECT_TRUE(client.closedByServer());
}

TEST_F(HttpServerTest, MalformedRequestGets400WhileOthersAreServed) {
    RawHttpClient waiting(port_);
    // Announces 4 bytes but sends 2, so this connection stays in the middle of its body while the
    // others are dealt with.
    waiting.send("POST /test/echo HTTP/1.1\r\nContent-Length: 4\r\n\r\nab");

    RawHttpClient bad(port_);
    bad.send("THIS IS NOT HTTP\r\n\r\n");
    const auto answer = bad.readResponse();
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0U) << answer;
    EXPECT_TRUE(bad.closedByServer());

    EXPECT_EQ(exchange("OPTIONS / HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 OK\r\n", 0), 0U);
    waiting.send("cd");
    // The two halves join to "abcd": 97 + 98 + 99 + 100 = 394. The malformed request on the other
    // connection has left this one's state untouched.
    EXPECT_NE(waiting.readResponse().find("\r\n\r\n4/394"), std::string::npos);
}

// The status line comes without its CRLF and the body without its length; the test adds both when
// it builds the expected answer.
struct FailureCase {
    std::string request;
    std::string statusLine;
    std::string body;
};

// The text of an invalid_argument reaches the client, while that of the runtime_error, "out of
// luck", is replaced by a general message. A JSON parse error gets a fixed text as well.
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
    // A new connection is needed here, as the error answers announced "Connection: close". It
    // shows that the exceptions ended neither the I/O thread nor the server.
    EXPECT_EQ(exchange("GET /test/echo HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 OK", 0), 0U);
}

// The single header of 70 * 1024 = 71680 bytes exceeds what the default limits accept, and the
// request is refused before a handler is called.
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
    // Only the header is sent: the announced length alone must bring the refusal, otherwise the
    // server would wait for the body.
    EXPECT_EQ(exchange("POST /test/echo HTTP/1.1\r\nContent-Length: 1001\r\n\r\n")
                  .rfind("HTTP/1.1 413 Payload Too Large\r\n", 0),
              0U);
    EXPECT_EQ(handledRequests, 0);
    // The limit is inclusive. A thousand 'x' of value 120 add up to 120000, so the whole body has
    // reached the handler.
    EXPECT_NE(exchange("POST /test/echo HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" +
                       std::string(1000, 'x'))
                  .find("\r\n\r\n1000/120000"),
              std::string::npos);
}

// A server whose requests to /test/echo/small, and PUT requests, may carry 100 body bytes; the
// others 5000 by their route but 1000 at most.
class RouteBodyLimitTest : public HttpServerTest {
  protected:
    void SetUp() override {
        HttpServerLimits limits;
        limits.bodyBytes = 1000;
        // The route's limit can lower the general one but not raise it: 5000 is returned for most
        // requests here, yet bodyBytes still holds them to 1000. The || binds tighter than the ?:,
        // so either condition leads to 100.
        limits.bodyBytesFor = [](const std::string& method,
                                 const std::string& target) -> std::uint64_t {
            return method == "PUT" || target.rfind("/test/echo/small", 0) == 0 ? 100 : 5000;
        };
        startServer(limits);
    }
};

TEST_F(RouteBodyLimitTest, EachRequestIsHeldToTheLimitOfItsRouteBeforeItsBodyIsRead) {
    struct Case {
        std::string method;
        std::string target;
        std::size_t length;
        bool taken;
    };
    // The lengths sit on both sides of each boundary: 100 and 101 for the small route, 1000 and
    // 1001 where the general limit applies. PUT to /test/echo is refused at 101 because of its
    // method, although POST to the same path may carry 1000.
    const std::vector<Case> cases{
        {"POST", "/test/echo/small", 100, true}, {"POST", "/test/echo/small", 101, false},
        {"PUT", "/test/echo", 101, false},       {"POST", "/test/echo", 1000, true},
        {"POST", "/test/echo", 1001, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target + " " + std::to_string(c.length));
        // The counter runs on across the cases, so each one compares with the value from before
        // its own request.
        const int handledBefore = handledRequests;
        RawHttpClient client(port_);
        const std::string head = c.method + " " + c.target +
                                 " HTTP/1.1\r\nContent-Length: " + std::to_string(c.length) +
                                 "\r\n\r\n";
        if (c.taken) {
            client.send(head + std::string(c.length, 'x'));
            // Only the size is checked, up to the slash; the byte sum after it is left open.
            EXPECT_NE(client.readResponse().find("\r\n\r\n" + std::to_string(c.length) + "/"),
                      std::string::npos);
            EXPECT_EQ(handledRequests, handledBefore + 1);
        } else {
            // The answer comes without the body being sent.
            client.send(head);
            EXPECT_EQ(client.readResponse(),
                      "HTTP/1.1 413 Payload Too Large\r\n" + kCors +
                          "Content-Type: text/plain charset=UTF-8\r\nContent-Length: 23\r\n"
                          "Connection: close\r\n\r\nRequest body too large.");
            EXPECT_EQ(handledRequests, handledBefore);
        }
    }
}

// Combines with kCors at start-up. Within one source file such constants are initialised in the
// order of their definition, so this has to stay below kCors.
const std::string kEchoOfNothing =
    "HTTP/1.1 200 OK\r\n" + kCors +
    "Content-Type: text/plain charset=UTF-8\r\nContent-Length: 3\r\n\r\n0/0";

// A server that gives each request 300 ms to arrive.
class RequestTimeTest : public HttpServerTest {
  protected:
    void SetUp() override {
        HttpServerLimits limits;
        // Must stay well below kSlowAnswer: the tests of long answers need 300 ms to run out
        // during the 700 ms a handler waits.
        limits.requestTime = std::chrono::milliseconds(300);
        startServer(limits);
    }
};

TEST_F(RequestTimeTest, ConnectionsWhoseRequestDoesNotArriveInTimeAreClosed) {
    const std::vector<std::string> partialRequests{
        "",                                            // nothing at all
        "GET /test/echo HTTP/1.1\r\nHost: 127.0.0.1",  // half a header
        "POST /test/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n\r\n",  // no body
        "POST /test/echo HTTP/1.1\r\nContent-Length: 4\r\n\r\nab",  // half the body
    };
    for (const auto& partial : partialRequests) {
        RawHttpClient client(port_);
        if (!partial.empty()) client.send(partial);
        // An empty result means that the connection ended without a single byte of answer; a late
        // request is dropped without an error status.
        EXPECT_EQ(client.readResponse(), "") << partial;
        EXPECT_TRUE(client.closedByServer()) << partial;
    }
    EXPECT_EQ(handledRequests, 0);
}

TEST_F(RequestTimeTest, AnIdleKeptAliveConnectionIsClosedAfterServingItsRequests) {
    RawHttpClient client(port_);
    client.send("GET /test/echo HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.readResponse(), kEchoOfNothing);
    // The next request on the same connection has its own time.
    client.send("GET /test/echo HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.readResponse(), kEchoOfNothing);
    // Nothing was sent before this read, so it waits until the idle time is over and the server
    // closes without an answer.
    EXPECT_EQ(client.readResponse(), "");
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(handledRequests, 2);
}

// The time limit covers the arrival of a request, not its handling. The second round checks that
// this also holds once the connection has been kept alive.
TEST_F(RequestTimeTest, RequestsThatArrivedAreAnsweredHoweverLongTheAnswerTakes) {
    // Each takes longer than the request time to answer, once the request is complete.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"GET /test/slow HTTP/1.1\r\n\r\n", "0/0"},
        {"POST /test/slow HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", "2/195"},
    };
    for (const auto& [request, body] : cases) {
        RawHttpClient client(port_);
        client.send(request);
        // Twice on the same connection: the second request's answer is just as slow.
        for (int round = 0; round < 2; ++round) {
            const auto answer = client.readResponse();
            EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\n" + kCors +
                                  "Content-Type: text/plain charset=UTF-8\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body)
                << request << " round " << round;
            // Only the first round sends again, so each connection carries two requests and the
            // total below is 2 * 2 = 4.
            if (round == 0) client.send(request);
        }
    }
    EXPECT_EQ(handledRequests, 4);
}

// The head has no Content-Length, so the client reads the first part up to a known text and the
// rest up to the close. Reading "second" shows that the 300 ms limit did not end the stream during
// its 700 ms pause.
TEST_F(RequestTimeTest, AStreamedAnswerIsNotCutOff) {
    RawHttpClient client(port_);
    client.send("GET /test/stream HTTP/1.1\r\n\r\n");
    const std::string head =
        "HTTP/1.1 200 OK\r\n" + kCors + "Content-Type: text/event-stream\r\n\r\n";
    EXPECT_EQ(client.readUntil("first\n"), head + "first\n");
    // The second part comes after more than the request time; the stream then ends.
    EXPECT_EQ(client.readResponse(), "second\n");
    EXPECT_TRUE(client.closedByServer());
}

// A server that keeps three connections at most.
class ConnectionCapTest : public HttpServerTest {
  protected:
    void SetUp() override {
        HttpServerLimits limits;
        limits.maxConnections = 3;
        startServer(limits);
    }
};

const std::string k503 = "HTTP/1.1 503 Service Unavailable\r\n" + kCors +
                         "Content-Type: text/plain charset=UTF-8\r\n"
                         "Content-Length: 21\r\n"
                         "Connection: close\r\n"
                         "\r\n"
                         "Too many connections.";

TEST_F(ConnectionCapTest, ConnectionsBeyondTheCapGet503UntilOneCloses) {
    std::vector<std::unique_ptr<RawHttpClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawHttpClient>(port_));
        held.back()->send("GET /test/echo HTTP/1.1\r\n\r\n");
        // Waiting for the answer makes sure that the server has taken this connection in before
        // the next one is opened. Otherwise the cap might strike a different client than the test
        // expects. The list named held here is local and contains clients, not the global
        // handlers.
        ASSERT_EQ(held.back()->readResponse(), kEchoOfNothing) << i;
    }
    for (int extra = 0; extra < 2; ++extra) {
        RawHttpClient refused(port_);
        refused.send("GET /test/echo HTTP/1.1\r\n\r\n");
        EXPECT_EQ(refused.readResponse(), k503) << extra;
        EXPECT_TRUE(refused.closedByServer()) << extra;
    }
    // The refused connections did send complete requests, but these never reached a handler, so
    // only the first three count.
    EXPECT_EQ(handledRequests, 3);

    // The held connections are still served.
    held[1]->send("GET /test/echo HTTP/1.1\r\n\r\n");
    EXPECT_EQ(held[1]->readResponse(), kEchoOfNothing);

    // Once one of them is gone, a new connection is served; the server learns of the close
    // a moment after the client made it.
    held.pop_back();
    std::string answer;
    // Tries for up to 250 times 20 ms, about 5 seconds. Each client is destroyed at the end of its
    // round, so the attempts do not use up the freed place themselves. An answer other than the
    // 503 ends the loop and is judged below.
    for (int attempt = 0; attempt < 250; ++attempt) {
        RawHttpClient client(port_);
        client.send("GET /test/echo HTTP/1.1\r\n\r\n");
        answer = client.readResponse();
        if (answer != k503) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(answer, kEchoOfNothing);
}

// A server whose policy knows 192.0.2.7 as an address of this host.
class OriginPolicyTest : public HttpServerTest {
  protected:
    void SetUp() override {
        HttpServerLimits limits;
        // The addresses come from a function given by the test, so the outcome does not depend on
        // the network interfaces of the machine it runs on.
        limits.originPolicy = std::make_shared<RequestOriginPolicy>(
            std::vector<std::string>{}, [] { return std::vector<std::string>{"192.0.2.7"}; });
        startServer(limits);
    }
};

const std::string k403 = "HTTP/1.1 403 Forbidden\r\n" + kCors +
                         "Content-Type: text/plain charset=UTF-8\r\n"
                         "Content-Length: 40\r\n"
                         "Connection: close\r\n"
                         "\r\n"
                         "Request from a foreign web page refused.";

struct OriginRequestCase {
    std::string request;
    std::string answer;
};

// A foreign Origin is refused for OPTIONS too, so a preflight gets no permission. The Host header
// is checked as well, because with DNS rebinding a page's own name resolves to this server and the
// browser sees no foreign origin; the name in Host is then what gives it away.
TEST_F(OriginPolicyTest, ForeignPagesAndRebindingNamesGet403BeforeAnyHandler) {
    const std::string optionsAnswer = "HTTP/1.1 200 OK\r\n" + kCors + "Content-Length: 0\r\n\r\n";
    const std::vector<OriginRequestCase> refused{
        {"GET /test/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n\r\n", k403},
        {"POST /test/echo HTTP/1.1\r\nOrigin: https://evil.example:443\r\nContent-Length: "
         "2\r\n\r\nab",
         k403},
        {"OPTIONS /api/v1/devices HTTP/1.1\r\nOrigin: http://evil.example\r\n"
         "Access-Control-Request-Method: PUT\r\n\r\n",
         k403},
        {"GET /test/echo HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\n\r\n", k403},
        {"GET /test/echo HTTP/1.1\r\nHost: evil.example:8080\r\n\r\n", k403},
        {"GET /test/echo HTTP/1.1\r\nOrigin: http://192.0.2.8\r\n\r\n", k403},
    };
    for (const auto& c : refused) {
        RawHttpClient client(port_);
        client.send(c.request);
        EXPECT_EQ(client.readResponse(), c.answer) << c.request;
        EXPECT_TRUE(client.closedByServer()) << c.request;
    }
    EXPECT_EQ(handledRequests, 0);

    // Allowed requests get exactly the answer of a request without these headers.
    const std::vector<OriginRequestCase> allowed{
        {"GET /test/echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", kEchoOfNothing},
        {"GET /test/echo HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", kEchoOfNothing},
        {"GET /test/echo HTTP/1.1\r\nHost: 192.0.2.200\r\n\r\n", kEchoOfNothing},
        {"GET /test/echo HTTP/1.1\r\nHost: localhost:8080\r\nOrigin: "
         "http://localhost:3000\r\nSec-Fetch-Site: same-site\r\n\r\n",
         kEchoOfNothing},
        {"GET /test/echo HTTP/1.1\r\nOrigin: http://192.0.2.7:8080\r\n\r\n", kEchoOfNothing},
        {"GET /test/echo HTTP/1.1\r\nOrigin: null\r\n\r\n", kEchoOfNothing},
        {"OPTIONS /api/v1/devices HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: "
         "http://127.0.0.1:8080\r\nAccess-Control-Request-Method: PUT\r\n\r\n",
         optionsAnswer},
    };
    for (const auto& c : allowed) {
        EXPECT_EQ(exchange(c.request), c.answer) << c.request;
    }
    // Seven requests were allowed, but the OPTIONS one is answered by the default handler and does
    // not count.
    EXPECT_EQ(handledRequests, 6);
}

TEST_F(HttpServerTest, TheDefaultPolicyAllowsTheOriginsOfTheEnvironment) {
    // A server of its own, created while the variable is set.
    TearDown();
    // An io_context whose run has returned does not run again without a restart, so the second
    // server gets a fresh one. The old server was reset in TearDown and no longer refers to the
    // context replaced here.
    io_ = std::make_unique<boost::asio::io_context>();
    ::setenv(RequestOriginPolicy::kAllowedOriginsVariable, "http://ui.example:8080, tools.lan", 1);
    startServer(HttpServerLimits{});
    ::unsetenv(RequestOriginPolicy::kAllowedOriginsVariable);

    // An entry with scheme and port matches just that origin, so port 9090 is refused. The bare
    // name tools.lan matches in Host and in Origin, with a port or without, and the space after
    // the comma in the list does no harm.
    const std::vector<std::pair<std::string, bool>> cases{
        {"Origin: http://ui.example:8080", true}, {"Origin: http://ui.example:9090", false},
        {"Host: tools.lan:8080", true},           {"Origin: http://tools.lan", true},
        {"Origin: http://evil.example", false},
    };
    // These exchanges run after the variable has been removed again, so the policy must work from
    // the value it read when the server was created.
    for (const auto& [header, allowed] : cases) {
        EXPECT_EQ(exchange("GET /test/echo HTTP/1.1\r\n" + header + "\r\n\r\n"),
                  allowed ? kEchoOfNothing : k403)
            << header;
    }
}

TEST_F(HttpServerTest, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
    RawHttpClient client(port_);
    client.send(
        "POST /test/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n"
        "Expect: 100-continue\r\n\r\n");
    // The interim answer is exactly 25 bytes long. Reading that many and no more keeps it apart
    // from the final answer, and the body is sent only after it has arrived.
    EXPECT_EQ(client.readBytes(25), "HTTP/1.1 100 Continue\r\n\r\n");
    client.send("ab");
    EXPECT_EQ(client.readResponse(), "HTTP/1.1 200 OK\r\n" + kCors +
                                         "Content-Type: text/plain charset=UTF-8\r\n"
                                         "Content-Length: 5\r\n\r\n2/195");
    // The next request on the connection, without the expectation, gets no interim answer.
    client.send("POST /test/echo HTTP/1.1\r\nContent-Length: 2\r\n\r\nab");
    // The status line with its CRLF is 17 bytes. An interim answer would come first and begin with
    // "HTTP/1.1 100", so these bytes are enough to rule it out.
    EXPECT_EQ(client.readBytes(17), "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(handledRequests, 2);
}

// Neither request sends its body. The first fails the origin check, the second announces 300000000
// bytes, more than the default body limit, so the server can decide on both from the header alone.
TEST_F(HttpServerTest, ARequestThatIsNotServedGetsNoContinue) {
    // Refused before its body is asked for: the final answer comes first.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"POST /test/echo HTTP/1.1\r\nOrigin: http://evil.example\r\nContent-Length: 2\r\n"
         "Expect: 100-continue\r\n\r\n",
         "HTTP/1.1 403 Forbidden\r\n"},
        {"POST /test/echo HTTP/1.1\r\nContent-Length: 300000000\r\n"
         "Expect: 100-continue\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large\r\n"},
    };
    for (const auto& [request, statusLine] : cases) {
        RawHttpClient client(port_);
        client.send(request);
        EXPECT_EQ(client.readResponse().rfind(statusLine, 0), 0U) << request;
    }
    EXPECT_EQ(handledRequests, 0);
}

}  // namespace
