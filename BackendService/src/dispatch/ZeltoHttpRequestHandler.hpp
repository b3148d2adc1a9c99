#pragma once

#include "dispatch/RouterRequestHandler.hpp"

namespace BackendService {

// Hands one request of the generic device interface to the API router of the backend and
// answers its result; errors go out without their body.
class ZeltoHttpRequestHandler : public RouterRequestHandler {
  public:
    ZeltoHttpRequestHandler(const HttpRequest& request, Common::RequestTarget target,
                            std::shared_ptr<HttpConnection> connection);
};

}  // namespace BackendService
