#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "dispatch/HttpServiceAsyncRequestHandler.hpp"
#include "streams/EventStreamFormat.hpp"
#include "system/IEvent.hpp"

namespace BackendService {

// An event stream: a response that never ends, carrying one Server-Sent-Event message per event
// it is handed. Exactly one write is in flight; events that arrive meanwhile wait in arrival
// order. The stream ends when the connection closes or a write fails (the client went away), or
// when a client reads so slowly that its backlog exceeds the limits below.
//
// Both interfaces' streams are this one; what differs is given by the hooks below: how the
// stream is found by those who publish to it (and forgets it again), its last header and its
// greeting, how an event becomes a name and data, and how it names itself in the log.
//
// Publishers may hand events while they hold locks that leaving takes (the adaptation layer's
// model lock). So the stream never leaves while it holds its own lock or while an event is being
// handed to it: a stream cut off during a delivery closes its connection, and leaves when the
// write in flight completes (or the connection reports its close) on a server thread.
class EventStreamRequestHandler : public HttpServiceAsyncRequestHandler,
                                  public Common::IEventHandler {
  public:
    // Backlog limits of one stream.
    static constexpr std::size_t kMaxQueuedEvents = kEventStreamMaxQueuedEvents;
    static constexpr std::size_t kMaxQueuedBytes = kEventStreamMaxQueuedBytes;

    // What publishers hold: forwards events to its stream while the stream exists. The stream
    // owns it; publishers keep it weakly, so a stream that has ended cannot be called.
    class EventProxy : public Common::IEventHandler {
      public:
        explicit EventProxy(std::weak_ptr<EventStreamRequestHandler> stream)
            : stream_(std::move(stream)) {}
        void handle(std::weak_ptr<Common::IEvent> event) override;

      private:
        std::weak_ptr<EventStreamRequestHandler> stream_;
    };

    void handleRequest() final;
    void onReadError(const boost::system::error_code& error) final;
    void onWriteError(const boost::system::error_code& error) final;
    void onWriteComplete() final;

    // What publishers are given: the stream's event receiver.
    std::weak_ptr<Common::IEventHandler> eventReceiver();

  protected:
    EventStreamRequestHandler(const HttpRequest& request,
                              std::shared_ptr<HttpConnection> connection);

    // Writes the message of (name, data) now, or queues it behind the write in flight; a
    // backlog over the limits cuts the client off. Nothing once the stream has ended.
    void queueEvent(const std::string& name, const std::string& data);

    // The stream's lock, which guards its state and that of the hooks' own fields.
    std::mutex& streamMutex() { return mutex_; }
    // With the lock held.
    bool hasEndedLocked() const { return ended_; }

    // ---- What the streams of the two interfaces do differently ----

    struct Opening {
        Common::HttpHeader lastHeader;  // follows the headers both streams send
        std::string greeting;           // the data of the greeting
    };
    // As the stream starts, with its lock held: makes it findable where that takes only leaf
    // locks, and says how the response opens.
    virtual Opening openLocked() = 0;
    // Once the greeting is on its way, without the lock: lets the stream receive events where
    // that takes other locks.
    virtual void join() {}
    // Once, when the stream ends, with its lock held (leaf locks only).
    virtual void endedLocked() {}
    // Without the lock and outside any event delivery, whenever the end of a stream that has
    // joined is noticed (at least once): lets go of what an ended stream must not keep.
    virtual void leave() {}
    // How the log names the stream; with the lock held.
    virtual std::string describeLocked() const = 0;
    // Whether every event written or queued is logged at debug level.
    virtual bool logsEvents() const { return false; }

  private:
    // Ends the stream: nothing more is written, the backlog dropped. With the lock held.
    void stopLocked();
    // Ends the stream and leaves; without the lock, outside any event delivery.
    void end();

    std::mutex mutex_;
    std::deque<std::pair<std::string, std::string>> queue_;
    std::size_t queuedBytes_ = 0;
    std::shared_ptr<EventProxy> eventReceiver_;
    bool joined_ = false;  // join() has run
    bool ended_ = false;   // nothing more is written
};

}  // namespace BackendService
