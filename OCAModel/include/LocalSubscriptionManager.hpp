#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "IOcaAgents.hpp"
#include "IOcaManagers.hpp"

namespace OCAModel {

// A device's OCA subscription manager (object number 4) kept in this process: remembers who
// subscribed for which event of which object and hands events to them.
class LocalSubscriptionManager : public OCAModel::IOcaSubscriptionManager {
  public:
    LocalSubscriptionManager();

    OCAModel::OcaONo GetObjectNumber() override { return OCAModel::OcaSubscriptionManagerONo; }
    OCAModel::OcaStatus GetLockable(bool& lockable) override;
    OCAModel::OcaStatus Lock() override { return OCAModel::OcaStatusNotImplemented; }
    OCAModel::OcaStatus Unlock() override { return OCAModel::OcaStatusNotImplemented; }
    OCAModel::OcaStatus GetRole(std::string& role) override;
    OCAModel::OcaStatus AddSubscription(const OCAModel::OcaEvent& event,
                                        std::weak_ptr<OCAModel::IOcaEventHandler> subscriber,
                                        const OCAModel::OcaBlob& context) override;
    OCAModel::OcaStatus RemoveSubscription(
        const OCAModel::OcaEvent& event,
        std::weak_ptr<OCAModel::IOcaEventHandler> subscriber) override;

    // Calls every live subscriber of `event` with `data`; no lock is held during the calls.
    void Deliver(const OCAModel::OcaEvent& event,
                 const std::shared_ptr<OCAModel::OcaEventData>& data);
    std::size_t SubscriptionCount();

  private:
    struct Subscription {
        OCAModel::OcaEvent event;
        std::weak_ptr<OCAModel::IOcaEventHandler> subscriber;
        OCAModel::OcaBlob context;
    };

    std::mutex mutex_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace OCAModel
