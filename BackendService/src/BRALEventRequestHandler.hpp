#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "EventStreamFormat.hpp"
#include "HttpServiceAsyncRequestHandler.hpp"
#include "system/IEvent.hpp"

namespace BRAL {
class BRAdaptationLayer;
}

namespace BackendService {

class BRALHttpConnectionHandler;

// The adaptation layer's event stream: a response that never ends, carrying one
// Server-Sent-Event message per text event of the adaptation layer. Exactly one write is in
// flight; events that arrive meanwhile wait in arrival order. The stream ends when a write fails
// (the client went away) or when a client reads so slowly that its backlog exceeds the limits of
// the generic stream.
//
// The adaptation layer delivers events while it holds its model lock, and unregistering a stream
// takes that lock too. So the stream never unregisters while it holds its own lock or while an
// event is being delivered to it: a stream cut off during a delivery closes its connection, and
// the write in flight then completes on a server thread, where the stream unregisters.
class BRALEventRequestHandler : public HttpServiceAsyncRequestHandler,
                                public Common::IEventHandler {
  public:
    // Backlog limits of one stream, the same as the generic stream's.
    static constexpr std::size_t kMaxQueuedEvents = kEventStreamMaxQueuedEvents;
    static constexpr std::size_t kMaxQueuedBytes = kEventStreamMaxQueuedBytes;

    // What the adaptation layer holds as its listener: forwards events to the stream while the
    // stream exists. The stream owns it; the adaptation layer keeps it weakly.
    class UpdateEventProxy : public Common::IEventHandler {
      public:
        explicit UpdateEventProxy(std::weak_ptr<BRALEventRequestHandler> stream)
            : stream_(std::move(stream)) {}
        void handle(std::weak_ptr<Common::IEvent> event) override;

      private:
        std::weak_ptr<BRALEventRequestHandler> stream_;
    };

    BRALEventRequestHandler(const HttpRequest& request, std::shared_ptr<HttpConnection> connection,
                            std::shared_ptr<BRAL::BRAdaptationLayer> adaptationLayer,
                            BRALHttpConnectionHandler& connectionHandler);

    void handleRequest() override;
    void handle(std::weak_ptr<Common::IEvent> event) override;
    void onReadError(const boost::system::error_code& error) override;
    void onWriteError(const boost::system::error_code& error) override;
    void onWriteComplete() override;

    // What the adaptation layer is given as its listener: the stream's event receiver.
    std::weak_ptr<Common::IEventHandler> eventReceiver();

  private:
    void queueEvent(const std::string& name, const std::string& data);
    // Ends the stream: no more writes, the backlog dropped. With the mutex held.
    void endLocked();
    // With the mutex held: whether the caller is the one to unregister the ended stream, which
    // it must do after releasing the mutex.
    bool claimRemovalLocked();
    // Ends the stream and unregisters it; without the mutex, outside any event delivery.
    void end();
    std::shared_ptr<BRALEventRequestHandler> self();

    // Keeps the adaptation layer, with which the stream is registered, as long as the stream.
    std::shared_ptr<BRAL::BRAdaptationLayer> adaptationLayer_;
    BRALHttpConnectionHandler& connectionHandler_;
    std::mutex mutex_;
    std::deque<std::pair<std::string, std::string>> queue_;
    std::size_t queuedBytes_ = 0;
    std::shared_ptr<UpdateEventProxy> eventReceiver_;
    bool registered_ = false;  // added to the connection handler's open streams
    bool ended_ = false;       // nothing more is written
    bool removed_ = false;     // unregistered, or about to be by the one who claimed it
};

}  // namespace BackendService
