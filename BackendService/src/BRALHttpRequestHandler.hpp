#pragma once

#include <memory>

#include "HttpServiceAsyncRequestHandler.hpp"
#include "IRequestExecutor.hpp"

namespace BRAL {
class BRAdaptationLayer;
}

namespace BackendService {

// Hands one request of the application interface to the adaptation layer and answers its
// result, body included.
//
// Without an executor the request is served on the calling thread, and exceptions the
// adaptation layer lets escape reach the server, which answers them (400 for malformed input,
// 500 otherwise). With an executor the request is served there, once its body is read, and such
// exceptions are answered the same way from there.
class BRALHttpRequestHandler : public HttpServiceAsyncRequestHandler {
  public:
    BRALHttpRequestHandler(const HttpRequest& request, std::shared_ptr<HttpConnection> connection,
                           std::shared_ptr<BRAL::BRAdaptationLayer> adaptationLayer,
                           std::shared_ptr<IRequestExecutor> executor = nullptr);

    void handleRequest() override;

  private:
    Common::RequestResult route();
    void answer(const Common::RequestResult& result);
    void serveOnExecutor();

    std::shared_ptr<BRAL::BRAdaptationLayer> adaptationLayer_;
    std::shared_ptr<IRequestExecutor> executor_;
};

}  // namespace BackendService
