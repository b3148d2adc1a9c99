/*
 * Turns a property change into an event for the instance's subscribers. Notify moves the revision
 * on the calling thread, then leaves the delivery to the scheduler.
 */
#include "ObjectContext.hpp"

namespace SimulatedAmp {

ObjectContext::ObjectContext(std::shared_ptr<Scheduler> scheduler,
                             std::weak_ptr<OCAModel::LocalSubscriptionManager> subscriptions)
    : scheduler_(std::move(scheduler)), subscriptions_(std::move(subscriptions)) {}

void ObjectContext::Notify(OCAModel::OcaONo emitter, OCAModel::OcaPropertyID property,
                           OCAModel::OcaDynamicValue value) {
    revision_.store(OCAModel::nextValueRevision());
    // Change type 1: the current value changed.
    auto data = std::make_shared<OCAModel::OcaPropertyChangedEventData>(
        emitter, OCAModel::OcaPropertyChangedEventID(), property, std::move(value), 1,
        OCAModel::OcaDynamicValue());
    // Captures the weak pointer instead of this, so the task may outlive the context; if the
    // subscription manager has gone, the event is dropped.
    scheduler_->Post([subscriptions = subscriptions_, data] {
        if (auto manager = subscriptions.lock()) {
            manager->Deliver({data->EmitterONo, data->EventID}, data);
        }
    });
}

}  // namespace SimulatedAmp
