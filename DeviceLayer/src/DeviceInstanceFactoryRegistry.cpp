#include "DeviceInstanceFactoryRegistry.hpp"

#include <utility>

namespace DeviceLayer {

// Factories that leave the registry are released after its mutex is unlocked, and the type of a
// new factory is asked before it is taken: neither the extension's destructors nor its GetTypeID
// run under the registry's leaf lock.

void DeviceInstanceFactoryRegistry::Clear() {
    decltype(factories_) dropped;
    std::lock_guard guard(mutex_);
    dropped.swap(factories_);
}

void DeviceInstanceFactoryRegistry::RegisterFactory(
    const std::shared_ptr<Common::IDeviceInstanceFactory>& factory) {
    if (!factory)
        throw std::invalid_argument("Cannot register an invalid device instance factory.");
    const std::string typeId = factory->GetTypeID();
    std::shared_ptr<Common::IDeviceInstanceFactory> replaced;
    std::lock_guard guard(mutex_);
    auto& registered = factories_[typeId];
    replaced = std::exchange(registered, factory);
}

void DeviceInstanceFactoryRegistry::UnregisterFactory(const std::string& typeId) {
    decltype(factories_)::node_type removed;
    std::lock_guard guard(mutex_);
    removed = factories_.extract(typeId);
}

std::shared_ptr<Common::IDeviceInstanceFactory> DeviceInstanceFactoryRegistry::GetFactory(
    const std::string& typeId) {
    std::lock_guard guard(mutex_);
    const auto factory = factories_.find(typeId);
    if (factory == factories_.end()) throw DeviceInstanceFactoryNotFoundException(typeId);
    return factory->second;
}

}  // namespace DeviceLayer
