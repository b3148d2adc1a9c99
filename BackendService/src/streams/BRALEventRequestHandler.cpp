/*
 * Turns adaptation layer events into messages of one event stream. The base class sets the order:
 * openLocked supplies the last header and the greeting, join then adds the stream to the
 * connection handler, and leave takes it out again.
 */
#include "streams/BRALEventRequestHandler.hpp"

#include "BRALEvent.hpp"
#include "dispatch/BRALHttpConnectionHandler.hpp"

namespace BackendService {

namespace {

// The data of the greeting that opens the stream.
constexpr const char* kGreeting = "Bienvenue!";

}  // namespace

BRALEventRequestHandler::BRALEventRequestHandler(
    const HttpRequest& request, std::shared_ptr<HttpConnection> connection,
    std::shared_ptr<BRAL::BRAdaptationLayer> adaptationLayer,
    BRALHttpConnectionHandler& connectionHandler)
    : EventStreamRequestHandler(request, std::move(connection)),
      adaptationLayer_(std::move(adaptationLayer)),
      connectionHandler_(connectionHandler) {}

std::shared_ptr<BRALEventRequestHandler> BRALEventRequestHandler::self() {
    // Needs the object to be owned by a shared_ptr already, so it cannot be used in the
    // constructor.
    return std::static_pointer_cast<BRALEventRequestHandler>(shared_from_this());
}

EventStreamRequestHandler::Opening BRALEventRequestHandler::openLocked() {
    return {{"Transfer-Encoding", "identity"}, kGreeting};
}

void BRALEventRequestHandler::join() {
    connectionHandler_.addEventStream(self());
}

void BRALEventRequestHandler::leave() {
    // Can run more than once for the same stream, so removal has to tolerate one that is already
    // out.
    connectionHandler_.removeEventStream(self());
}

std::string BRALEventRequestHandler::describeLocked() const {
    return "Adaptation layer event stream";
}

void BRALEventRequestHandler::handle(std::weak_ptr<Common::IEvent> event) {
    const auto locked = event.lock();
    if (!locked) return;
    const std::string name = locked->GetName();
    const auto* text = dynamic_cast<const BRAL::BRALEvent*>(locked.get());
    // An event of another type still goes out under its name, with empty data.
    queueEvent(name, text ? text->text() : std::string());
}

}  // namespace BackendService
