// Feeds arbitrary bytes to the HTTP server as one client's connection: the bytes are written,
// the client half-closes and reads whatever the server answers until the server closes.
//
// The server runs once for the whole run, on 127.0.0.1 with a port of its own, its I/O context on
// a thread of its own, with the service's request entry: /api/version answers a small JSON
// document, other /api/ paths answer the size and byte sum of the body they read (so bodies are
// read like the device interface reads them), /api/fails throws from its handler, and everything
// else goes to the default handler (OPTIONS, 405).
//
// Checks: the server neither crashes nor stops answering; it closes the connection in time once
// the client has half-closed; every answer is a well-formed HTTP/1.1 response (a status line
// "HTTP/1.1 <3 digits> <reason>", header lines "name: value", an empty line, then as many body
// bytes as "Content-Length" says, or the rest when it gives none); and afterwards a fresh
// well-formed request on a new connection is answered 200 with the version document.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "Logger.hpp"
#include "dispatch/DefaultHttpConnectionHandler.hpp"
#include "dispatch/HttpService.hpp"
#include "dispatch/HttpServiceAsyncRequestHandler.hpp"
#include "http/HttpHeaders.hpp"
#include "http/UrlParser.hpp"
#include "server/HttpServer.hpp"

namespace {

using namespace BackendService;

const std::string kVersion = R"({"version":"fuzz"})";

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "property violated: %s\n%s\n", what, detail.c_str());
    std::abort();
}

class FuzzRequestHandler : public HttpServiceAsyncRequestHandler {
  public:
    using HttpServiceAsyncRequestHandler::HttpServiceAsyncRequestHandler;

    void handleRequest() override {
        const auto url = Common::parseUrl(request.destination);
        const std::string what = url.segments.size() > 1 ? url.segments[1] : "";
        if (what == "fails") throw std::runtime_error("handler failure");
        Common::HttpHeaders headers = Common::corsHeaders();
        if (what == "version") {
            responseBody = kVersion;
            Common::appendHeaders(headers, Common::jsonHeaders(responseBody.size()));
        } else {
            std::size_t sum = 0;
            for (const unsigned char c : requestBody) sum += c;
            responseBody = std::to_string(requestBody.size()) + "/" + std::to_string(sum);
            Common::appendHeaders(headers, Common::textHeaders(responseBody.size()));
        }
        connection->setStatus(200);
        connection->setHeaders(headers);
        writeBody();
    }
};

class FuzzConnectionHandler : public IHttpServiceConnectionHandler {
  public:
    bool canHandle(const std::string& method, const std::string& destination) override {
        return method != "OPTIONS" && destination.rfind("/api/", 0) == 0;
    }
    void handle(const HttpRequest& request, std::shared_ptr<HttpConnection> connection) override {
        std::make_shared<FuzzRequestHandler>(request, std::move(connection))->start();
    }
};

// The server of the whole run; never destroyed, as the process ends with it running.
struct Server {
    boost::asio::io_context io;
    std::shared_ptr<HttpService> service = std::make_shared<HttpService>();
    std::unique_ptr<HttpServer> server;
    std::thread ioThread;
    std::uint16_t port = 0;

    Server() {
        service->addConnectionHandler(std::make_shared<FuzzConnectionHandler>());
        service->addConnectionHandler(std::make_shared<DefaultHttpConnectionHandler>());
        HttpServerLimits limits;
        // Small enough that the limits are reached, large enough for every input.
        limits.headerBytes = 8 * 1024;
        limits.bodyBytes = 64 * 1024;
        server = std::make_unique<HttpServer>(
            io,
            [service = service](const HttpRequest& request,
                                std::shared_ptr<HttpConnection> connection) {
                (*service)(request, std::move(connection));
            },
            2, limits);
        server->listen("127.0.0.1", "0");
        port = server->localPort();
        ioThread = std::thread([this] { io.run(); });
    }
};

Server& server() {
    static Server* instance = new Server();
    return *instance;
}

