#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/HttpConnection.hpp"
#include "server/HttpRequest.hpp"
#include "server/RequestBodyLimits.hpp"

namespace boost::asio {
class io_context;
}

namespace BackendService {

class RequestOriginPolicy;

struct HttpServerLimits {
    std::size_t headerBytes = 64 * 1024;  // larger headers get 431
    // Larger bodies get 413: no request carries more than `bodyBytes`, nor more than
    // `bodyBytesFor` its method and target, which is asked once the header is in (when set), so
    // that a body over its route's limit is refused before any of it is read.
    std::uint64_t bodyBytes = kPackageBodyBytes;
    std::function<std::uint64_t(const std::string& method, const std::string& target)>
        bodyBytesFor = requestBodyLimit;
    // A connection whose request (header and body) has not arrived this long after the
    // connection or the previous answer is closed. Answers being written and event streams are
    // not limited.
    std::chrono::milliseconds requestTime{30'000};
    // Open connections beyond which new ones are answered 503 and closed; 0 derives the number
    // from the process's descriptor limit, keeping a reserve for everything else.
    std::size_t maxConnections = 0;
    // Who may send requests (403 otherwise); null: the default policy with the further origins
    // of the environment variable it names.
    std::shared_ptr<const RequestOriginPolicy> originPolicy;
};

// HTTP/1.1 server: sockets live on the given I/O context (run by the caller), the request entry
// and every request handler callback run on a pool of its own threads.
//
// Each request is handed to the entry with its own connection. The response is whatever the
// handler writes; once the handler releases the connection, the connection carries the next
// request when the answer was complete (a "Content-Length" that matches the body written, no
// "Connection: close", a keep-alive request whose body was read), and is closed otherwise.
// Exceptions that escape the entry or a callback are answered 400 or 500 and logged. Requests
// that the origin policy refuses are answered 403 before any handler sees them.
//
// The I/O context must no longer be running when the server is destroyed.
class HttpServer {
  public:
    using RequestEntry = std::function<void(const HttpRequest&, std::shared_ptr<HttpConnection>)>;

    using Limits = HttpServerLimits;

    HttpServer(boost::asio::io_context& io, RequestEntry entry, std::size_t poolThreads = 4,
               Limits limits = Limits{});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and starts accepting; throws std::runtime_error "Error listening on provided port.".
    void listen(const std::string& address, const std::string& port);
    // The port actually bound (useful after listening on port "0").
    std::uint16_t localPort() const;
    // Stops accepting and stops the I/O context; callable from any thread.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace BackendService
