#include "HttpServer.hpp"

#include <sys/resource.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "Logger.hpp"
#include "RequestErrors.hpp"
#include "RequestOriginPolicy.hpp"
#include "crash/SignalStack.hpp"
#include "http/HttpHeaders.hpp"

namespace BackendService {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t kReadBlockSize = 16 * 1024;
constexpr std::size_t kDrainLimit = 1024 * 1024;
constexpr auto kDrainTime = std::chrono::seconds(2);
// A write is reported done as soon as it is queued while no more than this many bytes wait to
// be sent; beyond it the report waits until the socket took the bytes. This keeps a handler
// that writes block after block on its own thread instead of waiting for the I/O thread after
// every block, and still bounds what a slow reader can make the connection hold.
constexpr std::size_t kUnsentBytesLimit = 256 * 1024;
// At most this many queued writes leave in one gathered write.
constexpr std::size_t kWritesPerSend = 64;
// What the read that watches a connection during its answer takes at most.
constexpr std::size_t kWatchBlockSize = 4096;

bool equalsIgnoringCase(const std::string& a, const char* b) {
    return boost::beast::iequals(a, b);
}

// Lets a warning through at most once a second and counts what it held back.
class WarningThrottle {
  public:
    // Whether to log now; `held` receives the number of occasions held back since the last one.
    bool pass(std::uint64_t& held) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        const auto second = std::chrono::duration_cast<std::chrono::seconds>(now).count();
        std::lock_guard lock(mutex_);
        if (second == lastSecond_) {
            ++held_;
            return false;
        }
        lastSecond_ = second;
        held = std::exchange(held_, 0);
        return true;
    }

  private:
    std::mutex mutex_;
    std::int64_t lastSecond_ = -1;
    std::uint64_t held_ = 0;
};

// The connections the server keeps open at most when no number is given: the descriptor limit
// less a reserve for the log, projects, the extension and the sockets of other clients.
std::size_t connectionCapFromDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 1 << 20;
    }
    const auto soft = static_cast<std::size_t>(limit.rlim_cur);
    const std::size_t reserve = std::max<std::size_t>(64, soft / 8);
    return soft > 2 * reserve ? soft - reserve : std::max<std::size_t>(soft / 2, 1);
}

class Session;

// The threads that run request handlers and their callbacks. Each gives itself a signal stack
// first, so that a stack overflow in a handler is reported like any other crash.
class RequestThreads {
  public:
    explicit RequestThreads(std::size_t count)
        : context_(static_cast<int>(count)), work_(net::make_work_guard(context_)) {
        for (std::size_t i = 0; i < count; ++i) {
            threads_.emplace_back([this] {
                Common::installThreadSignalStack();
                context_.run();
            });
        }
    }
    ~RequestThreads() { join(); }
    RequestThreads(const RequestThreads&) = delete;
    RequestThreads& operator=(const RequestThreads&) = delete;

    net::io_context& context() { return context_; }

    // Lets the threads end once the work queued so far is done, and waits for them.
    void join() {
        work_.reset();
        for (auto& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
    }

  private:
    net::io_context context_;
    net::executor_work_guard<net::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

// State shared by the server and its sessions.
struct ServerShared {
    HttpServer::RequestEntry entry;
    net::io_context* pool = nullptr;
    HttpServer::Limits limits;
    std::atomic<bool> stopped{false};
    std::atomic<std::size_t> openSessions{0};
    std::size_t maxConnections = 0;
    std::shared_ptr<const RequestOriginPolicy> originPolicy;
    WarningThrottle refusedConnections;
    WarningThrottle refusedOrigins;
    // Every session, so that the server can let go of their handlers when it ends.
    std::mutex sessionsMutex;
    std::vector<std::weak_ptr<Session>> sessions;
};

// What a request handler holds; releasing the last reference ends the request.
class ServerConnection : public HttpConnection {
  public:
    explicit ServerConnection(std::shared_ptr<Session> session) : session_(std::move(session)) {}
    ~ServerConnection() override;

    void setStatus(int status) override;
    void setHeaders(const Common::HttpHeaders& headers) override;
    void write(std::string_view bytes, WriteCallback done) override;
    void write(const std::string& text) override;
    void read(ReadCallback callback) override;
    void close() override;
    void onClose(std::function<void()> callback) override;

  private:
    std::shared_ptr<Session> session_;
};

// One accepted socket. Everything that touches the socket and the response state runs on the
// session's strand; handler callbacks are posted to the pool.
class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, std::shared_ptr<ServerShared> shared)
        : strand_(socket.get_executor()),
          socket_(std::move(socket)),
          timer_(strand_),
          requestTimer_(strand_),
          shared_(std::move(shared)) {
        ++shared_->openSessions;
    }
    ~Session() { --shared_->openSessions; }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void start() {
        net::dispatch(strand_, [self = shared_from_this()] { self->readHeader(); });
    }

