#pragma once

#include <boost/uuid/uuid.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "EventStreamFormat.hpp"
#include "HttpServiceAsyncRequestHandler.hpp"
#include "system/IEvent.hpp"

namespace BackendService {

class ZeltoHttpConnectionHandler;

// The generic event stream: a response that never ends, carrying one Server-Sent-Event message
// per device event that the stream was subscribed to. Exactly one write is in flight; events
// that arrive meanwhile wait in arrival order. The stream ends when a write fails (the client
// went away) or when a client reads so slowly that its backlog exceeds the limits below.
class ZeltoEventRequestHandler : public HttpServiceAsyncRequestHandler,
                                 public Common::IEventHandler {
  public:
    // Backlog limits of one stream.
    static constexpr std::size_t kMaxQueuedEvents = kEventStreamMaxQueuedEvents;
    static constexpr std::size_t kMaxQueuedBytes = kEventStreamMaxQueuedBytes;

    // Forwards events to its stream while the stream exists. Subscriptions hold it weakly; the
    // stream owns it.
    class ZeltoEventProxy : public Common::IEventHandler {
      public:
        explicit ZeltoEventProxy(std::weak_ptr<ZeltoEventRequestHandler> stream)
            : stream_(std::move(stream)) {}
        void handle(std::weak_ptr<Common::IEvent> event) override;

      private:
        std::weak_ptr<ZeltoEventRequestHandler> stream_;
    };

    ZeltoEventRequestHandler(const HttpRequest& request, std::shared_ptr<HttpConnection> connection,
                             ZeltoHttpConnectionHandler& connectionHandler);

    void handleRequest() override;
    void handle(std::weak_ptr<Common::IEvent> event) override;
    void onReadError(const boost::system::error_code& error) override;
    void onWriteError(const boost::system::error_code& error) override;
    void onWriteComplete() override;

    // What subscriptions are given: the stream's event receiver.
    std::weak_ptr<Common::IEventHandler> eventReceiver();
    // At most this many subscription paths are subscribed through one stream (unsubscribing
    // gives one back): a client cannot make the service hold subscriptions without end.
    static constexpr std::size_t kMaxSubscriptions = 16384;
    enum class Taken { New, Already, Refused };
    // Counts a subscription of `path`: New, Already (counted before), or Refused once the stream
    // has ended or holds the most it may.
    Taken takeSubscription(const std::string& path);
    // Forgets the subscription of `path` (unsubscribed, or a new one that was refused).
    void returnSubscription(const std::string& path);
    boost::uuids::uuid connectionId();

  private:
    // The connection closed (the client went away): the stream ends.
    void onConnectionClosed();
    // Ends the stream and every subscription made through it.
    void finish();
    void queueEvent(const std::string& name, const std::string& data);
    // Ends the stream: no more writes, out of the registry. With the mutex held.
    void endLocked();

    ZeltoHttpConnectionHandler& connectionHandler_;
    std::mutex mutex_;
    std::deque<std::pair<std::string, std::string>> queue_;
    std::size_t queuedBytes_ = 0;
    std::set<std::string> subscribedPaths_;
    boost::uuids::uuid connectionId_{};
    std::shared_ptr<ZeltoEventProxy> eventReceiver_;
    bool ended_ = false;
};

}  // namespace BackendService
