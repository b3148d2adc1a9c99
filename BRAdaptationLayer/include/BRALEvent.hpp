#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "system/IEvent.hpp"

namespace BRAL {

// An event of the application interface: one text, sent as it is on the adaptation layer's event
// stream. It has no name.
class BRALEvent : public Common::IEvent {
  public:
    explicit BRALEvent(std::string text) : text_(std::move(text)) {}
    std::string GetName() override { return ""; }
    const std::string& text() const { return text_; }

    // One element of an event's "events": the object `obj` at `path`, such as {"type":
    // "frames", "id": "12"} or {"type": "requests", "attr": "status"}.
    struct Change {
        nlohmann::json path;
        nlohmann::json obj;
    };
    // "application/json" + {"events": [{"path": path, "obj": obj}]}.
    static std::shared_ptr<BRALEvent> change(const nlohmann::json& path, const nlohmann::json& obj);
    // "application/json" + {"events": [{"path": ..., "obj": ...}, ...]}, in the given order.
    static std::shared_ptr<BRALEvent> changes(const std::vector<Change>& changes);
    // The model's own events name their path at the top as well: "application/json" + the
    // members of `path` and "events": [{"path": path, "obj": obj}].
    static std::shared_ptr<BRALEvent> topicChange(const nlohmann::json& path,
                                                  const nlohmann::json& obj);
    // "application_error" + {"error": message}.
    static std::shared_ptr<BRALEvent> applicationError(const std::string& message);
    // message + "(" + property + ")": reading a property failed while an event was built.
    static std::shared_ptr<BRALEvent> propertyError(const std::string& message,
                                                    const std::string& property);
    // The text "project_dirty".
    static std::shared_ptr<BRALEvent> projectDirty();

  private:
    // The one place that writes the envelope: the members of `top`, then "events".
    static std::shared_ptr<BRALEvent> Envelope(const std::vector<Change>& changes,
                                               const nlohmann::json& top);

    std::string text_;
};

// Compact JSON text (members in ascending name order, non-ASCII left as it is); an invalid UTF-8
// sequence in a text is replaced rather than failing the whole answer.
std::string compactJSON(const nlohmann::json& value);

// Hands `event` to `listener`, if it is still there.
void deliver(const std::weak_ptr<Common::IEventHandler>& listener,
             const std::shared_ptr<BRALEvent>& event);

}  // namespace BRAL
