#pragma once

#include "dispatch/HttpServiceAsyncRequestHandler.hpp"
#include "http/RequestTarget.hpp"

namespace BackendService {

class ZeltoHttpConnectionHandler;

// Subscribes (POST) or unsubscribes (DELETE) the event stream named by the request header
// "X-Zelto-Event-Connection-ID" to the events the path names.
class ZeltoEventSubscriptionHandler : public HttpServiceAsyncRequestHandler {
  public:
    static constexpr const char* kConnectionIdHeader = "X-Zelto-Event-Connection-ID";

    ZeltoEventSubscriptionHandler(const HttpRequest& request, Common::RequestTarget target,
                                  std::shared_ptr<HttpConnection> connection,
                                  ZeltoHttpConnectionHandler& connectionHandler);

    void handleRequest() override;

  private:
    const Common::RequestTarget target_;
    ZeltoHttpConnectionHandler& connectionHandler_;
};

}  // namespace BackendService
