#pragma once

#include <functional>
#include <memory>

#include "dispatch/HttpServiceAsyncRequestHandler.hpp"
#include "dispatch/IRequestExecutor.hpp"
#include "dispatch/RouterResponse.hpp"
#include "http/IRequestRouter.hpp"
#include "http/RequestTarget.hpp"

namespace BackendService {

// Hands one request of an HTTP interface to that interface's router, by method, and answers the
// router's result as the interface's response policy says. A method the router does not take
// is answered 405.
//
// Without an executor the request is served on the calling thread, and exceptions the router
// lets escape reach the server, which answers them (400 for malformed input, 500 otherwise).
// With an executor the request is served there, once its body is read, and such exceptions are
// answered the same way from there.
class RouterRequestHandler : public HttpServiceAsyncRequestHandler {
  public:
    // Gives the router when the request is served.
    using RouterSource = std::function<Common::IRequestRouter*()>;

    RouterRequestHandler(const HttpRequest& request, Common::RequestTarget target,
                         std::shared_ptr<HttpConnection> connection, RouterSource router,
                         ResponsePolicy responses,
                         std::shared_ptr<IRequestExecutor> executor = nullptr);

    void handleRequest() override;

  private:
    Common::RequestResult route();
    void answer(Common::RequestResult result);
    void serveOnExecutor();

    const Common::RequestTarget target_;
    const RouterSource router_;
    const ResponsePolicy responses_;
    std::shared_ptr<IRequestExecutor> executor_;
};

}  // namespace BackendService
