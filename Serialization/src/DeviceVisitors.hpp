#pragma once

#include "ReadOnlyVisitor.hpp"

namespace Serialization {

// Visitor of IDevice: "UUID" and "State", the public device state's text as the device manager
// reports it. A device the device manager does not know raises JSONSerializerException code 1.
class IDeviceVisitor : public ReadOnlyVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;
};

// Visitor of IOcaDevice, which is a device instance: "UUID", the instance's ID, and
// "Classification", its classification's text in its device. An instance of no known device, or
// one its device does not list, raises JSONSerializerException code 1; an IOcaDevice that is no
// device instance raises code 2.
class OcaDeviceInstanceVisitor : public ReadOnlyVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;
};

}  // namespace Serialization
