/*
 * Reads actuators into JSON and applies JSON to them. Each Visit extends the object made by the
 * base visitor and adds its keys only if the getter reports OcaStatusOK, so a missing key means
 * the value could not be read. Each ApplySettings looks up its one key, converts it strictly,
 * passes the setter's status to RequireAccepted and then hands the same JSON to the base visitor.
 * Limits are output only: a "MinGain" or "MaxGain" sent by a client is not looked at here.
 */
#include "OcaActuatorVisitors.hpp"
#include "SetterStatus.hpp"

#include <string>
#include <vector>

#include "JSONSerializer.hpp"
#include "JSONValueReading.hpp"
#include "JSONValueWriting.hpp"

namespace Serialization {

using nlohmann::json;
using OCAModel::OcaStatusOK;

namespace {

// Writes a value with its lower and upper limits under the three keys.
template <typename Value>
void WriteWithLimits(json& result, const char* key, const char* minKey, const char* maxKey,
                     Value value, Value min, Value max) {
    result[key] = NumberJSON(value);
    result[minKey] = NumberJSON(min);
    result[maxKey] = NumberJSON(max);
}

}  // namespace

// One body serves the three numeric actuator kinds, as they differ only in interface and value
// type. The value and its limits come from a single getter call, so the three keys appear together
// or not at all.
template <typename Actuator, typename Value>
json OcaTypedActuatorVisitor<Actuator, Value>::Visit(JSONSerializer& serializer,
                                                     Common::IJSONObject& object) const {
    json result = OcaActuatorVisitor::Visit(serializer, object);
    auto& actuator = dynamic_cast<Actuator&>(object);
    Value setting{}, min{}, max{};
    if (actuator.GetSetting(setting, min, max) == OcaStatusOK) {
        WriteWithLimits(result, "Setting", "MinSetting", "MaxSetting", setting, min, max);
    }
    return result;
}

template <typename Actuator, typename Value>
void OcaTypedActuatorVisitor<Actuator, Value>::ApplySettings(Common::IJSONObject& object,
                                                             const json& value) const {
    auto& actuator = dynamic_cast<Actuator&>(object);
    // A missing key leaves the setting as it is. find() also gives end() for JSON that is no
    // object, so such a value sets nothing at this level.
    if (const auto setting = value.find("Setting"); setting != value.end()) {
        // ReadNumber runs before the setter, so a number that does not fit never reaches the
        // actuator. For int32, 5.0 is applied as 5, while 5.5 and 2147483648 raise the
        // out-of-range error.
        RequireAccepted(actuator.SetSetting(ReadNumber<Value>(*setting)), "Setting");
    }
    OcaActuatorVisitor::ApplySettings(object, value);
}

// The template bodies exist only in this file and the header declares these instances extern.
// Another numeric actuator kind needs a line both here and there, or linking fails.
template class OcaTypedActuatorVisitor<OCAModel::IOcaInt32Actuator, std::int32_t>;
template class OcaTypedActuatorVisitor<OCAModel::IOcaFloat32Actuator, float>;
template class OcaTypedActuatorVisitor<OCAModel::IOcaUint64Actuator, std::uint64_t>;

json OcaBooleanActuatorVisitor::Visit(JSONSerializer& serializer,
                                      Common::IJSONObject& object) const {
    json result = OcaActuatorVisitor::Visit(serializer, object);
    auto& actuator = dynamic_cast<OCAModel::IOcaBooleanActuator&>(object);
    bool setting = false;
    if (actuator.GetSetting(setting) == OcaStatusOK) {
        // Assigned directly because NumberJSON refuses bool at compile time.
        result["Setting"] = setting;
    }
    return result;
}

void OcaBooleanActuatorVisitor::ApplySettings(Common::IJSONObject& object,
                                              const json& value) const {
    auto& actuator = dynamic_cast<OCAModel::IOcaBooleanActuator&>(object);
    if (const auto setting = value.find("Setting"); setting != value.end()) {
        // get<bool>() does not convert: 1 or "true" raises the JSON library's type error and the
        // setter is not called.
        RequireAccepted(actuator.SetSetting(setting->get<bool>()), "Setting");
    }
    OcaActuatorVisitor::ApplySettings(object, value);
}

json OcaGainVisitor::Visit(JSONSerializer& serializer, Common::IJSONObject& object) const {
    json result = OcaActuatorVisitor::Visit(serializer, object);
    auto& gain = dynamic_cast<OCAModel::IOcaGain&>(object);
    float value = 0, min = 0, max = 0;
    if (gain.GetGain(value, min, max) == OcaStatusOK) {
        WriteWithLimits(result, "Gain", "MinGain", "MaxGain", value, min, max);
    }
    return result;
}

void OcaGainVisitor::ApplySettings(Common::IJSONObject& object, const json& value) const {
    auto& gain = dynamic_cast<OCAModel::IOcaGain&>(object);
    if (const auto setting = value.find("Gain"); setting != value.end()) {
        // The gain comes before the base settings, so if its conversion throws, nothing of the
        // base is applied. A value such as 1e39 is beyond the range of a 32-bit float and is
        // rejected; 0.1 is rounded to the nearest float.
        RequireAccepted(gain.SetGain(ReadNumber<float>(*setting)), "Gain");
    }
    OcaActuatorVisitor::ApplySettings(object, value);
}

json OcaFrequencyActuatorVisitor::Visit(JSONSerializer& serializer,
                                        Common::IJSONObject& object) const {
    json result = OcaActuatorVisitor::Visit(serializer, object);
    auto& actuator = dynamic_cast<OCAModel::IOcaFrequencyActuator&>(object);
    float frequency = 0, min = 0, max = 0;
    if (actuator.GetFrequency(frequency, min, max) == OcaStatusOK) {
        WriteWithLimits(result, "Frequency", "MinFrequency", "MaxFrequency", frequency, min, max);
    }
    return result;
}

void OcaFrequencyActuatorVisitor::ApplySettings(Common::IJSONObject& object,
                                                const json& value) const {
    auto& actuator = dynamic_cast<OCAModel::IOcaFrequencyActuator&>(object);
    if (const auto frequency = value.find("Frequency"); frequency != value.end()) {
        RequireAccepted(actuator.SetFrequency(ReadNumber<float>(*frequency)), "Frequency");
    }
    OcaActuatorVisitor::ApplySettings(object, value);
}

json OcaSwitchVisitor::Visit(JSONSerializer& serializer, Common::IJSONObject& object) const {
    json result = OcaActuatorVisitor::Visit(serializer, object);
    auto& actuator = dynamic_cast<OCAModel::IOcaSwitch&>(object);
    std::uint16_t position = 0, min = 0, max = 0;
    if (actuator.GetPosition(position, min, max) != OcaStatusOK) {
        // Without a position the names and enabled flags are not asked for either.
        return result;
    }
    result["Position"] = NumberJSON(position);
    std::vector<std::string> names;
    // Names and enabled flags have a status each, so failing to read one drops only its own key.
    if (actuator.GetPositionNames(names) == OcaStatusOK) {
        result["PositionNames"] = names;
    }
    std::vector<bool> enableds;
    if (actuator.GetPositionEnableds(enableds) == OcaStatusOK) {
        result["PositionEnable"] = enableds;
    }
    return result;
}

void OcaSwitchVisitor::ApplySettings(Common::IJSONObject& object, const json& value) const {
    auto& actuator = dynamic_cast<OCAModel::IOcaSwitch&>(object);
    if (const auto position = value.find("Position"); position != value.end()) {
        // Only the 16-bit range is checked here: 65535 is passed on, 65536 and -1 raise the
        // out-of-range error. Whether the switch has such a position is for SetPosition to decide.
        RequireAccepted(actuator.SetPosition(ReadNumber<std::uint16_t>(*position)), "Position");
    }
    OcaActuatorVisitor::ApplySettings(object, value);
}

}  // namespace Serialization
