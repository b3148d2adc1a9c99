/*
 * Ties the general router handler to the adaptation layer by giving it a router source, the policy
 * that keeps error bodies and an optional executor; reading, routing and answering stay in the
 * base classes.
 */
#include "dispatch/BRALHttpRequestHandler.hpp"

#include "BRAdaptationLayer.hpp"

namespace BackendService {

// A null adaptation layer would give a null router, which the base class calls without a check, so
// callers must pass one.
BRALHttpRequestHandler::BRALHttpRequestHandler(
    const HttpRequest& request, Common::RequestTarget target,
    std::shared_ptr<HttpConnection> connection,
    std::shared_ptr<BRAL::BRAdaptationLayer> adaptationLayer,
    std::shared_ptr<IRequestExecutor> executor)
    : RouterRequestHandler(
          request, std::move(target), std::move(connection),
          // The handler keeps the adaptation layer until it has answered.
          [layer = std::move(adaptationLayer)]() -> Common::IRequestRouter* { return layer.get(); },
          kApplicationResponses, std::move(executor)) {}

BRALHttpRequestHandler::BRALHttpRequestHandler(
    const HttpRequest& request, std::shared_ptr<HttpConnection> connection,
    std::shared_ptr<BRAL::BRAdaptationLayer> adaptationLayer,
    std::shared_ptr<IRequestExecutor> executor)
    : BRALHttpRequestHandler(request, Common::RequestTarget(request.destination),
                             std::move(connection), std::move(adaptationLayer),
                             std::move(executor)) {}

}  // namespace BackendService
