/*
 * Writes a device as its UUID and state, and a device instance as its UUID and classification. The
 * state and the classification come by way of the device manager that the serialiser supplies, not
 * from the object alone. All lookups are done before any JSON is built, and an object that the
 * device layer does not know ends in a JSONSerializerException with kUnknownDevice.
 */
#include "DeviceVisitors.hpp"

#include <memory>

#include "JSONNames.hpp"
#include "JSONSerializer.hpp"
#include "JSONSerializerException.hpp"
#include "device/IDevice.hpp"
#include "device/IDeviceInstance.hpp"
#include "device/IDeviceManager.hpp"
#include "device/ZeltoIDGenerator.hpp"

namespace Serialization {

using nlohmann::json;

namespace {

[[noreturn]] void ThrowUnknown(const char* what) {
    throw JSONSerializerException(JSONSerializerException::kUnknownDevice, what);
}

}  // namespace

json IDeviceVisitor::Visit(JSONSerializer& serializer, Common::IJSONObject& object) const {
    // A cast to a reference raises std::bad_cast for an object of another kind, so there is no
    // null to check.
    auto& device = dynamic_cast<Common::IDevice&>(object);
    // GetDeviceManager raises std::runtime_error rather than giving null, so the pointer is used
    // unchecked.
    const std::shared_ptr<DeviceLayer::IDeviceManager> deviceManager =
        serializer.GetDeviceManager();
    const boost::uuids::uuid uuid = device.GetUUID();
    DeviceLayer::DeviceState state{};
    // Only the not-found exception is translated; others pass to the caller unchanged.
    try {
        state = deviceManager->GetDeviceState(uuid);
    } catch (const DeviceLayer::IDeviceManager::DeviceNotFoundException&) {
        ThrowUnknown("Device not known to the device manager.");
    }
    json result;
    result["UUID"] = Common::uuidToText(uuid);
    result["State"] = DeviceStateName(state);
    return result;
}

json OcaDeviceInstanceVisitor::Visit(JSONSerializer& serializer,
                                     Common::IJSONObject& object) const {
    auto& instance = dynamic_cast<Common::IDeviceInstance&>(object);
    const std::shared_ptr<DeviceLayer::IDeviceManager> deviceManager =
        serializer.GetDeviceManager();
    Common::DeviceInstanceEntry entry;
    try {
        const std::shared_ptr<Common::IDevice> device =
            deviceManager->GetDeviceOfInstance(instance);
        // A null device counts as not found: the exception thrown here is caught just below, so
        // both cases give the same error.
        if (!device) {
            throw DeviceLayer::IDeviceManager::DeviceNotFoundException();
        }
        entry = device->GetInstance(instance);
    } catch (const DeviceLayer::IDeviceManager::DeviceNotFoundException&) {
        ThrowUnknown("Device of the instance not known to the device manager.");
    } catch (const Common::IDevice::DeviceInstanceNotFoundException&) {
        ThrowUnknown("Instance not known to its device.");
    }
    json result;
    // The identifier is taken from the device's entry for the instance.
    result["UUID"] = Common::uuidToText(entry.instanceId);
    result["Classification"] = InstanceClassificationName(entry.classification);
    return result;
}

}  // namespace Serialization
