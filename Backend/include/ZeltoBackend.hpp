#pragma once

#include <memory>

#include "system/ISystemLayer.hpp"
#include "system/IZeltoBackend.hpp"

namespace DeviceLayer {
class DeviceLayerImpl;
}

namespace Common {

class ISystemComponentLoader;
class ZeltoProjectManager;
class ZeltoSubscriptionManager;

// The system layer: a fixed member of the backend without data or duties.
class SystemModel : public ISystemLayer {
  public:
    void shutdown() override {}
};

// Creates, owns and wires the once-per-process subsystems: the generic API router, the device
// layer, the system layer, the subscription manager and the project manager.
class ZeltoBackend : public IZeltoBackend {
  public:
    ~ZeltoBackend() override;

    IBackendAPI* api() override;
    ISystemLayer* systemLayer() override;
    IDeviceLayer* deviceLayer() override;
    ISubscriptionManager* subscriptionManager() override;
    IProjectManager* projectManager() override;
    IDeviceComponentHost* deviceComponentHost() override;

  private:
    friend std::shared_ptr<ZeltoBackend> createBackend();
    ZeltoBackend() = default;

    std::unique_ptr<IBackendAPI> api_;
    std::shared_ptr<DeviceLayer::DeviceLayerImpl> deviceLayer_;
    std::unique_ptr<ISystemLayer> systemLayer_;
    std::unique_ptr<ZeltoSubscriptionManager> subscriptionManager_;
    std::unique_ptr<ZeltoProjectManager> projectManager_;
    std::shared_ptr<ISystemComponentLoader> deviceLayerLoader_;
};

// Creates the backend of this process and publishes it (see currentBackend()); the caller keeps
// the only strong reference. Exceptions of the subsystems' construction propagate.
std::shared_ptr<ZeltoBackend> createBackend();

}  // namespace Common
