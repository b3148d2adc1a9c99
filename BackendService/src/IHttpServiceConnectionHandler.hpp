#pragma once

#include <memory>
#include <string>

#include "HttpConnection.hpp"
#include "HttpRequest.hpp"

namespace BackendService {

// Decides by method and destination whether a request is its own and serves it.
class IHttpServiceConnectionHandler {
  public:
    virtual ~IHttpServiceConnectionHandler() = default;
    virtual bool canHandle(const std::string& method, const std::string& destination) = 0;
    virtual void handle(const HttpRequest& request, std::shared_ptr<HttpConnection> connection) = 0;
};

}  // namespace BackendService
