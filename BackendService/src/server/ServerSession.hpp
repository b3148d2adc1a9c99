#pragma once

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/RequestErrors.hpp"
#include "server/HttpConnection.hpp"
#include "server/ServerShared.hpp"

namespace BackendService {

class ServerConnection;

// One accepted socket, serving its requests one after the other. Everything that touches the
// socket and the response state runs on the session's strand; handler callbacks are posted to
// the pool.
//
// Its work is in three files: ServerSession.cpp hands the calls of the request handler's
// connection over to the strand and ends requests and the connection,
// ServerSessionRequest.cpp reads requests, ServerSessionResponse.cpp writes the answers.
class ServerSession : public std::enable_shared_from_this<ServerSession> {
  public:
    ServerSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServerShared> shared);
    ~ServerSession();
    ServerSession(const ServerSession&) = delete;
    ServerSession& operator=(const ServerSession&) = delete;

    void start();
    // The server is gone and its I/O no longer runs: drop queued writes, whose callbacks hold
    // request handlers that in turn hold this session.
    void abandon();

    // Calls from the connection held by the request handler (any thread).
    void setStatus(int status);
    void setHeaders(Common::HttpHeaders headers);
    void write(std::string bytes, HttpConnection::WriteCallback done);
    void read(HttpConnection::ReadCallback callback);
    void close();
    void onClose(std::function<void()> callback);
    void release();
    // An exception escaped the request handler: answer it when nothing was sent yet.
    void fail(ErrorAnswer answer);

  private:
    using error_code = boost::system::error_code;

    static constexpr std::size_t kReadBlockSize = 16 * 1024;
    static constexpr std::size_t kDrainLimit = 1024 * 1024;
    static constexpr auto kDrainTime = std::chrono::seconds(2);
    // A write is reported done as soon as it is queued while no more than this many bytes wait
    // to be sent; beyond it the report waits until the socket took the bytes. This keeps a
    // handler that writes block after block on its own thread instead of waiting for the I/O
    // thread after every block, and still bounds what a slow reader can make the connection
    // hold.
    static constexpr std::size_t kUnsentBytesLimit = 256 * 1024;
    // At most this many queued writes leave in one gathered write.
    static constexpr std::size_t kWritesPerSend = 64;
    // What the read that watches a connection during its answer takes at most.
    static constexpr std::size_t kWatchBlockSize = 4096;

    struct PendingWrite {
        std::string bytes;
        HttpConnection::WriteCallback done;
        bool isBody = false;
    };

    // ---- Hand-over to the strand and the pool (ServerSession.cpp) ----

    // Queues `f` for the strand. Calls made while a run of the queue is pending join that run,
    // so that a handler's status, headers, body blocks and release cost one hand-over to the
    // I/O thread and can leave in one gathered write.
    template <typename F>
    void onStrand(F&& f) {
        if (shared_->stopped) return;
        bool schedule = false;
        {
            std::lock_guard lock(inboxMutex_);
            inbox_.emplace_back(std::forward<F>(f));
            schedule = !inboxScheduled_;
            inboxScheduled_ = true;
        }
        if (schedule) {
            boost::asio::post(strand_, [self = shared_from_this()] { self->runInbox(); });
        }
    }
    void runInbox();

    // Runs `work` on the pool; an exception that escapes it is answered as a failed request.
    template <typename F>
    void onPool(F&& work) {
        if (shared_->stopped) return;
        boost::asio::post(*shared_->pool, [self = shared_from_this(), connection = connection_,
                                           work = std::forward<F>(work)]() mutable {
            // Holding the connection keeps the request open until the failure is answered.
            auto holder = connection.lock();
            try {
                work();
            } catch (...) {
                self->fail(answerForException(std::current_exception(), self->method_,
                                              self->destination_));
            }
        });
    }

    // ---- End of a request and of the connection (ServerSession.cpp) ----

    void finishWhenDone();
    // Ends sending, then reads and drops what the peer still sends for a short while, so that
    // unread request bytes do not turn the close into a reset that loses the answer.
    void closeGracefully();
    void drain();
    void onDrained(error_code ec, std::size_t n);
    void closeNow();
    void closeSocket();
    // The handler's close callback runs on the pool, never on the strand: it may take the
    // handler's own locks, under which the handler calls into this session.
    void notifyClosed();

    // ---- Reading requests (ServerSessionRequest.cpp) ----

    void readHeader();
    void onHeader(error_code ec);
    // The most body bytes the current request may carry.
    std::uint64_t bodyLimit() const;
    // 4xx status for a request the parser refused, or nothing when the peer simply went away.
    static std::optional<int> statusForParseError(error_code ec);
    static std::string reasonText(int status);
    void readBody(HttpConnection::ReadCallback callback);
    void onBodyRead(error_code ec, HttpConnection::ReadCallback callback);
    void deliver(HttpConnection::ReadCallback callback, std::size_t got, error_code ec);
    // Once the request is read and while it is answered, a read stays pending, so that a client
    // that goes away is noticed at once: its socket is closed and later writes of the handler
    // fail, also on an event stream that has nothing to send for a long time. The first bytes
    // of a next request end the watch and stay in the buffer for the header parser.
    void startWatch();
    void onWatch(error_code ec, std::size_t n);
    void armRequestTimer();

    // ---- Writing answers (ServerSessionResponse.cpp) ----

    void resetResponse();
    void sendHead(const Common::HttpHeaders& headers);
    void enqueue(std::string bytes, HttpConnection::WriteCallback done);
    void enqueue(std::string bytes, HttpConnection::WriteCallback done, bool isBody);
    void writeNext();
    void onWritten(error_code ec, std::size_t written);
    void complete(HttpConnection::WriteCallback done, error_code ec);
    void sendErrorAndClose(int status, const std::string& text);

    const boost::asio::any_io_executor strand_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer timer_;
    boost::asio::steady_timer requestTimer_;
    std::shared_ptr<ServerShared> shared_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::buffer_body>> parser_;
    std::array<char, kReadBlockSize> readBlock_{};
    std::deque<PendingWrite> writes_;
    std::size_t inFlight_ = 0;
    std::vector<boost::asio::const_buffer> sendBuffers_;
    // Bytes handed to write() or queued on the strand and not yet taken by the socket.
    std::atomic<std::size_t> unsentBytes_{0};
    // Set once the connection can no longer send; later writes are reported failed.
    std::atomic<bool> broken_{false};
    std::mutex inboxMutex_;
    std::vector<std::function<void(ServerSession&)>> inbox_;
    bool inboxScheduled_ = false;
    bool runningInbox_ = false;
    std::weak_ptr<ServerConnection> connection_;
    std::string method_;
    std::string destination_;

    int status_ = 200;
    bool headersSent_ = false;
    std::optional<std::uint64_t> contentLength_;
    bool closeAfterResponse_ = false;
    std::uint64_t bodyBytesWritten_ = 0;
    bool failed_ = false;
    bool released_ = false;
    std::optional<int> pendingError_;
    bool writing_ = false;
    bool closeWhenDrained_ = false;
    bool closing_ = false;
    bool expectsContinue_ = false;
    bool watching_ = false;
    bool peerClosed_ = false;
    bool socketClosed_ = false;
    std::function<void()> closeCallback_;
    bool nextRequestPending_ = false;
    std::size_t drained_ = 0;
};

}  // namespace BackendService
