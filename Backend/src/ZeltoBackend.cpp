#include "ZeltoBackend.hpp"

#include "API.hpp"
#include "DeviceLayerImpl.hpp"
#include "project/ZeltoProjectManager.hpp"
#include "subscriptions/ZeltoSubscriptionManager.hpp"
#include "system/ISystemComponentLoader.hpp"

namespace Common {

std::shared_ptr<ZeltoBackend> createBackend() {
    std::shared_ptr<ZeltoBackend> backend(new ZeltoBackend());
    ZeltoBackend& b = *backend;
    b.api_ = std::make_unique<BackendAPI::API>();
    // The subscription manager finds devices through the device layer, which is created right
    // after it; the device layer and the project manager take their dependencies when built.
    b.subscriptionManager_ = std::make_unique<ZeltoSubscriptionManager>(
        [&b](const boost::uuids::uuid& uuid) -> std::shared_ptr<IDevice> {
            if (!b.deviceLayer_) throw DeviceLayer::IDeviceManager::DeviceNotFoundException();
            return b.deviceLayer_->GetDevice(uuid);
        });
    b.deviceLayer_ = std::make_shared<DeviceLayer::DeviceLayerImpl>(*b.subscriptionManager_);
    b.projectManager_ = std::make_unique<ZeltoProjectManager>(*b.subscriptionManager_,
                                                              *b.deviceLayer_, *b.deviceLayer_);
    b.systemLayer_ = std::make_unique<SystemModel>();
    publishBackend(backend);

    // The device layer takes part in projects as the component "DeviceLayerImpl".
    std::shared_ptr<ISystemComponent> component(
        b.deviceLayer_, static_cast<ISystemComponent*>(b.deviceLayer_.get()));
    b.deviceLayerLoader_ = std::make_shared<BuiltinSystemComponentLoader>(component);
    b.projectManager_->registerComponentLoader(component->name(), b.deviceLayerLoader_);
    // Taking and dropping the initialization lock completes the device layer's start-up.
    b.deviceLayer_->AcquireInitializationLock().reset();
    return backend;
}

ZeltoBackend::~ZeltoBackend() {
    projectManager_->clearComponents();
    api_->shutdown();
    deviceLayer_->DisposeDevices();
    systemLayer_->shutdown();
    api_.reset();
    // The project manager owns the component loaders and with them the device extension, which
    // calls the device layer until it is shut down: it goes before the device layer does.
    projectManager_.reset();
    deviceLayer_.reset();
    systemLayer_.reset();
    subscriptionManager_.reset();
    deviceLayerLoader_.reset();
}

IBackendAPI* ZeltoBackend::api() {
    return api_.get();
}

ISystemLayer* ZeltoBackend::systemLayer() {
    return systemLayer_.get();
}

IDeviceLayer* ZeltoBackend::deviceLayer() {
    return deviceLayer_.get();
}

ISubscriptionManager* ZeltoBackend::subscriptionManager() {
    return subscriptionManager_.get();
}

IProjectManager* ZeltoBackend::projectManager() {
    return projectManager_.get();
}

IDeviceComponentHost* ZeltoBackend::deviceComponentHost() {
    return deviceLayer_.get();
}

}  // namespace Common