// A connected client socket. The server closes first, so each exchange leaves a connection in
// TIME_WAIT for a minute; two per input would use up the ephemeral ports of one address pair
// within a minute, so the client takes its address in turn from 127.1.0.1 to 127.1.255.254.
int connectTo(std::uint16_t port) {
    static std::uint32_t next = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) fail("socket failed");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7F010001u + next++ % 0xFFFEu);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        fail("bind failed", std::strerror(errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // libFuzzer's timer may interrupt the connect, which then goes on by itself.
        int error = errno;
        if (error == EINTR) {
            pollfd done{fd, POLLOUT, 0};
            while (::poll(&done, 1, 5000) < 0 && errno == EINTR) {
            }
            socklen_t length = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        }
        if (error != 0) fail("the server no longer accepts connections", std::strerror(error));
    }
    return fd;
}

// Writes what the server takes of `bytes`; the server may close early (and the rest is lost).
// Reads while writing, so that a server answering a large pipelined input never blocks on us.
std::string exchange(const std::string& bytes) {
    const int fd = connectTo(server().port);
    std::string answer;
    std::size_t sent = 0;
    bool writing = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buffer[16 * 1024];
    for (;;) {
        if (writing && sent == bytes.size()) {
            ::shutdown(fd, SHUT_WR);
            writing = false;
        }
        pollfd events{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::close(fd);
            fail("the server did not close the connection after the client half-closed",
                 bytes.substr(0, 200));
        }
        if (::poll(&events, 1, static_cast<int>(left.count())) < 0) continue;
        if (events.revents & (POLLIN | POLLHUP | POLLERR)) {
            const auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // closed or reset
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        if (writing && (events.revents & POLLOUT)) {
            const auto n =
                ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                writing = false;  // the server closed; read what it said
            }
        }
    }
    ::close(fd);
    return answer;
}

std::size_t contentLength(const std::string& head, bool& present) {
    present = false;
    std::size_t length = 0;
    std::size_t line = head.find("\r\n") + 2;
    while (line < head.size()) {
        const std::size_t end = head.find("\r\n", line);
        const std::string header = head.substr(line, end - line);
        line = end + 2;
        if (header.empty()) break;
        const std::size_t colon = header.find(':');
        if (colon == std::string::npos || colon == 0) fail("a header line without a name", head);
        std::string name = header.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "content-length") {
            present = true;
            length = std::stoul(header.substr(colon + 1));
        }
    }
    return length;
}

// Checks every response of `answer`, in order; returns the number of responses.
int checkResponses(const std::string& answer) {
    int responses = 0;
    std::size_t at = 0;
    while (at < answer.size()) {
        ++responses;
        const std::string rest = answer.substr(at);
        const std::size_t lineEnd = rest.find("\r\n");
        const std::string line = rest.substr(0, lineEnd);
        const bool wellFormed = line.size() >= 13 && line.compare(0, 9, "HTTP/1.1 ") == 0 &&
                                std::isdigit(static_cast<unsigned char>(line[9])) &&
                                std::isdigit(static_cast<unsigned char>(line[10])) &&
                                std::isdigit(static_cast<unsigned char>(line[11])) &&
                                line[12] == ' ' && line[9] >= '1' && line[9] <= '5';
        if (lineEnd == std::string::npos || !wellFormed) fail("a malformed status line", rest);
        const std::size_t headEnd = rest.find("\r\n\r\n");
        if (headEnd == std::string::npos) fail("a response head that does not end", rest);
        bool present = false;
        const std::size_t length = contentLength(rest.substr(0, headEnd + 4), present);
        if (!present) return responses;  // the body runs to the end
        if (rest.size() < headEnd + 4 + length) fail("a body shorter than announced", rest);
        at += headEnd + 4 + length;
    }
    return responses;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Logger::setLogLevel(Logger::LogLevel::Error);
    server();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    checkResponses(exchange(bytes));

    static const std::string kProbe =
        "GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const std::string answer = exchange(kProbe);
    if (answer.rfind("HTTP/1.1 200 ", 0) != 0 || checkResponses(answer) != 1 ||
        answer.size() < kVersion.size() ||
        answer.compare(answer.size() - kVersion.size(), kVersion.size(), kVersion) != 0) {
        fail("a well-formed request afterwards is not answered", answer);
    }
    return 0;
}
