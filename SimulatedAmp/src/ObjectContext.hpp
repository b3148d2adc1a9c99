#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "LocalSubscriptionManager.hpp"
#include "OcaTypes.hpp"
#include "Scheduler.hpp"
#include "SimulatedDevice.hpp"
#include "ValueRevision.hpp"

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

    // Queues the property-changed event of `emitter` for delivery; the value revision moves at
    // once, so that a reader can tell the change before its event comes.
    void Notify(OCAModel::OcaONo emitter, OCAModel::OcaPropertyID property,
                OCAModel::OcaDynamicValue value);

    std::uint64_t Revision() const { return revision_.load(); }

  private:
    std::atomic<std::uint64_t> revision_{OCAModel::nextValueRevision()};
    std::mutex mutex_;
    std::shared_ptr<Scheduler> scheduler_;
    std::weak_ptr<OCAModel::LocalSubscriptionManager> subscriptions_;
    std::shared_ptr<const SimulatedDevice> hardware_;
};

}  // namespace SimulatedAmp
