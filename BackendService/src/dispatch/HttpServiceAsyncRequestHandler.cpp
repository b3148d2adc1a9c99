/*
 * Takes one request through reading, handling and answering as a chain of callbacks. start() calls
 * handleRequest() at once or first reads blocks until the announced length has arrived; respond()
 * then sends the answer, its body block by block through writeFrom(). Each callback holds a shared
 * reference to the handler, so a chain that ends without a new operation lets go of it.
 */
#include "dispatch/HttpServiceAsyncRequestHandler.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "http/HttpHeaders.hpp"
#include "server/RequestBodyLimits.hpp"

namespace BackendService {

namespace {

// Length of the body announced by the first "Content-Length" header (any letter case), read as
// leading decimal digits; 0 when there is none.
std::size_t announcedBodyLength(const Common::HttpHeaders& headers) {
    for (const auto& [name, value] : headers) {
        std::string lower = name;
        // The character goes through unsigned char because std::tolower is undefined for negative
        // values.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower == "content-length") {
            // Text after the digits is ignored, so "12abc" gives 12; "abc" and "-5" both end up as
            // 0, which start() treats as no body.
            const long long length = std::strtoll(value.c_str(), nullptr, 10);
            return length > 0 ? static_cast<std::size_t>(length) : 0;
        }
    }
    return 0;
}

}  // namespace

HttpServiceAsyncRequestHandler::HttpServiceAsyncRequestHandler(
    const HttpRequest& request, std::shared_ptr<HttpConnection> connection)
    : request(request), connection(std::move(connection)) {}

void HttpServiceAsyncRequestHandler::start() {
    if (request.method != "POST" && request.method != "PUT") {
        handleRequest();
        return;
    }
    const std::size_t length = announcedBodyLength(request.headers);
    if (length == 0) {
        // Without a body to wait for the request is served with an empty body.
        handleRequest();
        return;
    }
    // The server took the request only if its body is within its route's limit: the body is
    // held in one piece, without the copies of growing it block by block.
    requestBody.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(length, kPackageBodyBytes)));
    readBody(length);
}

// One read is pending at a time, and the count still missing travels in its callback instead of a
// member.
void HttpServiceAsyncRequestHandler::readBody(std::size_t remaining) {
    connection->read([self = shared_from_this(), remaining](std::string_view block,
                                                            const boost::system::error_code& error,
                                                            std::size_t bytesRead) {
        self->onBodyBlock(block, error, bytesRead, remaining);
    });
}

void HttpServiceAsyncRequestHandler::onBodyBlock(std::string_view block,
                                                 const boost::system::error_code& error,
                                                 std::size_t bytesRead, std::size_t remaining) {
    if (error) {
        // The chain ends here: handleRequest() is not called for a body that broke off.
        onReadError(error);
        return;
    }
    requestBody.append(block.data(), std::min(bytesRead, block.size()));
    // With 10000 bytes announced and blocks of 4096, 4096 and 1808 bytes, 5904 and then 1808
    // remain, and the third block starts the handling.
    if (bytesRead >= remaining) {
        handleRequest();
    } else {
        readBody(remaining - bytesRead);
    }
}

void HttpServiceAsyncRequestHandler::handleRequest() {
    if (request.method == "OPTIONS") {
        Common::HttpHeaders headers = Common::corsHeaders();
        // Tells the client that no body follows, since nothing is written after the headers.
        headers.emplace_back("Content-Length", "0");
        connection->setStatus(200);
        connection->setHeaders(headers);
        return;
    }
    static const std::string kRefusal = "Unable to serve request.";
    Common::HttpHeaders headers = Common::textHeaders(kRefusal.size());
    headers.emplace_back("Connection", "close");
    connection->setStatus(405);
    connection->setHeaders(headers);
    connection->write(kRefusal);
}

void HttpServiceAsyncRequestHandler::onReadError(const boost::system::error_code&) {}

void HttpServiceAsyncRequestHandler::onWriteError(const boost::system::error_code&) {}

void HttpServiceAsyncRequestHandler::onWriteComplete() {}

// The body moves into a member because the blocks being written are views into it. With an empty
// body nothing is written, so neither onWriteComplete() nor onWriteError() is called.
void HttpServiceAsyncRequestHandler::respond(int status, const Common::HttpHeaders& headers,
                                             std::string body) {
    responseBody = std::move(body);
    connection->setStatus(status);
    connection->setHeaders(headers);
    if (!responseBody.empty()) writeBody();
}

void HttpServiceAsyncRequestHandler::writeBody() {
    writeFrom(0);
}

// A body of 10000 bytes goes out from offsets 0, 4096 and 8192, the last block with 1808 bytes.
// The next block starts only in the callback of the one before, and responseBody must stay
// unchanged until the last callback, or the view in flight would dangle.
void HttpServiceAsyncRequestHandler::writeFrom(std::size_t offset) {
    const std::size_t size = std::min(responseBody.size() - offset, kWriteBlockSize);
    connection->write(
        std::string_view(responseBody).substr(offset, size),
        [self = shared_from_this(), next = offset + size](const boost::system::error_code& error) {
            if (error) {
                self->onWriteError(error);
            } else if (next >= self->responseBody.size()) {
                self->onWriteComplete();
            } else {
                self->writeFrom(next);
            }
        });
}

}  // namespace BackendService
