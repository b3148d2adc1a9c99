#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "objects/ListenerSlot.hpp"
#include "system/IEvent.hpp"

namespace BRAL {

// Where the model's events go: the one listener (the adaptation layer's event stream that
// registered last), and the events the model sends itself: the project state, the UI states and
// the status of requests. An event without a live listener is dropped.
class ModelEventAnnouncer {
  public:
    std::weak_ptr<Common::IEventHandler> listener() const { return listener_.get(); }
    void setListener(std::weak_ptr<Common::IEventHandler> listener) {
        listener_.set(std::move(listener));
    }

    // "project_up_to_date", or "project_dirty" once each time the project turns dirty: a
    // change to a project that is already dirty is not announced again.
    void announceProjectState(bool dirty);
    // The project was recalled and nothing of it changed since: its next change is news again.
    void forgetDirtyAnnouncement() { dirtyAnnounced_ = false; }
    void announceUiStates(const nlohmann::json& uiStates);
    // The status object of a request ({"id": ..., "status": ...} and what the request adds).
    void announceRequestStatus(const nlohmann::json& status);

  private:
    ListenerSlot listener_;
    // Whether "project_dirty" went out since the project was last stored or recalled.
    std::atomic<bool> dirtyAnnounced_{false};
};

}  // namespace BRAL
