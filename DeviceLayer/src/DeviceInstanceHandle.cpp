#include "DeviceInstanceHandle.hpp"

#include <stdexcept>
#include <utility>

#include "LockedDeviceInstance.hpp"

namespace DeviceLayer {

DeviceInstanceHandle::DeviceInstanceHandle(const boost::uuids::uuid& deviceId,
                                           std::shared_ptr<std::recursive_mutex> lock,
                                           std::weak_ptr<Common::IDeviceInstance> instance)
    : deviceId_(deviceId), lock_(std::move(lock)), instance_(std::move(instance)) {
    if (!lock_) throw std::invalid_argument("DeviceInstanceHandle needs a device lock.");
}

std::shared_ptr<Common::ILockedDeviceInstance> DeviceInstanceHandle::Lock() {
    std::shared_ptr<Common::IDeviceInstance> instance = instance_.lock();
    if (!instance) throw NoDeviceInstanceException();
    return std::make_shared<LockedDeviceInstance>(lock_, std::move(instance));
}

bool DeviceInstanceHandle::Equals(const Common::IDeviceInstanceHandle& other) const {
    const auto* handle = dynamic_cast<const DeviceInstanceHandle*>(&other);
    if (handle == nullptr || handle->deviceId_ != deviceId_) return false;
    // Compared by ownership rather than by locking the references: a locked reference could turn
    // out to be the last one and end the instance here, inside the caller's (queue) mutex.
    const bool gone = instance_.expired();
    const bool otherGone = handle->instance_.expired();
    if (gone || otherGone) return gone && otherGone;
    return !instance_.owner_before(handle->instance_) && !handle->instance_.owner_before(instance_);
}

}  // namespace DeviceLayer