    // The server is gone and its I/O no longer runs: drop queued writes, whose callbacks hold
    // request handlers that in turn hold this session.
    void abandon() {
        writes_.clear();
        error_code ignored;
        socket_.close(ignored);
    }

    // Calls from the connection held by the request handler (any thread).
    void setStatus(int status) {
        onStrand([status](Session& s) { s.status_ = status; });
    }
    void setHeaders(Common::HttpHeaders headers) {
        onStrand([headers = std::move(headers)](Session& s) { s.sendHead(headers); });
    }
    void write(std::string bytes, HttpConnection::WriteCallback done) {
        const std::size_t unsent = unsentBytes_.fetch_add(bytes.size()) + bytes.size();
        HttpConnection::WriteCallback early;
        if (done && unsent <= kUnsentBytesLimit && !broken_) early = std::exchange(done, nullptr);
        onStrand([bytes = std::move(bytes), done = std::move(done)](Session& s) mutable {
            s.enqueue(std::move(bytes), std::move(done));
        });
        // Reported only once the bytes are queued: a caller that is not on the pool (where this
        // runs once the caller returned, without waking another thread) may get the report at
        // once and write its next block, which must queue behind this one.
        if (early && !shared_->stopped) {
            net::defer(*shared_->pool, [early = std::move(early)] { early(error_code{}); });
        }
    }
    void read(HttpConnection::ReadCallback callback) {
        onStrand([callback = std::move(callback)](Session& s) mutable {
            s.readBody(std::move(callback));
        });
    }
    void close() {
        onStrand([](Session& s) { s.closeNow(); });
    }
    void onClose(std::function<void()> callback) {
        onStrand([callback = std::move(callback)](Session& s) mutable {
            s.closeCallback_ = std::move(callback);
            if (s.socketClosed_) s.notifyClosed();
        });
    }
    void release() {
        onStrand([](Session& s) {
            s.released_ = true;
            s.finishWhenDone();
        });
    }
    // An exception escaped the request handler: answer it when nothing was sent yet.
    void fail(ErrorAnswer answer) {
        onStrand([answer = std::move(answer)](Session& s) {
            s.failed_ = true;
            s.sendErrorAndClose(answer.status, answer.body);
        });
    }

