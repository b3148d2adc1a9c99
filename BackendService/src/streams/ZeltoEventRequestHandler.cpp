#include "streams/ZeltoEventRequestHandler.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "DeviceManagerSource.hpp"
#include "JSONSerializer.hpp"
#include "JSONSerializerException.hpp"
#include "Logger.hpp"
#include "device/ZeltoIDGenerator.hpp"
#include "dispatch/ZeltoHttpConnectionHandler.hpp"
#include "subscriptions/ISubscriptionManager.hpp"
#include "system/IZeltoBackend.hpp"

namespace BackendService {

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

ZeltoEventRequestHandler::ZeltoEventRequestHandler(const HttpRequest& request,
                                                   std::shared_ptr<HttpConnection> connection,
                                                   ZeltoHttpConnectionHandler& connectionHandler)
    : EventStreamRequestHandler(request, std::move(connection)),
      connectionHandler_(connectionHandler) {}

EventStreamRequestHandler::Opening ZeltoEventRequestHandler::openLocked() {
    connectionId_ = connectionHandler_.registerEventConnection(
        std::static_pointer_cast<ZeltoEventRequestHandler>(shared_from_this()));
    const std::string id = Common::uuidToText(connectionId_);
    return {{"X-Zelto-Event-Connection-ID", id},
            nlohmann::json{{"Greeting", "Welcome!"}, {"ZeltoEventConnectionID", id}}.dump()};
}

void ZeltoEventRequestHandler::handle(std::weak_ptr<Common::IEvent> event) {
    const auto locked = event.lock();
    if (!locked) return;
    const WrittenEvent& text = written(event, locked);
    queueEvent(text.name, text.data);
}

void ZeltoEventRequestHandler::endedLocked() {
    connectionHandler_.unregisterEventConnection(connectionId_);
}

void ZeltoEventRequestHandler::leave() {
    // A stream that ended keeps no subscriptions. Ending them takes device locks, under which
    // publishers hand events to streams.
    try {
        const auto backend = Common::currentBackend();
        backend->subscriptionManager()->UnsubscribeAll(eventReceiver());
    } catch (const std::runtime_error&) {
        // No backend (any more): nothing holds subscriptions.
    }
}

std::string ZeltoEventRequestHandler::describeLocked() const {
    return "Event stream " + Common::uuidToText(connectionId_);
}

ZeltoEventRequestHandler::Taken ZeltoEventRequestHandler::takeSubscription(
    const std::string& path) {
    std::lock_guard lock(streamMutex());
    if (hasEndedLocked()) return Taken::Refused;
    if (subscribedPaths_.count(path) != 0) return Taken::Already;
    if (subscribedPaths_.size() >= kMaxSubscriptions) return Taken::Refused;
    subscribedPaths_.insert(path);
    return Taken::New;
}

void ZeltoEventRequestHandler::returnSubscription(const std::string& path) {
    std::lock_guard lock(streamMutex());
    subscribedPaths_.erase(path);
}

boost::uuids::uuid ZeltoEventRequestHandler::connectionId() {
    std::lock_guard lock(streamMutex());
    return connectionId_;
}

}  // namespace BackendService
