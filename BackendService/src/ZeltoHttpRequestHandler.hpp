#pragma once

#include "HttpServiceAsyncRequestHandler.hpp"

namespace BackendService {

// Hands one request of the generic device interface to the API router and answers its result.
class ZeltoHttpRequestHandler : public HttpServiceAsyncRequestHandler {
  public:
    using HttpServiceAsyncRequestHandler::HttpServiceAsyncRequestHandler;

    void handleRequest() override;
};

}  // namespace BackendService
