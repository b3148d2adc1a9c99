#pragma once

#include "OcaRootVisitors.hpp"

namespace Serialization {

// Visitor of IOcaManager, and of managers without a visitor of their own (subscription
// managers): the root keys. Managers apply nothing but the identifying-key checks.
class OcaManagerVisitor : public OcaRootVisitor {};

// Visitor of IOcaDeviceManager: the manager keys plus "SerialNumber" (null when unavailable),
// "ModelDescription" with "Manufacturer", "Name", "Version" (null when unavailable) and
// "Managers", the manager descriptors (absent when unavailable).
class OcaDeviceManagerVisitor : public OcaManagerVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;
};

// Visitor of IOcaFirmwareManager: the manager keys plus "Versions", the component versions (null
// when unavailable). Nothing of it can be written: applying any JSON leaves it untouched.
class OcaFirmwareManagerVisitor : public OcaManagerVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;
    void Apply(JSONDeserializer& deserializer, Common::IJSONObject& object,
               const nlohmann::json& value) const override;
};

// Visitor of IOcaPowerManager: the manager keys plus "State" (absent when unavailable). Apply
// sets the state from the required key "State" and checks nothing else.
class OcaPowerManagerVisitor : public OcaManagerVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;
    void Apply(JSONDeserializer& deserializer, Common::IJSONObject& object,
               const nlohmann::json& value) const override;
};

}  // namespace Serialization
