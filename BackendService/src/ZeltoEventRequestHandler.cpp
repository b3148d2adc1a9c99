#include "ZeltoEventRequestHandler.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "DeviceManagerSource.hpp"
#include "EventStreamFormat.hpp"
#include "JSONSerializer.hpp"
#include "JSONSerializerException.hpp"
#include "Logger.hpp"
#include "ZeltoHttpConnectionHandler.hpp"
#include "device/ZeltoIDGenerator.hpp"
#include "subscriptions/ISubscriptionManager.hpp"
#include "system/IZeltoBackend.hpp"

namespace BackendService {

void ZeltoEventRequestHandler::ZeltoEventProxy::handle(std::weak_ptr<Common::IEvent> event) {
    if (auto stream = stream_.lock()) stream->handle(std::move(event));
}

ZeltoEventRequestHandler::ZeltoEventRequestHandler(const HttpRequest& request,
                                                   std::shared_ptr<HttpConnection> connection,
                                                   ZeltoHttpConnectionHandler& connectionHandler)
    : HttpServiceAsyncRequestHandler(request, std::move(connection)),
      connectionHandler_(connectionHandler) {}

void ZeltoEventRequestHandler::handleRequest() {
    auto self = std::static_pointer_cast<ZeltoEventRequestHandler>(shared_from_this());
    std::lock_guard lock(mutex_);
    eventReceiver_ = std::make_shared<ZeltoEventProxy>(self);
    connection->setStatus(200);
    connectionId_ = connectionHandler_.registerEventConnection(self);
    const std::string id = Common::uuidToText(connectionId_);
    Common::HttpHeaders headers = eventStreamHeaders();
    headers.emplace_back("X-Zelto-Event-Connection-ID", id);
    connection->setHeaders(headers);
    // A client that goes away frees its connection id at once, not only when the next event
    // cannot be written.
    connection->onClose([weak = std::weak_ptr<ZeltoEventRequestHandler>(self)] {
        if (auto stream = weak.lock()) stream->onConnectionClosed();
    });
    responseBody = streamGreeting(
        nlohmann::json{{"Greeting", "Welcome!"}, {"ZeltoEventConnectionID", id}}.dump());
    writeBody();
}

namespace {

// The text of the event last written on this thread. Publishers hand an event to every stream
// subscribed to it one after the other on their own thread, so it is written once for all of
// them. The weak reference keeps the event's control block, so a later event cannot be taken
// for it.
struct WrittenEvent {
    std::weak_ptr<Common::IEvent> event;
    std::string name;
    std::string data;
};

bool sameEvent(const std::weak_ptr<Common::IEvent>& a, const std::weak_ptr<Common::IEvent>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

const WrittenEvent& written(const std::weak_ptr<Common::IEvent>& event,
                            const std::shared_ptr<Common::IEvent>& locked) {
    thread_local WrittenEvent last;
    if (!last.event.expired() && sameEvent(last.event, event)) return last;
    last.event = event;
    last.name = locked->GetName();
    last.data.clear();
    try {
        Serialization::JSONSerializer serializer(BackendAPI::backendDeviceManagerSource());
        locked->Serialize(serializer);
        // Bytes that are not UTF-8 become U+FFFD instead of losing the event's data.
        last.data =
            serializer.TakeJSON().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& e) {
        // The event still goes out, without data; publishers are never failed by a stream.
        if (!dynamic_cast<const Serialization::JSONSerializerException*>(&e)) {
            ZLOG(Logger::LogLevel::Warning)
                << "Event '" << last.name << "' could not be written: " << e.what();
        }
    }
    return last;
}

}  // namespace

void ZeltoEventRequestHandler::handle(std::weak_ptr<Common::IEvent> event) {
    const auto locked = event.lock();
    if (!locked) return;
    const WrittenEvent& text = written(event, locked);
    queueEvent(text.name, text.data);
}

void ZeltoEventRequestHandler::queueEvent(const std::string& name, const std::string& data) {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    if (!responseBody.empty()) {
        if (queue_.size() >= kMaxQueuedEvents ||
            queuedBytes_ + name.size() + data.size() > kMaxQueuedBytes) {
            ZLOG(Logger::LogLevel::Warning)
                << "Event stream " << Common::uuidToText(connectionId_) << " ended: the client"
                << " does not keep up (" << queue_.size() << " events waiting).";
            endLocked();
            connection->close();
            return;
        }
        queuedBytes_ += name.size() + data.size();
        queue_.emplace_back(name, data);
        return;
    }
    responseBody = formatEvent(name, data);
    writeBody();
}

void ZeltoEventRequestHandler::onWriteComplete() {
    std::lock_guard lock(mutex_);
    responseBody.clear();
    if (ended_ || queue_.empty()) return;
    auto [name, data] = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_ -= name.size() + data.size();
    responseBody = formatEvent(name, data);
    writeBody();
}

void ZeltoEventRequestHandler::onReadError(const boost::system::error_code&) {
    finish();
}

void ZeltoEventRequestHandler::onWriteError(const boost::system::error_code&) {
    finish();
}

void ZeltoEventRequestHandler::onConnectionClosed() {
    finish();
}

void ZeltoEventRequestHandler::finish() {
    std::weak_ptr<Common::IEventHandler> receiver;
    {
        std::lock_guard lock(mutex_);
        endLocked();
        receiver = eventReceiver_;
    }
    // A stream that ended keeps no subscriptions. Outside the stream's lock: ending them takes
    // device locks, under which publishers hand events to streams.
    try {
        const auto backend = Common::currentBackend();
        backend->subscriptionManager()->UnsubscribeAll(receiver);
    } catch (const std::runtime_error&) {
        // No backend (any more): nothing holds subscriptions.
    }
}

ZeltoEventRequestHandler::Taken ZeltoEventRequestHandler::takeSubscription(
    const std::string& path) {
    std::lock_guard lock(mutex_);
    if (ended_) return Taken::Refused;
    if (subscribedPaths_.count(path) != 0) return Taken::Already;
    if (subscribedPaths_.size() >= kMaxSubscriptions) return Taken::Refused;
    subscribedPaths_.insert(path);
    return Taken::New;
}

void ZeltoEventRequestHandler::returnSubscription(const std::string& path) {
    std::lock_guard lock(mutex_);
    subscribedPaths_.erase(path);
}

void ZeltoEventRequestHandler::endLocked() {
    if (ended_) return;
    ended_ = true;
    queue_.clear();
    queuedBytes_ = 0;
    connectionHandler_.unregisterEventConnection(connectionId_);
}

std::weak_ptr<Common::IEventHandler> ZeltoEventRequestHandler::eventReceiver() {
    std::lock_guard lock(mutex_);
    return eventReceiver_;
}

boost::uuids::uuid ZeltoEventRequestHandler::connectionId() {
    std::lock_guard lock(mutex_);
    return connectionId_;
}

}  // namespace BackendService
