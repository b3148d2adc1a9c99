/*
 * Chooses a handler for a request whose target is already parsed, and holds the open event streams
 * in a map from random identifier to stream. Registering puts a strong reference into the map,
 * lookups hand out weak ones, and unregistering or closing gives the strong ones up. One mutex
 * guards the map, and references taken out of it are dropped after it is unlocked.
 */
#include "dispatch/ZeltoHttpConnectionHandler.hpp"

#include <algorithm>
#include <boost/uuid/random_generator.hpp>

#include "dispatch/ZeltoHttpRequestHandler.hpp"
#include "streams/ZeltoEventRequestHandler.hpp"
#include "streams/ZeltoEventSubscriptionHandler.hpp"

namespace BackendService {

void ZeltoHttpConnectionHandler::handleParsed(const HttpRequest& request,
                                              const Common::RequestTarget& target,
                                              std::shared_ptr<HttpConnection> connection) {
    const auto& segments = target.segments();
    std::shared_ptr<HttpServiceAsyncRequestHandler> handler;
    // Tested first, so a target that counts as an event stream gets its handler here even if one
    // of its segments is "subscriptions".
    if (isEventStream(target)) {
        handler = std::make_shared<ZeltoEventRequestHandler>(request, std::move(connection), *this);
    } else if (std::find(segments.begin(), segments.end(), "subscriptions") != segments.end()) {
        handler = std::make_shared<ZeltoEventSubscriptionHandler>(request, target,
                                                                  std::move(connection), *this);
    } else {
        handler = std::make_shared<ZeltoHttpRequestHandler>(request, target, std::move(connection));
    }
    handler->start();
}

boost::uuids::uuid ZeltoHttpConnectionHandler::registerEventConnection(
    std::shared_ptr<ZeltoEventRequestHandler> handler) {
    std::lock_guard lock(mutex_);
    // A fresh generator seeded from the system's random source for every stream.
    boost::uuids::random_generator generator;
    const boost::uuids::uuid id = generator();
    connections_[id] = std::move(handler);
    return id;
}

std::weak_ptr<ZeltoEventRequestHandler> ZeltoHttpConnectionHandler::findEventConnection(
    const boost::uuids::uuid& id) {
    std::lock_guard lock(mutex_);
    const auto found = connections_.find(id);
    // An unknown identifier and a stream that has since ended look the same to the caller: lock()
    // on the result gives null.
    if (found == connections_.end()) return {};
    return found->second;
}

void ZeltoHttpConnectionHandler::unregisterEventConnection(const boost::uuids::uuid& id) {
    std::shared_ptr<ZeltoEventRequestHandler> released;
    {
        std::lock_guard lock(mutex_);
        const auto found = connections_.find(id);
        if (found == connections_.end()) return;
        released = std::move(found->second);
        connections_.erase(found);
    }
    // The stream may go with this last reference; that happens outside the registry's lock.
}

void ZeltoHttpConnectionHandler::closeEventConnections() {
    std::map<boost::uuids::uuid, std::shared_ptr<ZeltoEventRequestHandler>> released;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties the registry in one step. The references go with `released`, after the
        // unlock, so a stream that unregistered itself while ending would not meet a mutex its own
        // thread holds.
        released.swap(connections_);
    }
}

std::size_t ZeltoHttpConnectionHandler::openEventConnections() {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

}  // namespace BackendService
