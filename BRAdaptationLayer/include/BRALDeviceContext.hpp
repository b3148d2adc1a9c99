#pragma once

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
};

// The context of the running backend; raises std::runtime_error when there is none.
BRALDeviceContext backendDeviceContext();

}  // namespace BRAL
