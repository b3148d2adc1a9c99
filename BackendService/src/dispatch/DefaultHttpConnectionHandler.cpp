/*
 * Accepts every request, so it must be added after all other handlers: HttpService stops at the
 * first that accepts and never asks later ones.
 */
#include "dispatch/DefaultHttpConnectionHandler.hpp"

#include "dispatch/HttpServiceAsyncRequestHandler.hpp"

namespace BackendService {

bool DefaultHttpConnectionHandler::canHandle(const std::string&, const std::string&) {
    return true;
}

void DefaultHttpConnectionHandler::handle(const HttpRequest& request,
                                          std::shared_ptr<HttpConnection> connection) {
    std::make_shared<HttpServiceAsyncRequestHandler>(request, std::move(connection))->start();
}

}  // namespace BackendService
