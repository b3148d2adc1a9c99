#pragma once

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "system/IEvent.hpp"

namespace BRAL {

// An event of the application interface: one text, sent as it is on the adaptation layer's event
// stream. It has no name.
class BRALEvent : public Common::IEvent {
  public:
    explicit BRALEvent(std::string text) : text_(std::move(text)) {}
    std::string GetName() override { return ""; }
    const std::string& text() const { return text_; }

    // "application/json" + {"events": events}.
    static std::shared_ptr<BRALEvent> changes(const nlohmann::json& events);
    // "application_error" + {"error": message}.
    static std::shared_ptr<BRALEvent> applicationError(const std::string& message);
    // message + "(" + property + ")": reading a property failed while an event was built.
    static std::shared_ptr<BRALEvent> propertyError(const std::string& message,
                                                    const std::string& property);
    // The text "project_dirty".
    static std::shared_ptr<BRALEvent> projectDirty();

  private:
    std::string text_;
};

// Compact JSON text (members in ascending name order, non-ASCII left as it is); an invalid UTF-8
// sequence in a text is replaced rather than failing the whole answer.
std::string compactJSON(const nlohmann::json& value);

// Hands `event` to `listener`, if it is still there.
void deliver(const std::weak_ptr<Common::IEventHandler>& listener,
             const std::shared_ptr<BRALEvent>& event);

}  // namespace BRAL
