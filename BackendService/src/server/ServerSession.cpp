/*
 * Moves the handler's calls onto the session's strand and decides how a request and its connection
 * end. Calls collect in an inbox, which runInbox() works off in order before it starts one write
 * for what they queued. Once the handler has released the request and the writes are out,
 * finishWhenDone() goes on to the next request or closes gracefully: sending ends, the peer's
 * remaining bytes are dropped, then the socket closes and the close callback is posted.
 */
#include "server/ServerSession.hpp"

#include <utility>

#include "server/ServerConnection.hpp"

namespace BackendService {

namespace net = boost::asio;
using tcp = net::ip::tcp;

ServerSession::ServerSession(tcp::socket socket, std::shared_ptr<ServerShared> shared)
    : strand_(socket.get_executor()),
      socket_(std::move(socket)),
      timer_(strand_),
      requestTimer_(strand_),
      shared_(std::move(shared)) {
    ++shared_->openSessions;
}

ServerSession::~ServerSession() {
    --shared_->openSessions;
}

void ServerSession::start() {
    net::dispatch(strand_, [self = shared_from_this()] { self->readHeader(); });
}

void ServerSession::abandon() {
    writes_.clear();
    error_code ignored;
    socket_.close(ignored);
}

void ServerSession::setStatus(int status) {
    onStrand([status](ServerSession& s) { s.status_ = status; });
}
void ServerSession::setHeaders(Common::HttpHeaders headers) {
    onStrand([headers = std::move(headers)](ServerSession& s) { s.sendHead(headers); });
}
void ServerSession::write(std::string bytes, HttpConnection::WriteCallback done) {
    const std::size_t unsent = unsentBytes_.fetch_add(bytes.size()) + bytes.size();
    HttpConnection::WriteCallback early;
    // The count includes this block: with 200 KiB waiting, a 50 KiB block makes 250 and is
    // reported early, while another makes 300 and its callback waits with the bytes.
    if (done && unsent <= kUnsentBytesLimit && !broken_) early = std::exchange(done, nullptr);
    onStrand([bytes = std::move(bytes), done = std::move(done)](ServerSession& s) mutable {
        s.enqueue(std::move(bytes), std::move(done));
    });
    // Reported only once the bytes are queued: a caller that is not on the pool (where this
    // runs once the caller returned, without waking another thread) may get the report at
    // once and write its next block, which must queue behind this one.
    if (early && !shared_->stopped) {
        net::defer(*shared_->pool, [early = std::move(early)] { early(error_code{}); });
    }
}
void ServerSession::read(HttpConnection::ReadCallback callback) {
    onStrand([callback = std::move(callback)](ServerSession& s) mutable {
        s.readBody(std::move(callback));
    });
}
void ServerSession::close() {
    onStrand([](ServerSession& s) { s.closeNow(); });
}
void ServerSession::onClose(std::function<void()> callback) {
    onStrand([callback = std::move(callback)](ServerSession& s) mutable {
        s.closeCallback_ = std::move(callback);
        // The socket may have closed before the handler registered its callback; without this
        // check it would not be told.
        if (s.socketClosed_) s.notifyClosed();
    });
}
void ServerSession::release() {
    onStrand([](ServerSession& s) {
        s.released_ = true;
        s.finishWhenDone();
    });
}
void ServerSession::fail(ErrorAnswer answer) {
    onStrand([answer = std::move(answer)](ServerSession& s) {
        s.failed_ = true;
        s.sendErrorAndClose(answer.status, answer.body);
    });
}

void ServerSession::runInbox() {
    std::vector<std::function<void(ServerSession&)>> calls;
    {
        std::lock_guard lock(inboxMutex_);
        // Swapping keeps the lock short and lets a running call queue further ones, which get a
        // run of their own.
        calls.swap(inbox_);
        inboxScheduled_ = false;
    }
    runningInbox_ = true;
    for (auto& call : calls) call(*this);
    runningInbox_ = false;
    // While a write is out, onWritten() picks up the new entries, so two writes never overlap on
    // the socket.
    if (!writing_ && !writes_.empty()) writeNext();
}

void ServerSession::finishWhenDone() {
    // Called on release and again when the write queue empties; whichever comes last gets past
    // this line.
    if (!released_ || writing_ || !writes_.empty() || closing_ || closeWhenDrained_) return;
    if (!headersSent_ && pendingError_) {
        sendErrorAndClose(*pendingError_, reasonText(*pendingError_));
        return;
    }
    // The next answer may follow only where the client can tell this one's end. With a length of
    // 10 and 8 bytes written, it would take the next answer's first 2 bytes for this body. An
    // unread request body would likewise be parsed as a header.
    const bool keepAlive = headersSent_ && !failed_ && !peerClosed_ && !closeAfterResponse_ &&
                           contentLength_ && *contentLength_ == bodyBytesWritten_ && parser_ &&
                           parser_->is_done() && parser_->get().keep_alive() && !shared_->stopped;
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

void ServerSession::closeGracefully() {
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

void ServerSession::drain() {
    socket_.async_read_some(
        net::buffer(readBlock_),
        [self = shared_from_this()](error_code ec, std::size_t n) { self->onDrained(ec, n); });
}

void ServerSession::onDrained(error_code ec, std::size_t n) {
    drained_ += n;
    // Ends on the peer's close, on an error, or beyond 1 MiB in total; the timer ends it for a
    // peer that stays silent.
    if (ec || drained_ > kDrainLimit) {
        closeSocket();
    } else {
        drain();
    }
}

void ServerSession::closeNow() {
    closing_ = true;
    broken_ = true;
    closeSocket();
}

void ServerSession::closeSocket() {
    timer_.cancel();
    requestTimer_.cancel();
    error_code ignored;
    socket_.close(ignored);
    socketClosed_ = true;
    notifyClosed();
}

void ServerSession::notifyClosed() {
    if (!closeCallback_ || shared_->stopped) return;
    // Taking the callback out makes it run once, even when closeSocket() is reached again by a
    // cancelled read.
    net::post(*shared_->pool, std::exchange(closeCallback_, nullptr));
}

}  // namespace BackendService
