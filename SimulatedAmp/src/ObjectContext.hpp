#pragma once

#include <memory>
#include <mutex>

#include "LocalSubscriptionManager.hpp"
#include "OcaTypes.hpp"
#include "Scheduler.hpp"
#include "SimulatedDevice.hpp"

namespace SimulatedAmp {

// What the objects of one instance share: the mutex that guards all their values, and the way
// their property changes reach the instance's subscribers (asynchronously, on the extension's
// thread).
class ObjectContext {
  public:
    ObjectContext(std::shared_ptr<Scheduler> scheduler,
                  std::weak_ptr<OCAModel::LocalSubscriptionManager> subscriptions);

    // Guards the values of every object of the instance; never held while calling out.
    std::mutex& Mutex() { return mutex_; }
    Scheduler& GetScheduler() { return *scheduler_; }
    const std::shared_ptr<Scheduler>& SharedScheduler() { return scheduler_; }

    // The hardware behind the objects, if any; with the mutex held.
    void SetHardwareLocked(std::shared_ptr<const SimulatedDevice> hardware) {
        hardware_ = std::move(hardware);
    }
    // Whether the present hardware fails to report the value of `role`; with the mutex held.
    bool ReadFailsLocked(const std::string& role) const {
        return hardware_ && hardware_->Present() && hardware_->ReadFails(role);
    }

    // Queues the property-changed event of `emitter` for delivery.
    void Notify(OCAModel::OcaONo emitter, OCAModel::OcaPropertyID property,
                OCAModel::OcaDynamicValue value);

  private:
    std::mutex mutex_;
    std::shared_ptr<Scheduler> scheduler_;
    std::weak_ptr<OCAModel::LocalSubscriptionManager> subscriptions_;
    std::shared_ptr<const SimulatedDevice> hardware_;
};

}  // namespace SimulatedAmp
