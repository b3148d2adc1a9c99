/*
 * Builds the JSON of events in layers: a derived Visit first calls its base kind's Visit, then
 * adds its own keys to the object it got back. Each layer casts the object by reference to the
 * interface it reads from, so an object of another kind raises std::bad_cast, which
 * JSONSerializer::Serialize turns into a JSONSerializerException. The visitors hold no data; the
 * growing result passes from layer to layer by return value alone.
 */
#include "EventVisitors.hpp"

#include <memory>

#include "JSONNames.hpp"
#include "JSONSerializer.hpp"
#include "JSONSerializerException.hpp"
#include "JSONValueWriting.hpp"
#include "device/DeviceInstanceEvent.hpp"
#include "device/DeviceManagerEvents.hpp"
#include "device/ZeltoIDGenerator.hpp"
#include "system/IEvent.hpp"

namespace Serialization {

using nlohmann::json;

json IEventVisitor::Visit(JSONSerializer&, Common::IJSONObject& object) const {
    auto& event = dynamic_cast<Common::IEvent&>(object);
    json result;
    result["EventName"] = event.GetName();
    return result;
}

json IDeviceManagerEventVisitor::Visit(JSONSerializer& serializer,
                                       Common::IJSONObject& object) const {
    json result = IEventVisitor::Visit(serializer, object);
    auto& event = dynamic_cast<Common::IDeviceManagerEvent&>(object);
    result["UUID"] = Common::uuidToText(event.GetDeviceUUID());
    return result;
}

json IDeviceManagerDeviceDiscoveryEventVisitor::Visit(JSONSerializer& serializer,
                                                      Common::IJSONObject& object) const {
    json result = IDeviceManagerEventVisitor::Visit(serializer, object);
    auto& event = dynamic_cast<Common::DeviceManagerDeviceDiscoveryEvent&>(object);
    result["Status"] = DiscoveryStatusName(event.GetFound());
    return result;
}

json IDeviceInstanceEventVisitor::Visit(JSONSerializer& serializer,
                                        Common::IJSONObject& object) const {
    json result = IEventVisitor::Visit(serializer, object);
    auto& event = dynamic_cast<Common::IDeviceInstanceEvent&>(object);
    result["UUID"] = Common::uuidToText(event.GetInstanceUUID());
    // The lock keeps the data alive until the result is complete; the pointer taken from it
    // further down is valid only as long as this shared pointer exists.
    const std::shared_ptr<OCAModel::OcaEventData> data = event.GetEventData().lock();
    if (!data) {
        throw JSONSerializerException(JSONSerializerException::kWrongKind,
                                      "The event's data no longer exists.");
    }
    result["ObjectNumber"] = NumberJSON(data->EmitterONo);
    json eventID;
    eventID["DefLevel"] = NumberJSON(data->EventID.DefLevel);
    eventID["EventIndex"] = NumberJSON(data->EventID.EventIndex);
    result["EventID"] = std::move(eventID);
    // The ID is compared before the type. An event that carries the property-changed ID but data
    // of another type is still written, just without "Data".
    if (data->EventID == OCAModel::OcaPropertyChangedEventID()) {
        if (const auto* changed =
                dynamic_cast<OCAModel::OcaPropertyChangedEventData*>(data.get())) {
            json propertyID;
            propertyID["DefLevel"] = NumberJSON(changed->PropertyID.DefLevel);
            propertyID["PropertyIndex"] = NumberJSON(changed->PropertyID.PropertyIndex);
            json payload;
            payload["PropertyID"] = std::move(propertyID);
            // "PropertyKey" and "PropertyValue" are present even when they hold nothing or a type
            // that DynamicValueJSON does not convert; they are then null.
            payload["PropertyKey"] = DynamicValueJSON(changed->PropertyKey);
            payload["PropertyValue"] = DynamicValueJSON(changed->PropertyValue);
            result["Data"] = std::move(payload);
        }
    }
    return result;
}

}  // namespace Serialization
