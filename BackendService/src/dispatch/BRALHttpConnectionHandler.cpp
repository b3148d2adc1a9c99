/*
 * Sends each claimed request to a stream handler or a plain request handler and keeps the set of
 * open streams. A kept stream sits in two places: streams_ holds the reference that keeps it
 * alive, and the fan-out holds its receiver. The fan-out is registered with the adaptation layer
 * once, on the first stream, and stays registered when the set is empty again. mutex_ guards only
 * the set and is never held during calls to the fan-out or the adaptation layer.
 */
#include "dispatch/BRALHttpConnectionHandler.hpp"

#include "BRAdaptationLayer.hpp"
#include "dispatch/BRALHttpRequestHandler.hpp"
#include "streams/BRALEventFanOut.hpp"
#include "streams/BRALEventRequestHandler.hpp"

namespace BackendService {

BRALHttpConnectionHandler::BRALHttpConnectionHandler(
    std::shared_ptr<BRAL::BRAdaptationLayer> adaptationLayer,
    std::shared_ptr<IRequestExecutor> requests)
    : RouterConnectionHandler("bral"),
      adaptationLayer_(std::move(adaptationLayer)),
      requests_(std::move(requests)),
      fanOut_(std::make_shared<BRALEventFanOut>()) {}

void BRALHttpConnectionHandler::handleParsed(const HttpRequest& request,
                                             const Common::RequestTarget& target,
                                             std::shared_ptr<HttpConnection> connection) {
    std::shared_ptr<HttpServiceAsyncRequestHandler> handler;
    if (isEventStream(target)) {
        handler = std::make_shared<BRALEventRequestHandler>(request, std::move(connection),
                                                            adaptationLayer_, *this);
    } else {
        handler = std::make_shared<BRALHttpRequestHandler>(request, target, std::move(connection),
                                                           adaptationLayer_, requests_);
    }
    handler->start();
}

void BRALHttpConnectionHandler::addEventStream(std::shared_ptr<BRALEventRequestHandler> stream) {
    if (!adaptationLayer_) return;
    // Taken before the stream is moved into the set, which leaves the parameter empty.
    const auto receiver = stream->eventReceiver();
    {
        std::lock_guard lock(mutex_);
        streams_.insert(std::move(stream));
    }
    // The receiver joins before the listener is registered, so the first stream is in place when
    // events begin.
    fanOut_->add(receiver);
    // Outside this handler's lock: the adaptation layer takes its model lock, under which it
    // delivers events.
    std::call_once(listening_, [this] { adaptationLayer_->addEventListener(fanOut_); });
}

void BRALHttpConnectionHandler::removeEventStream(
    const std::shared_ptr<BRALEventRequestHandler>& stream) {
    if (!adaptationLayer_) return;
    const auto receiver = stream->eventReceiver();
    fanOut_->remove(receiver);
    std::shared_ptr<BRALEventRequestHandler> released;
    {
        std::lock_guard lock(mutex_);
        // Removing a stream that is no longer in the set, for instance after closeEventStreams(),
        // changes nothing.
        const auto found = streams_.find(stream);
        if (found != streams_.end()) {
            released = *found;
            streams_.erase(found);
        }
    }
    // The stream may go with this last reference; that happens outside the lock.
}

void BRALHttpConnectionHandler::closeEventStreams() {
    fanOut_->clear();
    // Declared outside the locked block, so the streams are released after the mutex.
    std::set<std::shared_ptr<BRALEventRequestHandler>> released;
    {
        std::lock_guard lock(mutex_);
        released.swap(streams_);
    }
}

std::size_t BRALHttpConnectionHandler::openEventStreams() {
    std::lock_guard lock(mutex_);
    return streams_.size();
}

}  // namespace BackendService
