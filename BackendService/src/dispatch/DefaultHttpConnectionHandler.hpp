#pragma once

#include "dispatch/IHttpServiceConnectionHandler.hpp"

namespace BackendService {

// Takes every request: OPTIONS gets the CORS answer, anything else 405.
class DefaultHttpConnectionHandler : public IHttpServiceConnectionHandler {
  public:
    bool canHandle(const std::string& method, const std::string& destination) override;
    void handle(const HttpRequest& request, std::shared_ptr<HttpConnection> connection) override;
};

}  // namespace BackendService
