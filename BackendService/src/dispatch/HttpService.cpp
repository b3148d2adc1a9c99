#include "dispatch/HttpService.hpp"

namespace BackendService {

void HttpService::operator()(const HttpRequest& request,
                             std::shared_ptr<HttpConnection> connection) {
    if (request.method == "GET" && request.destination == "/stop") {
        // No answer: the connection is released and the client sees it closed.
        if (stopAction_) stopAction_();
        return;
    }
    // Parsed once, for every handler asked and for the router that serves the request.
    const Common::RequestTarget target(request.destination);
    for (const auto& handler : handlers_) {
        if (handler->canHandleParsed(request.method, target)) {
            handler->handleParsed(request, target, std::move(connection));
            return;
        }
    }
}

void HttpService::addConnectionHandler(std::shared_ptr<IHttpServiceConnectionHandler> handler) {
    handlers_.push_back(std::move(handler));
}

void HttpService::setStopAction(std::function<void()> action) {
    stopAction_ = std::move(action);
}

}  // namespace BackendService
