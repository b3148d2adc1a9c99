/*
 * Builds the texts of the adaptation layer's events. The three JSON change forms share one
 * envelope writer, while the error and dirty events compose their text directly; `deliver` then
 * passes a finished event to a listener that may be gone by then.
 */
#include "BRALEvent.hpp"

#include <nlohmann/json.hpp>

namespace BRAL {

std::string compactJSON(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::shared_ptr<BRALEvent> BRALEvent::Envelope(const std::vector<Change>& changes,
                                               const nlohmann::json& top) {
    nlohmann::json events = nlohmann::json::array();
    for (const auto& change : changes) {
        nlohmann::json element = nlohmann::json::object();
        element["path"] = change.path;
        element["obj"] = change.obj;
        events.push_back(std::move(element));
    }
    // A null `top` adds no members. For a topic change at {"type": "frames", "id": "12"} the text
    // becomes application/json{"events":[...],"id":"12","type":"frames"}. Since "events" is set
    // last, it replaces a member of that name in `top`.
    nlohmann::json body = top.is_object() ? top : nlohmann::json::object();
    body["events"] = std::move(events);
    return std::make_shared<BRALEvent>("application/json" + compactJSON(body));
}

std::shared_ptr<BRALEvent> BRALEvent::change(const nlohmann::json& path,
                                             const nlohmann::json& obj) {
    return Envelope({Change{path, obj}}, nullptr);
}

std::shared_ptr<BRALEvent> BRALEvent::changes(const std::vector<Change>& changes) {
    return Envelope(changes, nullptr);
}

std::shared_ptr<BRALEvent> BRALEvent::topicChange(const nlohmann::json& path,
                                                  const nlohmann::json& obj) {
    return Envelope({Change{path, obj}}, path);
}

std::shared_ptr<BRALEvent> BRALEvent::applicationError(const std::string& message) {
    nlohmann::json body = nlohmann::json::object();
    body["error"] = message;
    return std::make_shared<BRALEvent>("application_error" + compactJSON(body));
}

std::shared_ptr<BRALEvent> BRALEvent::propertyError(const std::string& message,
                                                    const std::string& property) {
    return std::make_shared<BRALEvent>(message + "(" + property + ")");
}

std::shared_ptr<BRALEvent> BRALEvent::projectDirty() {
    return std::make_shared<BRALEvent>("project_dirty");
}

void deliver(const std::weak_ptr<Common::IEventHandler>& listener,
             const std::shared_ptr<BRALEvent>& event) {
    // Locking keeps the handler alive for the whole call; once the listener is gone, the event is
    // dropped.
    if (auto handler = listener.lock()) handler->handle(event);
}

}  // namespace BRAL
