#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>

#include "IHttpServiceConnectionHandler.hpp"

namespace BRAL {
class BRAdaptationLayer;
}

namespace BackendService {

class BRALEventRequestHandler;

// Claims the requests of the application interface (first path segment "bral") and serves
// them: event streams and plain requests, both handed to the adaptation layer. Keeps the open
// event streams alive and registers each with the adaptation layer as its event listener.
class BRALHttpConnectionHandler : public IHttpServiceConnectionHandler {
  public:
    explicit BRALHttpConnectionHandler(std::shared_ptr<BRAL::BRAdaptationLayer> adaptationLayer);

    bool canHandle(const std::string& method, const std::string& destination) override;
    void handle(const HttpRequest& request, std::shared_ptr<HttpConnection> connection) override;

    // Keeps the stream and makes its event receiver the adaptation layer's listener.
    void addEventStream(std::shared_ptr<BRALEventRequestHandler> stream);
    // Lets go of the stream and unregisters its event receiver. Takes the adaptation layer's
    // model lock inside this handler's lock: never call it while delivering an event or while
    // holding a stream's lock.
    void removeEventStream(const std::shared_ptr<BRALEventRequestHandler>& stream);
    // Lets go of every open stream; the server calls it once it stopped serving, since a stream
    // holds its connection, which holds the server that holds this handler.
    void closeEventStreams();
    std::size_t openEventStreams();

  private:
    std::shared_ptr<BRAL::BRAdaptationLayer> adaptationLayer_;
    std::mutex mutex_;
    std::set<std::shared_ptr<BRALEventRequestHandler>> streams_;
};

}  // namespace BackendService