  private:
    struct PendingWrite {
        std::string bytes;
        HttpConnection::WriteCallback done;
        bool isBody = false;
    };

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
        if (schedule) net::post(strand_, [self = shared_from_this()] { self->runInbox(); });
    }

    void runInbox() {
        std::vector<std::function<void(Session&)>> calls;
        {
            std::lock_guard lock(inboxMutex_);
            calls.swap(inbox_);
            inboxScheduled_ = false;
        }
        runningInbox_ = true;
        for (auto& call : calls) call(*this);
        runningInbox_ = false;
        if (!writing_ && !writes_.empty()) writeNext();
    }

    // Runs `work` on the pool; an exception that escapes it is answered as a failed request.
    template <typename F>
    void onPool(F&& work) {
        if (shared_->stopped) return;
        net::post(*shared_->pool, [self = shared_from_this(), connection = connection_,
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

    void readHeader() {
        resetResponse();
        // The whole request, from now on, has a bounded time to arrive.
        armRequestTimer();
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(shared_->limits.headerBytes));
        parser_->body_limit(shared_->limits.bodyBytes);
        http::async_read_header(
            socket_, buffer_, *parser_,
            [self = shared_from_this()](error_code ec, std::size_t) { self->onHeader(ec); });
    }

    void onHeader(error_code ec) {
        if (ec) {
            if (auto status = statusForParseError(ec)) {
                sendErrorAndClose(*status, reasonText(*status));
            } else {
                closeNow();
            }
            return;
        }
        const auto& message = parser_->get();
        HttpRequest request;
        error_code endpointError;
        const auto peer = socket_.remote_endpoint(endpointError);
        if (!endpointError) {
            request.source = peer.address().to_string();
            request.sourcePort = peer.port();
        }
        request.method = std::string(message.method_string());
        request.destination = std::string(message.target());
        request.httpVersionMajor = static_cast<std::uint8_t>(message.version() / 10);
        request.httpVersionMinor = static_cast<std::uint8_t>(message.version() % 10);
        for (const auto& field : message) {
            request.headers.emplace_back(std::string(field.name_string()),
                                         std::string(field.value()));
        }
        method_ = request.method;
        destination_ = request.destination;
        if (parser_->is_done()) requestTimer_.cancel();
        expectsContinue_ = message.version() >= 11 &&
                           boost::beast::iequals(message[http::field::expect], "100-continue");

        if (!parser_->is_done()) {
            // What the route allows is known now, before any of the body is read: an announced
            // length over it is refused at once, a chunked body once it grows past it.
            const std::uint64_t limit = bodyLimit();
            const auto announced = parser_->content_length();
            if (announced && *announced > limit) {
                sendErrorAndClose(413, reasonText(413));
                return;
            }
            parser_->body_limit(limit);
        }

        if (!shared_->originPolicy->allows(request.headers)) {
            std::uint64_t held = 0;
            if (shared_->refusedOrigins.pass(held)) {
                ZLOG(Logger::LogLevel::Warning)
                    << "Refused " << method_ << " " << destination_ << " from a foreign web page"
                    << " (Origin: '" << message[http::field::origin].substr(0, 200) << "', Host: '"
                    << message[http::field::host].substr(0, 200) << "'); " << held
                    << " more refused before.";
            }
            sendErrorAndClose(403, RequestOriginPolicy::kRefusalText);
            return;
        }

        auto connection = std::make_shared<ServerConnection>(shared_from_this());
        connection_ = connection;
        if (parser_->is_done()) startWatch();
        net::post(*shared_->pool, [self = shared_from_this(), request = std::move(request),
                                   connection = std::move(connection)]() mutable {
            // The copy passed on may be dropped by the handler; ours keeps the request open
            // until a failure is answered.
            try {
                self->shared_->entry(request, connection);
            } catch (...) {
                self->fail(answerForException(std::current_exception(), self->method_,
                                              self->destination_));
            }
        });
    }

    // The most body bytes the current request may carry.
    std::uint64_t bodyLimit() const {
        const auto& limits = shared_->limits;
        if (!limits.bodyBytesFor) return limits.bodyBytes;
        return std::min(limits.bodyBytes, limits.bodyBytesFor(method_, destination_));
    }

    // 4xx status for a request the parser refused, or nothing when the peer simply went away.
    static std::optional<int> statusForParseError(error_code ec) {
        if (ec == http::error::header_limit) return 431;
        if (ec == http::error::body_limit) return 413;
        if (ec == http::error::end_of_stream || ec == http::error::partial_message) {
            return std::nullopt;
        }
        if (ec.category() == http::make_error_code(http::error::bad_target).category()) {
            return 400;
        }
        return std::nullopt;
    }

    static std::string reasonText(int status) {
        switch (status) {
            case 431:
                return "Request header fields too large.";
            case 413:
                return "Request body too large.";
            default:
                return "Malformed request.";
        }
    }

    void resetResponse() {
        status_ = 200;
        headersSent_ = false;
        contentLength_.reset();
        closeAfterResponse_ = false;
        bodyBytesWritten_ = 0;
        failed_ = false;
        released_ = false;
        pendingError_.reset();
        connection_.reset();
    }

    void sendHead(const Common::HttpHeaders& headers) {
        if (closing_) return;
        if (headersSent_) {
            ZLOG(Logger::LogLevel::Warning)
                << "Headers set twice for " << method_ << " " << destination_;
            return;
        }
        headersSent_ = true;
        // The request is answered: from now on the time it takes is the client's.
        requestTimer_.cancel();
        std::string head = "HTTP/1.1 " + std::to_string(status_) + " ";
        head += std::string(http::obsolete_reason(static_cast<http::status>(status_)));
        head += "\r\n";
        for (const auto& [name, value] : headers) {
            // Names and values may carry text of clients or devices: a line end there would end
            // the header early or add headers of the client's choosing.
            head += Common::safeHeaderText(name);
            head += ": ";
            head += Common::safeHeaderText(value);
            head += "\r\n";
            if (equalsIgnoringCase(name, "Content-Length")) {
                try {
                    contentLength_ = std::stoull(value);
                } catch (const std::exception&) {
                    closeAfterResponse_ = true;
                }
            } else if (equalsIgnoringCase(name, "Connection") &&
                       equalsIgnoringCase(value, "close")) {
                closeAfterResponse_ = true;
            }
        }
        head += "\r\n";
        if (peerClosed_ && !contentLength_) {
            // An answer without end for a client that has gone.
            closeNow();
            return;
        }
        unsentBytes_ += head.size();
        enqueue(std::move(head), nullptr, false);
    }

    void enqueue(std::string bytes, HttpConnection::WriteCallback done) {
        const bool isBody = headersSent_;
        enqueue(std::move(bytes), std::move(done), isBody);
    }

    void enqueue(std::string bytes, HttpConnection::WriteCallback done, bool isBody) {
        if (closing_) {
            unsentBytes_ -= std::min<std::size_t>(unsentBytes_, bytes.size());
            if (done) complete(std::move(done), net::error::operation_aborted);
            return;
        }
        writes_.push_back(PendingWrite{std::move(bytes), std::move(done), isBody});
        // Within a run of queued calls the write starts at the end of the run, together with
        // whatever else the run queued.
        if (!writing_ && !runningInbox_) writeNext();
    }

    void writeNext() {
        if (writes_.empty()) {
            writing_ = false;
            if (closeWhenDrained_) {
                closeGracefully();
            } else {
                finishWhenDone();
            }
            return;
        }
        writing_ = true;
        // Everything queued leaves in one gathered write (up to a bound), so that a head and
        // its body, or events queued while the previous write was out, need one send.
        inFlight_ = std::min(writes_.size(), kWritesPerSend);
        sendBuffers_.clear();
        for (std::size_t i = 0; i < inFlight_; ++i) {
            sendBuffers_.push_back(net::buffer(writes_[i].bytes));
        }
        net::async_write(socket_, sendBuffers_,
                         [self = shared_from_this()](error_code ec, std::size_t written) {
                             self->onWritten(ec, written);
                         });
    }

    void onWritten(error_code ec, std::size_t written) {
        unsentBytes_ -= std::min<std::size_t>(unsentBytes_, written);
        if (ec) {
            failed_ = true;
            broken_ = true;
            for (auto& pending : writes_) {
                if (pending.done) complete(std::move(pending.done), ec);
            }
            writes_.clear();
            unsentBytes_ = 0;
            writing_ = false;
            closeNow();
            return;
        }
        for (std::size_t i = 0; i < inFlight_; ++i) {
            PendingWrite finished = std::move(writes_.front());
            writes_.pop_front();
            if (finished.isBody) bodyBytesWritten_ += finished.bytes.size();
            if (finished.done) complete(std::move(finished.done), ec);
        }
        inFlight_ = 0;
        writeNext();
    }

    void complete(HttpConnection::WriteCallback done, error_code ec) {
        onPool([done = std::move(done), ec] { done(ec); });
    }

    void readBody(HttpConnection::ReadCallback callback) {
        if (closing_ || !parser_) {
            deliver(std::move(callback), 0, net::error::operation_aborted);
            return;
        }
        if (parser_->is_done()) {
            deliver(std::move(callback), 0, http::error::end_of_stream);
            return;
        }
        if (expectsContinue_) {
            // The client waits for this before it sends the body.
            expectsContinue_ = false;
            if (!headersSent_) {
                std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
                unsentBytes_ += interim.size();
                enqueue(std::move(interim), nullptr, false);
                if (!writing_) writeNext();
            }
        }
        auto& body = parser_->get().body();
        body.data = readBlock_.data();
        body.size = readBlock_.size();
        body.more = true;
        http::async_read_some(
            socket_, buffer_, *parser_,
            [self = shared_from_this(), callback = std::move(callback)](
                error_code ec, std::size_t) mutable { self->onBodyRead(ec, std::move(callback)); });
    }

    void onBodyRead(error_code ec, HttpConnection::ReadCallback callback) {
        const std::size_t got = readBlock_.size() - parser_->get().body().size;
        if (ec == http::error::need_buffer) ec = {};
        if (!ec && got == 0 && !parser_->is_done()) {
            readBody(std::move(callback));
            return;
        }
        if (ec) {
            if (auto status = statusForParseError(ec)) pendingError_ = *status;
        }
        if (ec || parser_->is_done()) requestTimer_.cancel();
        if (!ec && parser_->is_done()) startWatch();
        deliver(std::move(callback), got, ec);
    }

    void deliver(HttpConnection::ReadCallback callback, std::size_t got, error_code ec) {
        onPool([callback = std::move(callback), block = std::string(readBlock_.data(), got), got,
                ec] { callback(block, ec, got); });
    }

    void finishWhenDone() {
        if (!released_ || writing_ || !writes_.empty() || closing_ || closeWhenDrained_) return;
        if (!headersSent_ && pendingError_) {
            sendErrorAndClose(*pendingError_, reasonText(*pendingError_));
            return;
        }
        const bool keepAlive = headersSent_ && !failed_ && !peerClosed_ && !closeAfterResponse_ &&
                               contentLength_ && *contentLength_ == bodyBytesWritten_ && parser_ &&
                               parser_->is_done() && parser_->get().keep_alive() &&
                               !shared_->stopped;
        if (keepAlive) {
            if (watching_) {
                // The watch read takes the next request's first bytes; the header is read then.
                nextRequestPending_ = true;
                armRequestTimer();
            } else {
                readHeader();
            }
        } else {
            closeGracefully();
        }
    }

    // Once the request is read and while it is answered, a read stays pending, so that a client
    // that goes away is noticed at once: its socket is closed and later writes of the handler
    // fail, also on an event stream that has nothing to send for a long time. The first bytes of
    // a next request end the watch and stay in the buffer for the header parser.
    void startWatch() {
        // Bytes of a next request are here already: the client is there, and they must reach
        // the header parser without waiting for more.
        if (watching_ || closing_ || buffer_.size() > 0) return;
        watching_ = true;
        socket_.async_read_some(
            buffer_.prepare(kWatchBlockSize),
            [self = shared_from_this()](error_code ec, std::size_t n) { self->onWatch(ec, n); });
    }

    void onWatch(error_code ec, std::size_t n) {
        watching_ = false;
        if (closing_) {
            // A graceful close took over while the watch was out: it drains from here.
            onDrained(ec, n);
            return;
        }
        if (ec == net::error::eof) {
            // The client sends no more. A client may still wait for an answer of known length
            // after closing its side; an answer without end (an event stream) has no reader, and an
            // idle connection has nothing left to do.
            peerClosed_ = true;
            if (nextRequestPending_ || (headersSent_ && !contentLength_)) closeNow();
            return;
        }
        if (ec) {
            // The connection broke: nothing more can reach the client.
            closeNow();
            return;
        }
        buffer_.commit(n);
        if (nextRequestPending_) {
            nextRequestPending_ = false;
            readHeader();
        }
    }

    void armRequestTimer() {
        requestTimer_.expires_after(shared_->limits.requestTime);
        requestTimer_.async_wait([self = shared_from_this()](error_code ec) {
            if (!ec && !self->closing_) self->closeNow();
        });
    }

    void sendErrorAndClose(int status, const std::string& text) {
        if (closing_ || closeWhenDrained_) return;
        if (headersSent_) {
            // Part of an answer is out already: the client can only learn of the failure by
            // the connection closing.
            closeNow();
            return;
        }
        Common::HttpHeaders headers = Common::corsHeaders();
        Common::appendHeaders(headers, Common::textHeaders(text.size()));
        headers.emplace_back("Connection", "close");
        status_ = status;
        sendHead(headers);
        unsentBytes_ += text.size();
        enqueue(text, nullptr, true);
        closeWhenDrained_ = true;
        if (!writing_) writeNext();
    }

    // Ends sending, then reads and drops what the peer still sends for a short while, so that
    // unread request bytes do not turn the close into a reset that loses the answer.
    void closeGracefully() {
        if (closing_) return;
        closing_ = true;
        broken_ = true;
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        timer_.expires_after(kDrainTime);
        timer_.async_wait([self = shared_from_this()](error_code ec) {
            if (!ec) self->closeSocket();
        });
        // A pending watch read continues as the drain when it completes.
        if (!watching_) drain();
    }

    void drain() {
        socket_.async_read_some(
            net::buffer(readBlock_),
            [self = shared_from_this()](error_code ec, std::size_t n) { self->onDrained(ec, n); });
    }

    void onDrained(error_code ec, std::size_t n) {
        drained_ += n;
        if (ec || drained_ > kDrainLimit) {
            closeSocket();
        } else {
            drain();
        }
    }

    void closeNow() {
        closing_ = true;
        broken_ = true;
        closeSocket();
    }

    void closeSocket() {
        timer_.cancel();
        requestTimer_.cancel();
        error_code ignored;
        socket_.close(ignored);
        socketClosed_ = true;
        notifyClosed();
    }

    // The handler's close callback runs on the pool, never on the strand: it may take the
    // handler's own locks, under which the handler calls into this session.
    void notifyClosed() {
        if (!closeCallback_ || shared_->stopped) return;
        net::post(*shared_->pool, std::exchange(closeCallback_, nullptr));
    }

    const net::any_io_executor strand_;
    tcp::socket socket_;
    net::steady_timer timer_;
    net::steady_timer requestTimer_;
    std::shared_ptr<ServerShared> shared_;
    boost::beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::buffer_body>> parser_;
    std::array<char, kReadBlockSize> readBlock_{};
    std::deque<PendingWrite> writes_;
    std::size_t inFlight_ = 0;
    std::vector<net::const_buffer> sendBuffers_;
    // Bytes handed to write() or queued on the strand and not yet taken by the socket.
    std::atomic<std::size_t> unsentBytes_{0};
    // Set once the connection can no longer send; later writes are reported failed.
    std::atomic<bool> broken_{false};
    std::mutex inboxMutex_;
    std::vector<std::function<void(Session&)>> inbox_;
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

ServerConnection::~ServerConnection() {
    session_->release();
}
void ServerConnection::setStatus(int status) {
    session_->setStatus(status);
}
void ServerConnection::setHeaders(const Common::HttpHeaders& headers) {
    session_->setHeaders(headers);
}
void ServerConnection::write(std::string_view bytes, WriteCallback done) {
    session_->write(std::string(bytes), std::move(done));
}
void ServerConnection::write(const std::string& text) {
    session_->write(text, nullptr);
}
void ServerConnection::read(ReadCallback callback) {
    session_->read(std::move(callback));
}
void ServerConnection::close() {
    session_->close();
}
void ServerConnection::onClose(std::function<void()> callback) {
    session_->onClose(std::move(callback));
}

}  // namespace

struct HttpServer::Impl {
    Impl(net::io_context& io, RequestEntry entry, std::size_t poolThreads, Limits limits)
        : io(io), pool(poolThreads), acceptor(net::make_strand(io)), retryTimer(io) {
        shared = std::make_shared<ServerShared>();
        shared->entry = std::move(entry);
        shared->pool = &pool.context();
        shared->limits = limits;
        shared->maxConnections =
            limits.maxConnections ? limits.maxConnections : connectionCapFromDescriptorLimit();
        shared->originPolicy = limits.originPolicy;
        if (!shared->originPolicy) {
            const char* allowed = std::getenv(RequestOriginPolicy::kAllowedOriginsVariable);
            shared->originPolicy = std::make_shared<RequestOriginPolicy>(
                RequestOriginPolicy::parseList(allowed ? allowed : ""));
        }
    }

    // Answers 503 on a connection beyond the cap and closes it, without a session.
    void refuse(tcp::socket socket) {
        std::uint64_t held = 0;
        if (shared->refusedConnections.pass(held)) {
            ZLOG(Logger::LogLevel::Warning)
                << "Refused a connection: " << shared->openSessions << " connections open, at most "
                << shared->maxConnections << "; " << held << " more refused before.";
        }
        static const std::string kAnswer = [] {
            const std::string text = "Too many connections.";
            Common::HttpHeaders headers = Common::corsHeaders();
            Common::appendHeaders(headers, Common::textHeaders(text.size()));
            headers.emplace_back("Connection", "close");
            std::string answer = "HTTP/1.1 503 Service Unavailable\r\n";
            for (const auto& [name, value] : headers) answer += name + ": " + value + "\r\n";
            return answer + "\r\n" + text;
        }();
        auto refused = std::make_shared<tcp::socket>(std::move(socket));
        net::async_write(*refused, net::buffer(kAnswer), [refused](error_code, std::size_t) {
            error_code ignored;
            refused->shutdown(tcp::socket::shutdown_both, ignored);
            refused->close(ignored);
        });
    }

    void accept() {
        acceptor.async_accept(net::make_strand(io), [this](error_code ec, tcp::socket socket) {
            if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
            if (ec) {
                // Typically out of descriptors: try again a little later instead of spinning.
                ZLOG(Logger::LogLevel::Error) << "Accepting a connection failed: " << ec.message();
                retryTimer.expires_after(std::chrono::milliseconds(100));
                retryTimer.async_wait([this](error_code timerError) {
                    if (!timerError) accept();
                });
                return;
            }
            if (shared->openSessions >= shared->maxConnections) {
                refuse(std::move(socket));
                accept();
                return;
            }
            // Heads and bodies may go out as separate writes; don't let Nagle hold one back.
            error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            auto session = std::make_shared<Session>(std::move(socket), shared);
            remember(session);
            session->start();
            accept();
        });
    }

    void remember(const std::shared_ptr<Session>& session) {
        std::lock_guard lock(shared->sessionsMutex);
        auto& sessions = shared->sessions;
        if (sessions.size() >= 2 * liveSessionsAtLastPrune + 64) {
            std::erase_if(sessions, [](const auto& weak) { return weak.expired(); });
            liveSessionsAtLastPrune = sessions.size();
        }
        sessions.push_back(session);
    }

    std::size_t liveSessionsAtLastPrune = 0;
    net::io_context& io;
    RequestThreads pool;
    tcp::acceptor acceptor;
    net::steady_timer retryTimer;
    std::shared_ptr<ServerShared> shared;
};

HttpServer::HttpServer(net::io_context& io, RequestEntry entry, std::size_t poolThreads,
                       Limits limits)
    : impl_(std::make_unique<Impl>(io, std::move(entry), poolThreads, limits)) {}

HttpServer::~HttpServer() {
    impl_->shared->stopped = true;
    impl_->pool.join();
    std::lock_guard lock(impl_->shared->sessionsMutex);
    for (const auto& weak : impl_->shared->sessions) {
        if (auto session = weak.lock()) session->abandon();
    }
    impl_->shared->sessions.clear();
}

void HttpServer::listen(const std::string& address, const std::string& port) {
    try {
        tcp::resolver resolver(impl_->io);
        const auto endpoints = resolver.resolve(address, port, tcp::resolver::passive);
        if (endpoints.empty()) throw std::runtime_error("no address");
        const tcp::endpoint endpoint = endpoints.begin()->endpoint();
        impl_->acceptor.open(endpoint.protocol());
        impl_->acceptor.set_option(net::socket_base::reuse_address(true));
        impl_->acceptor.bind(endpoint);
        impl_->acceptor.listen(net::socket_base::max_listen_connections);
    } catch (const std::exception& e) {
        ZLOG(Logger::LogLevel::Error)
            << "Listening on " << address << ":" << port << " failed: " << e.what();
        error_code ignored;
        impl_->acceptor.close(ignored);
        throw std::runtime_error("Error listening on provided port.");
    }
    impl_->accept();
}

std::uint16_t HttpServer::localPort() const {
    error_code ec;
    const auto endpoint = impl_->acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

void HttpServer::stop() {
    net::post(impl_->acceptor.get_executor(), [impl = impl_.get()] {
        error_code ignored;
        impl->acceptor.close(ignored);
        impl->retryTimer.cancel();
        impl->io.stop();
    });
}

}  // namespace BackendService
