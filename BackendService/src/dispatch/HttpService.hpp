#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "dispatch/IHttpServiceConnectionHandler.hpp"

namespace BackendService {

// The server's request entry: answers GET /stop itself and hands every other request to the
// first connection handler that accepts it.
class HttpService {
  public:
    void operator()(const HttpRequest& request, std::shared_ptr<HttpConnection> connection);

    // Handlers are added before the server runs and never changed while requests arrive.
    void addConnectionHandler(std::shared_ptr<IHttpServiceConnectionHandler> handler);
    void setStopAction(std::function<void()> action);

  private:
    std::function<void()> stopAction_;
    std::vector<std::shared_ptr<IHttpServiceConnectionHandler>> handlers_;
};

}  // namespace BackendService
