#pragma once

#include <memory>

#include "HttpServiceAsyncRequestHandler.hpp"

namespace BRAL {
class BRAdaptationLayer;
}

namespace BackendService {

// Hands one request of the application interface to the adaptation layer and answers its
// result, body included. Exceptions the adaptation layer lets escape reach the server, which
// answers them (400 for malformed input, 500 otherwise).
class BRALHttpRequestHandler : public HttpServiceAsyncRequestHandler {
  public:
    BRALHttpRequestHandler(const HttpRequest& request, std::shared_ptr<HttpConnection> connection,
                           std::shared_ptr<BRAL::BRAdaptationLayer> adaptationLayer);

    void handleRequest() override;

  private:
    std::shared_ptr<BRAL::BRAdaptationLayer> adaptationLayer_;
};

}  // namespace BackendService
