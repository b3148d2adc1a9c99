/*
 * Claims requests by method, availability and first path segment. The variants taking an unparsed
 * destination parse it and forward to the parsed ones, so both ways give the same decision.
 */
#include "dispatch/RouterConnectionHandler.hpp"

namespace BackendService {

bool RouterConnectionHandler::canHandle(const std::string& method, const std::string& destination) {
    return canHandleParsed(method, Common::RequestTarget(destination));
}

bool RouterConnectionHandler::canHandleParsed(const std::string& method,
                                              const Common::RequestTarget& target) {
    // The comparison is case-sensitive: "get" and OPTIONS are left to the next handler.
    if (method != "GET" && method != "DELETE" && method != "PUT" && method != "POST") return false;
    if (!available()) return false;
    const auto& segments = target.segments();
    return !segments.empty() && segments.front() == prefix_;
}

void RouterConnectionHandler::handle(const HttpRequest& request,
                                     std::shared_ptr<HttpConnection> connection) {
    handleParsed(request, Common::RequestTarget(request.destination), std::move(connection));
}

bool RouterConnectionHandler::isEventStream(const Common::RequestTarget& target) {
    const auto& segments = target.segments();
    // Segments "bral" and "sse" open a stream; "sse" alone does not.
    return segments.size() > 1 && segments.back() == "sse";
}

}  // namespace BackendService
