#pragma once

#include <memory>

#include "dispatch/RouterRequestHandler.hpp"

namespace BRAL {
class BRAdaptationLayer;
}

namespace BackendService {

// Hands one request of the application interface to the adaptation layer and answers its
// result, body included, on the calling thread or on the executor given.
class BRALHttpRequestHandler : public RouterRequestHandler {
  public:
    BRALHttpRequestHandler(const HttpRequest& request, Common::RequestTarget target,
                           std::shared_ptr<HttpConnection> connection,
                           std::shared_ptr<BRAL::BRAdaptationLayer> adaptationLayer,
                           std::shared_ptr<IRequestExecutor> executor);
    // Parses the request's destination itself.
    BRALHttpRequestHandler(const HttpRequest& request, std::shared_ptr<HttpConnection> connection,
                           std::shared_ptr<BRAL::BRAdaptationLayer> adaptationLayer,
                           std::shared_ptr<IRequestExecutor> executor = nullptr);
};

}  // namespace BackendService
