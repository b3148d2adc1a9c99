/*
 * Turns changes of the project into events for a single, weakly held listener. The mutex covers
 * only reading and replacing that listener, which is copied out before delivery, so a handler may
 * call setListener without locking the mutex twice. Repeated dirty reports collapse into one event
 * until an up-to-date report resets the flag.
 */
#include "ModelEventAnnouncer.hpp"

#include "BRALEvent.hpp"

namespace BRAL {

using nlohmann::json;

std::weak_ptr<Common::IEventHandler> ModelEventAnnouncer::listener() const {
    std::lock_guard lock(mutex_);
    return listener_;
}

void ModelEventAnnouncer::setListener(std::weak_ptr<Common::IEventHandler> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void ModelEventAnnouncer::announceProjectState(bool dirty) {
    if (dirty) {
        if (!dirtyAnnounced_.exchange(true)) deliver(listener(), BRALEvent::projectDirty());
        return;
    }
    dirtyAnnounced_ = false;
    deliver(listener(), std::make_shared<BRALEvent>("project_up_to_date"));
}

void ModelEventAnnouncer::announceUiStates(const json& uiStates) {
    const json path = {{"type", "ui_states"}, {"id", "1"}};
    deliver(listener(), BRALEvent::topicChange(path, uiStates));
}

void ModelEventAnnouncer::announceRequestStatus(const json& status) {
    const json path = {{"type", "requests"}, {"attr", "status"}};
    deliver(listener(), BRALEvent::topicChange(path, status));
}

}  // namespace BRAL
