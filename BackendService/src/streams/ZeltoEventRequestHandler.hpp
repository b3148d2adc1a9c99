#pragma once

#include <boost/uuid/uuid.hpp>
#include <cstddef>
#include <memory>
#include <set>
#include <string>

#include "streams/EventStreamRequestHandler.hpp"

namespace BackendService {

class ZeltoHttpConnectionHandler;

// The generic event stream: carries the device events that it was subscribed to, each as its
// name and its JSON. It is found by the connection identifier under which it registered with
// the connection handler; subscriptions hold its event receiver. When it ends it leaves the
// registry at once and drops every subscription made through it.
class ZeltoEventRequestHandler : public EventStreamRequestHandler {
  public:
    using ZeltoEventProxy = EventProxy;

    ZeltoEventRequestHandler(const HttpRequest& request, std::shared_ptr<HttpConnection> connection,
                             ZeltoHttpConnectionHandler& connectionHandler);

    void handle(std::weak_ptr<Common::IEvent> event) override;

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
    Opening openLocked() override;
    void endedLocked() override;
    void leave() override;
    std::string describeLocked() const override;

    ZeltoHttpConnectionHandler& connectionHandler_;
    std::set<std::string> subscribedPaths_;
    boost::uuids::uuid connectionId_{};
};

}  // namespace BackendService
