#pragma once

#include "ReadOnlyVisitor.hpp"

namespace Serialization {

// Visitor of IEvent: "EventName".
class IEventVisitor : public ReadOnlyVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;
};

// Visitor of IDeviceManagerEvent, and of the instance-activation event, which has no visitor of
// its own: the event keys plus "UUID", the device's UUID.
class IDeviceManagerEventVisitor : public IEventVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;
};

// Visitor of the discovery event: the device-manager event keys plus "Status", "found" or "lost".
class IDeviceManagerDeviceDiscoveryEventVisitor : public IDeviceManagerEventVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;
};

// Visitor of the device update event: the device-manager event keys.
class IDeviceManagerDeviceUpdateEventVisitor : public IDeviceManagerEventVisitor {};

// Visitor of IDeviceInstanceEvent: the event keys plus "UUID", the instance's UUID,
// "ObjectNumber", the emitting object's number, and "EventID". A property-changed event adds
// "Data" with "PropertyID", "PropertyKey" and "PropertyValue". Event data that has gone raises
// JSONSerializerException code 2.
class IDeviceInstanceEventVisitor : public IEventVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;
};

}  // namespace Serialization
