// How a session writes its answers: the head, then the handler's writes queued on the strand
// and sent gathered, and the answers the server gives itself to requests it refuses.

#include <algorithm>
#include <utility>

#include "Logger.hpp"
#include "server/ResponseHead.hpp"
#include "server/ServerSession.hpp"

namespace BackendService {

namespace net = boost::asio;

void ServerSession::resetResponse() {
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

void ServerSession::sendHead(const Common::HttpHeaders& headers) {
    if (closing_) return;
    if (headersSent_) {
        ZLOG(Logger::LogLevel::Warning)
            << "Headers set twice for " << method_ << " " << destination_;
        return;
    }
    headersSent_ = true;
    // The request is answered: from now on the time it takes is the client's.
    requestTimer_.cancel();
    ResponseHead head = responseHead(status_, headers);
    contentLength_ = head.contentLength;
    if (head.closes) closeAfterResponse_ = true;
    if (peerClosed_ && !contentLength_) {
        // An answer without end for a client that has gone.
        closeNow();
        return;
    }
    unsentBytes_ += head.bytes.size();
    enqueue(std::move(head.bytes), nullptr, false);
}

void ServerSession::enqueue(std::string bytes, HttpConnection::WriteCallback done) {
    const bool isBody = headersSent_;
    enqueue(std::move(bytes), std::move(done), isBody);
}

void ServerSession::enqueue(std::string bytes, HttpConnection::WriteCallback done, bool isBody) {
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

void ServerSession::writeNext() {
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

void ServerSession::onWritten(error_code ec, std::size_t written) {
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

void ServerSession::complete(HttpConnection::WriteCallback done, error_code ec) {
    onPool([done = std::move(done), ec] { done(ec); });
}

void ServerSession::sendErrorAndClose(int status, const std::string& text) {
    if (closing_ || closeWhenDrained_) return;
    if (headersSent_) {
        // Part of an answer is out already: the client can only learn of the failure by
        // the connection closing.
        closeNow();
        return;
    }
    status_ = status;
    sendHead(errorAnswerHeaders(ErrorAnswer{status, text}));
    unsentBytes_ += text.size();
    enqueue(text, nullptr, true);
    closeWhenDrained_ = true;
    if (!writing_) writeNext();
}

}  // namespace BackendService
