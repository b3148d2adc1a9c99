// How a session reads its requests: the header, then the body as the handler asks for it, and
// the watch that notices a client going away while its request is answered.

#include <algorithm>
#include <utility>

#include "Logger.hpp"
#include "server/RequestOriginPolicy.hpp"
#include "server/ServerConnection.hpp"
#include "server/ServerSession.hpp"

namespace BackendService {

namespace net = boost::asio;
namespace http = boost::beast::http;

void ServerSession::readHeader() {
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

void ServerSession::onHeader(error_code ec) {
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
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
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
            self->fail(
                answerForException(std::current_exception(), self->method_, self->destination_));
        }
    });
}

std::uint64_t ServerSession::bodyLimit() const {
    const auto& limits = shared_->limits;
    if (!limits.bodyBytesFor) return limits.bodyBytes;
    return std::min(limits.bodyBytes, limits.bodyBytesFor(method_, destination_));
}

std::optional<int> ServerSession::statusForParseError(error_code ec) {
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

std::string ServerSession::reasonText(int status) {
    switch (status) {
        case 431:
            return "Request header fields too large.";
        case 413:
            return "Request body too large.";
        default:
            return "Malformed request.";
    }
}

void ServerSession::readBody(HttpConnection::ReadCallback callback) {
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

void ServerSession::onBodyRead(error_code ec, HttpConnection::ReadCallback callback) {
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

void ServerSession::deliver(HttpConnection::ReadCallback callback, std::size_t got, error_code ec) {
    onPool([callback = std::move(callback), block = std::string(readBlock_.data(), got), got, ec] {
        callback(block, ec, got);
    });
}

void ServerSession::startWatch() {
    // Bytes of a next request are here already: the client is there, and they must reach
    // the header parser without waiting for more.
    if (watching_ || closing_ || buffer_.size() > 0) return;
    watching_ = true;
    socket_.async_read_some(
        buffer_.prepare(kWatchBlockSize),
        [self = shared_from_this()](error_code ec, std::size_t n) { self->onWatch(ec, n); });
}

void ServerSession::onWatch(error_code ec, std::size_t n) {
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

void ServerSession::armRequestTimer() {
    requestTimer_.expires_after(shared_->limits.requestTime);
    requestTimer_.async_wait([self = shared_from_this()](error_code ec) {
        if (!ec && !self->closing_) self->closeNow();
    });
}

}  // namespace BackendService
