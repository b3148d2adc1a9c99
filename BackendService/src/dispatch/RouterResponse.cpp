/*
 * Builds the status, headers and body of an answer from a router result and the interface's
 * policy.
 */
#include "dispatch/RouterResponse.hpp"

namespace BackendService {

RouterResponse routerResponse(Common::RequestResult result, const ResponsePolicy& policy) {
    const bool ok = result.status == Common::ResultStatus::Ok;
    RouterResponse response;
    response.status = ok ? 200 : Common::statusForResult(result.status);
    // Settled before the content headers, which take the body's size: a dropped error body is
    // announced with size 0.
    if (ok || policy.errorBodies) response.body = std::move(result.body);
    response.headers = Common::corsHeaders();
    Common::appendHeaders(response.headers, ok ? Common::jsonHeaders(response.body.size())
                                               : Common::textHeaders(response.body.size()));
    Common::appendHeaders(response.headers, Common::toHeaders(result.headers));
    return response;
}

}  // namespace BackendService
