#pragma once

#include <memory>

namespace Common {

class IBackendAPI;
class IDeviceComponentHost;
class IDeviceLayer;
class IProjectManager;
class ISubscriptionManager;
class ISystemLayer;

// The root of the service's logic: the subsystems that exist once per process.
class IZeltoBackend {
  public:
    virtual ~IZeltoBackend() = default;
    virtual IBackendAPI* api() = 0;
    virtual ISystemLayer* systemLayer() = 0;
    virtual IDeviceLayer* deviceLayer() = 0;
    virtual ISubscriptionManager* subscriptionManager() = 0;
    virtual IProjectManager* projectManager() = 0;
    // The device layer as the host of device components; null when it is not ours.
    virtual IDeviceComponentHost* deviceComponentHost() = 0;
};

// A strong reference to the backend of this process; raises std::runtime_error "No instance."
// before it was created and after it was destroyed.
std::shared_ptr<IZeltoBackend> currentBackend();
// Makes `backend` the backend of this process; only the backend's creation calls it.
void publishBackend(std::weak_ptr<IZeltoBackend> backend);

// The subsystems of the current backend. The pointers stay valid while the backend exists,
// which is the whole serving time; each raises "No instance." like currentBackend().
IBackendAPI* backendApi();
IDeviceLayer* backendDeviceLayer();
ISubscriptionManager* backendSubscriptionManager();
IProjectManager* backendProjectManager();
IDeviceComponentHost* backendDeviceComponentHost();

}  // namespace Common
