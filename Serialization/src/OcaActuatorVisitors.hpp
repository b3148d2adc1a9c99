#pragma once

#include <cstdint>

#include "IOcaActuators.hpp"
#include "OcaRootVisitors.hpp"

namespace Serialization {

// Visitor of IOcaActuator, and of actuators without a visitor of their own (string actuators):
// the worker keys.
class OcaActuatorVisitor : public OcaWorkerVisitor {};

// Visitor of the actuators whose GetSetting gives a value with its limits (int32, float, uint64):
// the actuator keys plus "Setting", "MinSetting", "MaxSetting", all absent when unavailable.
// Applies "Setting" when present, then what a worker applies.
template <typename Actuator, typename Value>
class OcaTypedActuatorVisitor : public OcaActuatorVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;

  protected:
    void ApplySettings(Common::IJSONObject& object, const nlohmann::json& value) const override;
};

extern template class OcaTypedActuatorVisitor<OCAModel::IOcaInt32Actuator, std::int32_t>;
extern template class OcaTypedActuatorVisitor<OCAModel::IOcaFloat32Actuator, float>;
extern template class OcaTypedActuatorVisitor<OCAModel::IOcaUint64Actuator, std::uint64_t>;

// Visitor of IOcaBooleanActuator: the actuator keys plus "Setting" (absent when unavailable).
// Applies "Setting" (a JSON bool) when present, then what a worker applies.
class OcaBooleanActuatorVisitor : public OcaActuatorVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;

  protected:
    void ApplySettings(Common::IJSONObject& object, const nlohmann::json& value) const override;
};

// Visitor of IOcaGain: the actuator keys plus "Gain", "MinGain", "MaxGain", all absent when
// unavailable. Applies "Gain" when present, then what a worker applies.
class OcaGainVisitor : public OcaActuatorVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;

  protected:
    void ApplySettings(Common::IJSONObject& object, const nlohmann::json& value) const override;
};

// Visitor of IOcaFrequencyActuator: the actuator keys plus "Frequency", "MinFrequency",
// "MaxFrequency", all absent when unavailable. Applies "Frequency" when present, then what a
// worker applies.
class OcaFrequencyActuatorVisitor : public OcaActuatorVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;

  protected:
    void ApplySettings(Common::IJSONObject& object, const nlohmann::json& value) const override;
};

// Visitor of IOcaSwitch: the actuator keys plus, when the position is available, "Position" and,
// each when available, "PositionNames" and "PositionEnable". The limits of the position are not
// written. Applies "Position" when present, then what a worker applies.
class OcaSwitchVisitor : public OcaActuatorVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;

  protected:
    void ApplySettings(Common::IJSONObject& object, const nlohmann::json& value) const override;
};

}  // namespace Serialization
