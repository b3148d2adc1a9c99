/*
 * Turns changes of the model's state into events for the one registered listener.
 */
#include "model/ModelEventAnnouncer.hpp"

#include "BRALEvent.hpp"

namespace BRAL {

using nlohmann::json;

void ModelEventAnnouncer::announceProjectState(bool dirty) {
    if (dirty) {
        // exchange sets the flag and returns its old value in one step, so only one of several
        // simultaneous callers sends.
        if (!dirtyAnnounced_.exchange(true)) listener_.send(BRALEvent::projectDirty());
        return;
    }
    // Cleared before sending, so a change arriving meanwhile is announced.
    dirtyAnnounced_ = false;
    listener_.send(std::make_shared<BRALEvent>("project_up_to_date"));
}

void ModelEventAnnouncer::announceUiStates(const json& uiStates) {
    const json path = {{"type", "ui_states"}, {"id", "1"}};
    listener_.send(BRALEvent::topicChange(path, uiStates));
}

void ModelEventAnnouncer::announceRequestStatus(const json& status) {
    const json path = {{"type", "requests"}, {"attr", "status"}};
    listener_.send(BRALEvent::topicChange(path, status));
}

}  // namespace BRAL
