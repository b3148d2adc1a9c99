/*
 * Adds the sensor keys to the JSON of a worker. Each concrete visitor first calls
 * OcaSensorVisitor::Visit, which calls the worker's, and then extends the returned object with
 * what its own getters answer. The visitors differ in how they treat a missing reading: some leave
 * the key out, some write null, and only the typed ones let the reading state decide. The two
 * templates are defined here and not in the header, so they exist only for the sensor types
 * instantiated below.
 */
#include "OcaSensorVisitors.hpp"

#include <string>
#include <vector>

#include "JSONNames.hpp"
#include "JSONSerializer.hpp"
#include "JSONValueWriting.hpp"

namespace Serialization {

using nlohmann::json;
using OCAModel::OcaSensorReadingState;
using OCAModel::OcaStatusOK;

json OcaSensorVisitor::Visit(JSONSerializer& serializer, Common::IJSONObject& object) const {
    json result = OcaWorkerVisitor::Visit(serializer, object);
    auto& sensor = dynamic_cast<OCAModel::IOcaSensor&>(object);
    // Only a start value for the getter; it is not written when the getter fails.
    OcaSensorReadingState state = OcaSensorReadingState::Unknown;
    if (sensor.GetReadingState(state) == OcaStatusOK) {
        result["ReadingState"] = ReadingStateName(state);
    }
    return result;
}

template <typename Sensor, typename Value>
json OcaTypedSensorVisitor<Sensor, Value>::Visit(JSONSerializer& serializer,
                                                 Common::IJSONObject& object) const {
    json result = OcaSensorVisitor::Visit(serializer, object);
    auto& sensor = dynamic_cast<Sensor&>(object);
    Value reading{}, min{}, max{};
    if (sensor.GetReading(reading, min, max) != OcaStatusOK) {
        return result;
    }
    // A reading outside its valid state is no value to show; its limits still are.
    OcaSensorReadingState state = OcaSensorReadingState::Unknown;
    // The state is asked for again because the base visitor keeps only its text. With a reading of
    // 12, limits 0 and 100 and the state Unknown, "Reading" becomes null while "MinReading" is 0
    // and "MaxReading" is 100.
    const bool valid =
        sensor.GetReadingState(state) == OcaStatusOK && state == OcaSensorReadingState::Valid;
    result["Reading"] = valid ? NumberJSON(reading) : json();
    result["MinReading"] = NumberJSON(min);
    result["MaxReading"] = NumberJSON(max);
    return result;
}

// A further sensor type needs its own line here; without it the linker finds no Visit for that
// visitor.
template class OcaTypedSensorVisitor<OCAModel::IOcaFloat32Sensor, float>;
template class OcaTypedSensorVisitor<OCAModel::IOcaUint8Sensor, std::uint8_t>;
template class OcaTypedSensorVisitor<OCAModel::IOcaUint16Sensor, std::uint16_t>;
template class OcaTypedSensorVisitor<OCAModel::IOcaUint32Sensor, std::uint32_t>;
template class OcaTypedSensorVisitor<OCAModel::IOcaUint64Sensor, std::uint64_t>;
template class OcaTypedSensorVisitor<OCAModel::IOcaInt32Sensor, std::int32_t>;

template <typename Sensor>
json OcaFloatReadingSensorVisitor<Sensor>::Visit(JSONSerializer& serializer,
                                                 Common::IJSONObject& object) const {
    json result = OcaSensorVisitor::Visit(serializer, object);
    auto& sensor = dynamic_cast<Sensor&>(object);
    float reading = 0, min = 0, max = 0;
    // The state is not consulted here: in the state Unknown the number is still written, and a
    // reader has to look at "ReadingState" to judge it.
    if (sensor.GetReading(reading, min, max) == OcaStatusOK) {
        result["Reading"] = NumberJSON(reading);
        result["MinReading"] = NumberJSON(min);
        result["MaxReading"] = NumberJSON(max);
    }
    return result;
}

template class OcaFloatReadingSensorVisitor<OCAModel::IOcaLevelSensor>;
template class OcaFloatReadingSensorVisitor<OCAModel::IOcaTemperatureSensor>;

json OcaBooleanSensorVisitor::Visit(JSONSerializer& serializer, Common::IJSONObject& object) const {
    json result = OcaSensorVisitor::Visit(serializer, object);
    auto& sensor = dynamic_cast<OCAModel::IOcaBooleanSensor&>(object);
    bool reading = false;
    if (sensor.GetReading(reading) == OcaStatusOK) {
        result["Reading"] = reading;
    }
    return result;
}

json OcaStringSensorVisitor::Visit(JSONSerializer& serializer, Common::IJSONObject& object) const {
    json result = OcaSensorVisitor::Visit(serializer, object);
    auto& sensor = dynamic_cast<OCAModel::IOcaStringSensor&>(object);
    std::string text;
    if (sensor.GetString(text) == OcaStatusOK) {
        result["String"] = text;
    }
    // Asked separately from the text, so a failing GetString does not hide the limit.
    std::uint16_t maxLen = 0;
    if (sensor.GetMaxLen(maxLen) == OcaStatusOK) {
        result["MaxLen"] = NumberJSON(maxLen);
    }
    return result;
}

json OcaVoskImpedanceSweepDataSensorVisitor::Visit(JSONSerializer& serializer,
                                                   Common::IJSONObject& object) const {
    json result = OcaSensorVisitor::Visit(serializer, object);
    auto& sensor = dynamic_cast<OCAModel::IOcaVoskImpedanceSweepDataSensor&>(object);
    std::vector<float> resistances, phases, frequencies;
    // One status covers all three lists, so they are written together or not at all. Their lengths
    // are not compared.
    if (sensor.GetReading(resistances, phases, frequencies) == OcaStatusOK) {
        json reading;
        reading["Resistances"] = FloatsJSON(resistances);
        reading["Phases"] = FloatsJSON(phases);
        reading["Frequencies"] = FloatsJSON(frequencies);
        result["Reading"] = std::move(reading);
    } else {
        result["Reading"] = nullptr;
    }
    return result;
}

}  // namespace Serialization
