#pragma once

#include <boost/uuid/uuid.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "IOcaAgents.hpp"
#include "IOcaManagers.hpp"
#include "device/IDevice.hpp"
#include "subscriptions/ISubscriptionManager.hpp"

namespace Common {

// Connects event sources (the device layer, the OCA objects of device instances) with event
// handlers. OCA events of an instance reach it through one proxy per (device, instance, event),
// which it subscribes with the instance's own OCA subscription manager.
//
// The manager's mutex is never held while handlers run or while a device lock is taken: a
// handler may subscribe or unsubscribe from within handle, and publishers may hold a device lock.
class ZeltoSubscriptionManager : public ISubscriptionManager {
  public:
    // Finds a device by UUID; raises when there is none.
    using DeviceLookup = std::function<std::shared_ptr<IDevice>(const boost::uuids::uuid&)>;

    // Receives an instance's OCA events and publishes them as device instance events.
    class DeviceInstanceEventProxy : public OCAModel::IOcaEventHandler {
      public:
        DeviceInstanceEventProxy(ZeltoSubscriptionManager& manager,
                                 const boost::uuids::uuid& device,
                                 const boost::uuids::uuid& instance,
                                 const OCAModel::OcaEvent& event);

        OCAModel::OcaONo GetObjectNumber() override { return 0; }
        OCAModel::OcaStatus GetLockable(bool&) override {
            return OCAModel::OcaStatusNotImplemented;
        }
        OCAModel::OcaStatus Lock() override { return OCAModel::OcaStatusNotImplemented; }
        OCAModel::OcaStatus Unlock() override { return OCAModel::OcaStatusNotImplemented; }
        OCAModel::OcaStatus GetRole(std::string& role) override;
        OCAModel::OcaStatus GetLabel(std::string& label) override;
        OCAModel::OcaStatus SetLabel(const std::string&) override {
            return OCAModel::OcaStatusNotImplemented;
        }
        OCAModel::OcaStatus GetOwner(OCAModel::OcaONo&) override {
            return OCAModel::OcaStatusNotImplemented;
        }
        void OnEvent(const OCAModel::OcaBlob& context,
                     std::weak_ptr<OCAModel::OcaEventData> eventData) override;

      private:
        ZeltoSubscriptionManager& manager_;
        boost::uuids::uuid device_;
        boost::uuids::uuid instance_;
        OCAModel::OcaEvent event_;
    };

    explicit ZeltoSubscriptionManager(DeviceLookup findDevice);

    void RemoveAllSubscriptions() override;
    // Errors while reaching the instance's OCA subscription manager reach the caller; the
    // subscription is then not kept.
    void Subscribe(const ISubscriptionIdentifier& identifier,
                   std::weak_ptr<IEventHandler> handler) override;
    void Unsubscribe(const ISubscriptionIdentifier& identifier,
                     std::weak_ptr<IEventHandler> handler) override;
    void UnsubscribeAll(std::weak_ptr<IEventHandler> handler) override;
    void Publish(const ISubscriptionIdentifier& identifier, std::weak_ptr<IEvent> event) override;

  private:
    using Handlers = std::vector<std::weak_ptr<IEventHandler>>;

    struct InstanceEventKey {
        boost::uuids::uuid device;
        boost::uuids::uuid instance;
        OCAModel::OcaEvent event;
        friend bool operator<(const InstanceEventKey& a, const InstanceEventKey& b) {
            if (a.device != b.device) return a.device < b.device;
            if (a.instance != b.instance) return a.instance < b.instance;
            return a.event < b.event;
        }
    };
    struct InstanceSubscription {
        std::shared_ptr<DeviceInstanceEventProxy> proxy;
        Handlers handlers;
    };

    // Drops the instance subscriptions of `device`, or of one of its instances. Mutex held.
    void EraseInstanceSubscriptions(const boost::uuids::uuid& device,
                                    const std::optional<boost::uuids::uuid>& instance);
    // Whether the identifier names the activations of one device.
    static bool IsOneDevicesActivation(const ISubscriptionIdentifier& identifier);
    // Drops the per-device list the identifier names once it is empty. Mutex held.
    void ForgetEmptyDeviceList(const ISubscriptionIdentifier& identifier);
    // The list an identifier names, or null; raises for an unknown identifier. Mutex held.
    Handlers* FindHandlers(const ISubscriptionIdentifier& identifier);
    // Looks the instance's OCA subscription manager up under the device lock only.
    std::shared_ptr<OCAModel::IOcaSubscriptionManager> FindOcaSubscriptionManager(
        const InstanceEventKey& key);
    // Tells the instance that the proxy's subscription ended; failures are only logged.
    void EndOcaSubscription(const InstanceEventKey& key,
                            const std::shared_ptr<DeviceInstanceEventProxy>& proxy);
    static InstanceEventKey KeyOf(const DeviceInstanceEventSubscriptionIdentifier& identifier);

    DeviceLookup findDevice_;
    std::mutex mutex_;
    std::map<InstanceEventKey, InstanceSubscription> instanceSubscriptions_;
    Handlers discoverySubscribers_;
    // Activations of every device, and of one device: a device's activation reaches both.
    Handlers activationSubscribers_;
    std::map<boost::uuids::uuid, Handlers> activationSubscriptions_;
    std::map<boost::uuids::uuid, Handlers> updateSubscriptions_;
};

}  // namespace Common
