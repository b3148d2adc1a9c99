/*
 * Ties ownership of a device's recursive mutex to the lifetime of an object that also shares one
 * instance.
 */
#include "LockedDeviceInstance.hpp"

#include <stdexcept>
#include <utility>

namespace DeviceLayer {

LockedDeviceInstance::LockedDeviceInstance(std::shared_ptr<std::recursive_mutex> lock,
                                           std::shared_ptr<Common::IDeviceInstance> instance)
    : lock_(std::move(lock)), instance_(std::move(instance)) {
    // Checked before locking; a throwing constructor skips the destructor, so no unlock follows.
    if (!lock_) throw std::invalid_argument("LockedDeviceInstance needs a device lock.");
    lock_->lock();
}

LockedDeviceInstance::~LockedDeviceInstance() {
    // Unlocks before the members release their references.
    lock_->unlock();
}

std::shared_ptr<Common::IDeviceInstance> LockedDeviceInstance::GetInstance() {
    return instance_;
}

}  // namespace DeviceLayer
