#pragma once

#include <memory>

namespace Common {
class ISubscriptionManager;
}
namespace DeviceLayer {
class IDeviceManager;
}

namespace BRAL {

// What frames and channels use of the backend: where they subscribe to device events and whom
// they ask for the state of their device. Both live as long as the backend, which outlives every
// frame.
struct BRALDeviceContext {
    Common::ISubscriptionManager* subscriptions = nullptr;
    DeviceLayer::IDeviceManager* devices = nullptr;
    // When set, the owner of both; once it is gone they are too, and frames that outlive it
    // (the adaptation layer may) leave them alone.
    std::weak_ptr<const void> owner;
    bool owned = false;

    bool alive() const { return !owned || !owner.expired(); }
};

// The context of the running backend; raises std::runtime_error when there is none.
BRALDeviceContext backendDeviceContext();

// The device manager of the running backend.
DeviceLayer::IDeviceManager& backendDeviceManager();

}  // namespace BRAL
