#pragma once

#include <boost/uuid/uuid.hpp>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "objects/BRALDeviceContext.hpp"
#include "objects/IBRALDeviceEventHandler.hpp"
#include "objects/IBremOcaProperty.hpp"
#include "system/IEvent.hpp"

namespace Common {
class ISubscriptionManager;
}

namespace BRAL {

// The event handler through which one frame or channel receives the events of its device
// instance: property changes of watched objects, device updates and instance activations. It
// holds its handler and its bindings weakly.
class BRALDeviceInstanceEventProxy
    : public Common::IEventHandler,
      public std::enable_shared_from_this<BRALDeviceInstanceEventProxy> {
  public:
    BRALDeviceInstanceEventProxy(const BRALDeviceContext& context, const boost::uuids::uuid& device,
                                 const boost::uuids::uuid& instance,
                                 std::weak_ptr<IBRALDeviceEventHandler> handler);

    // Watch the object of a binding; subscribes to its property changes. Errors of the
    // subscription reach the caller.
    void watch(const std::shared_ptr<IBremOcaProperty>& property);
    void unwatch(const std::shared_ptr<IBremOcaProperty>& property);
    // Watch an object by number; its changes go to objectChanged unless a binding claims them.
    void watchObjectNumber(OCAModel::OcaONo objectNumber);
    // Device updates of this device and instance activations.
    void subscribeDeviceEvents();

    void handle(std::weak_ptr<Common::IEvent> event) override;

    // Ends every subscription it made, so that the subscription manager does not keep them.
    ~BRALDeviceInstanceEventProxy() override;

    const boost::uuids::uuid& deviceId() const { return device_; }
    const boost::uuids::uuid& instanceId() const { return instance_; }

  private:
    struct Watched {
        std::weak_ptr<IBremOcaProperty> property;
        OCAModel::OcaONo objectNumber = 0;
    };

    void SubscribeObject(OCAModel::OcaONo objectNumber);

    const BRALDeviceContext context_;
    Common::ISubscriptionManager& subscriptions_;
    const boost::uuids::uuid device_;
    const boost::uuids::uuid instance_;
    const std::weak_ptr<IBRALDeviceEventHandler> handler_;

    std::mutex mutex_;  // leaf: guards the two watch lists
    std::vector<Watched> watched_;
    std::set<OCAModel::OcaONo> watchedNumbers_;
    // What it subscribed to: object numbers (one subscription each), device events.
    std::multiset<OCAModel::OcaONo> subscribedObjects_;
    bool subscribedDeviceEvents_ = false;
};

}  // namespace BRAL
