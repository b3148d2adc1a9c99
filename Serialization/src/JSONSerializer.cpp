/*
 * Writes an object as JSON: Serialize selects the visitor for the object's kind, runs it and holds
 * the result until GetJSON copies it or TakeJSON moves it out. Visitors get this serialiser passed
 * in, to create nested serialisers and to reach the device manager.
 */
#include "JSONSerializer.hpp"

#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "JSONSerializerException.hpp"
#include "VisitorSelection.hpp"

namespace Serialization {

JSONSerializer::JSONSerializer(DeviceManagerSource deviceManagerSource)
    : deviceManagerSource_(std::move(deviceManagerSource)) {}

nlohmann::json JSONSerializer::GetJSON() {
    return json_;
}

nlohmann::json JSONSerializer::TakeJSON() {
    // Leaves null behind, so a second call without a new Serialize in between returns null.
    return std::exchange(json_, nullptr);
}

std::shared_ptr<Common::IJSONSerializer> JSONSerializer::CreateSerializer() {
    // The nested serialiser shares the device manager source but has its own result, so writing a
    // record does not overwrite this one's.
    return std::make_shared<JSONSerializer>(deviceManagerSource_);
}

void JSONSerializer::Serialize(Common::IJSONObject& object) {
    const ISerializationVisitor* visitor = SelectVisitor(object);
    if (visitor == nullptr) {
        throw std::runtime_error("Serialization of object type not supported.");
    }
    nlohmann::json result;
    try {
        result = visitor->Visit(*this, object);
    } catch (const std::bad_cast&) {
        throw JSONSerializerException(JSONSerializerException::kWrongKind,
                                      "Object is not of the kind its serialization expects.");
    }
    // Only a complete result replaces the value held.
    json_ = std::move(result);
}

std::shared_ptr<DeviceLayer::IDeviceManager> JSONSerializer::GetDeviceManager() const {
    std::shared_ptr<DeviceLayer::IDeviceManager> deviceManager;
    if (deviceManagerSource_) {
        deviceManager = deviceManagerSource_();
    }
    if (!deviceManager) {
        throw std::runtime_error("No device manager to serialize devices and instances with.");
    }
    return deviceManager;
}

}  // namespace Serialization
