#pragma once

#include <memory>
#include <string>

#include "http/RequestTarget.hpp"
#include "server/HttpConnection.hpp"
#include "server/HttpRequest.hpp"

namespace BackendService {

// Decides by method and destination whether a request is its own and serves it.
class IHttpServiceConnectionHandler {
  public:
    virtual ~IHttpServiceConnectionHandler() = default;
    virtual bool canHandle(const std::string& method, const std::string& destination) = 0;
    virtual void handle(const HttpRequest& request, std::shared_ptr<HttpConnection> connection) = 0;

    // The same two decisions for a destination parsed already: the service parses a request's
    // destination once, for every handler it asks and for the router that serves the request.
    // A handler that does not look at the path needs only the two above.
    virtual bool canHandleParsed(const std::string& method, const Common::RequestTarget& target) {
        return canHandle(method, target.text());
    }
    virtual void handleParsed(const HttpRequest& request, const Common::RequestTarget& /*target*/,
                              std::shared_ptr<HttpConnection> connection) {
        handle(request, std::move(connection));
    }
};

}  // namespace BackendService
