#pragma once

#include <cstdint>

#include "IOcaSensors.hpp"
#include "OcaRootVisitors.hpp"

namespace Serialization {

// Visitor of IOcaSensor: the worker keys plus "ReadingState", the reading state's text (absent
// when unavailable). Sensors apply what a worker applies.
class OcaSensorVisitor : public OcaWorkerVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;
};

// Visitor of the sensors whose GetReading gives a value with its limits (uint8, uint16, uint32,
// uint64, int32, float). When the reading is available: "Reading", null unless the reading state
// is available and Valid, and "MinReading", "MaxReading"; otherwise none of the three.
template <typename Sensor, typename Value>
class OcaTypedSensorVisitor : public OcaSensorVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;
};

extern template class OcaTypedSensorVisitor<OCAModel::IOcaFloat32Sensor, float>;
extern template class OcaTypedSensorVisitor<OCAModel::IOcaUint8Sensor, std::uint8_t>;
extern template class OcaTypedSensorVisitor<OCAModel::IOcaUint16Sensor, std::uint16_t>;
extern template class OcaTypedSensorVisitor<OCAModel::IOcaUint32Sensor, std::uint32_t>;
extern template class OcaTypedSensorVisitor<OCAModel::IOcaUint64Sensor, std::uint64_t>;
extern template class OcaTypedSensorVisitor<OCAModel::IOcaInt32Sensor, std::int32_t>;

// Visitor of the level and temperature sensors: "Reading", "MinReading", "MaxReading" when the
// reading is available, whatever the reading state.
template <typename Sensor>
class OcaFloatReadingSensorVisitor : public OcaSensorVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;
};

extern template class OcaFloatReadingSensorVisitor<OCAModel::IOcaLevelSensor>;
extern template class OcaFloatReadingSensorVisitor<OCAModel::IOcaTemperatureSensor>;

using OcaLevelSensorVisitor = OcaFloatReadingSensorVisitor<OCAModel::IOcaLevelSensor>;
using OcaTemperatureSensorVisitor = OcaFloatReadingSensorVisitor<OCAModel::IOcaTemperatureSensor>;

// Visitor of IOcaBooleanSensor: the sensor keys plus "Reading" (absent when unavailable).
class OcaBooleanSensorVisitor : public OcaSensorVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;
};

// Visitor of IOcaStringSensor: the sensor keys plus "String" and "MaxLen", each absent when
// unavailable.
class OcaStringSensorVisitor : public OcaSensorVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;
};

// Visitor of IOcaVoskImpedanceSweepDataSensor: the sensor keys plus "Reading", an object of the
// "Resistances", "Phases" and "Frequencies" arrays, or null when unavailable.
class OcaVoskImpedanceSweepDataSensorVisitor : public OcaSensorVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;
};

}  // namespace Serialization
