#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>

#include "dispatch/IRequestExecutor.hpp"
#include "dispatch/RouterConnectionHandler.hpp"

namespace BRAL {
class BRAdaptationLayer;
}

namespace BackendService {

class BRALEventFanOut;
class BRALEventRequestHandler;

// Claims the requests of the application interface (first path segment "bral") and serves
// them: event streams and plain requests, both handed to the adaptation layer. Keeps the open
// event streams alive; every one of them receives the adaptation layer's events, through one
// listener that hands each event to all of them.
//
// Plain requests wait for the adaptation layer's model lock, some also for timed events of the
// amplifiers; given an executor, they are served there, so that the calling thread is free at
// once. Without one they are served on the calling thread. Event streams always start on the
// calling thread.
class BRALHttpConnectionHandler : public RouterConnectionHandler {
  public:
    explicit BRALHttpConnectionHandler(std::shared_ptr<BRAL::BRAdaptationLayer> adaptationLayer,
                                       std::shared_ptr<IRequestExecutor> requests = nullptr);

    void handleParsed(const HttpRequest& request, const Common::RequestTarget& target,
                      std::shared_ptr<HttpConnection> connection) override;

    // Keeps the stream, which receives the adaptation layer's events from now on. The first
    // stream makes this handler the adaptation layer's listener, which takes its model lock.
    void addEventStream(std::shared_ptr<BRALEventRequestHandler> stream);
    // Lets go of the stream; it receives no more events. Never call it while holding a stream's
    // lock.
    void removeEventStream(const std::shared_ptr<BRALEventRequestHandler>& stream);
    // Lets go of every open stream; the server calls it once it stopped serving, since a stream
    // holds its connection, which holds the server that holds this handler.
    void closeEventStreams();
    std::size_t openEventStreams();

  private:
    bool available() const override { return adaptationLayer_ != nullptr; }

    std::shared_ptr<BRAL::BRAdaptationLayer> adaptationLayer_;
    const std::shared_ptr<IRequestExecutor> requests_;
    const std::shared_ptr<BRALEventFanOut> fanOut_;
    std::once_flag listening_;
    std::mutex mutex_;
    std::set<std::shared_ptr<BRALEventRequestHandler>> streams_;
};

}  // namespace BackendService
