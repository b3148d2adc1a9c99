/*
 * Ties the general routing handler to the backend's API: the base class gets a function that looks
 * the router up when called, not a pointer fixed at construction.
 */
#include "dispatch/ZeltoHttpRequestHandler.hpp"

#include "system/IBackendAPI.hpp"
#include "system/IZeltoBackend.hpp"

namespace BackendService {

ZeltoHttpRequestHandler::ZeltoHttpRequestHandler(const HttpRequest& request,
                                                 Common::RequestTarget target,
                                                 std::shared_ptr<HttpConnection> connection)
    : RouterRequestHandler(
          request, std::move(target), std::move(connection),
          []() -> Common::IRequestRouter* { return Common::backendApi(); }, kApiResponses) {}

}  // namespace BackendService
