/*
 * Carries settings between JSON values and the typed getters and setters of another object tree.
 * Both functions probe the object with dynamic_cast, one actuator interface after another, and use
 * the first that matches. They test the same interfaces in the same order, so a new actuator kind
 * has to be added to both for its setting to be read and written back.
 */
#include "RemoteSettings.hpp"

#include "IOcaActuators.hpp"

namespace SimulatedAmp {

namespace {

// Returned by writeSetting itself, both for JSON of the wrong type and for an object with no known
// actuator interface; other statuses come from the object's setter.
constexpr OCAModel::OcaStatus kBadFormat = 4;

// Serves the interfaces whose GetSetting also returns limits. T is given explicitly because it
// cannot be deduced from the object; the limits are read only to satisfy the call.
template <class T, class Object>
nlohmann::json ranged(Object& object) {
    T value{}, min{}, max{};
    if (object.GetSetting(value, min, max) != OCAModel::OcaStatusOK) return nullptr;
    return value;
}

}  // namespace

nlohmann::json readSetting(OCAModel::IOcaRoot& object) {
    using namespace OCAModel;
    if (auto* o = dynamic_cast<IOcaBooleanActuator*>(&object)) {
        bool value = false;
        // A failed getter gives JSON null rather than false, so that a caller can tell "not
        // readable" from a real setting.
        return o->GetSetting(value) == OcaStatusOK ? nlohmann::json(value) : nlohmann::json();
    }
    if (auto* o = dynamic_cast<IOcaStringActuator*>(&object)) {
        std::string value;
        return o->GetSetting(value) == OcaStatusOK ? nlohmann::json(value) : nlohmann::json();
    }
    // A switch is represented by its position number alone; its limits are discarded.
    if (auto* o = dynamic_cast<IOcaSwitch*>(&object)) {
        std::uint16_t position = 0, min = 0, max = 0;
        return o->GetPosition(position, min, max) == OcaStatusOK ? nlohmann::json(position)
                                                                 : nlohmann::json();
    }
    if (auto* o = dynamic_cast<IOcaGain*>(&object)) {
        float gain = 0, min = 0, max = 0;
        return o->GetGain(gain, min, max) == OcaStatusOK ? nlohmann::json(gain) : nlohmann::json();
    }
    if (auto* o = dynamic_cast<IOcaFrequencyActuator*>(&object)) {
        float frequency = 0, min = 0, max = 0;
        return o->GetFrequency(frequency, min, max) == OcaStatusOK ? nlohmann::json(frequency)
                                                                   : nlohmann::json();
    }
    if (auto* o = dynamic_cast<IOcaFloat32Actuator*>(&object)) return ranged<float>(*o);
    if (auto* o = dynamic_cast<IOcaInt32Actuator*>(&object)) return ranged<std::int32_t>(*o);
    if (auto* o = dynamic_cast<IOcaUint64Actuator*>(&object)) return ranged<std::uint64_t>(*o);
    return nullptr;
}

OCAModel::OcaStatus writeSetting(OCAModel::IOcaRoot& object, const nlohmann::json& value) {
    using namespace OCAModel;
    try {
        if (auto* o = dynamic_cast<IOcaBooleanActuator*>(&object)) {
            return o->SetSetting(value.get<bool>());
        }
        if (auto* o = dynamic_cast<IOcaStringActuator*>(&object)) {
            return o->SetSetting(value.get<std::string>());
        }
        if (auto* o = dynamic_cast<IOcaSwitch*>(&object)) {
            // The numeric conversions do not check that the number fits the target type, so the
            // value must already have been accepted by the matching actuator of this model.
            return o->SetPosition(value.get<std::uint16_t>());
        }
        if (auto* o = dynamic_cast<IOcaGain*>(&object)) return o->SetGain(value.get<float>());
        if (auto* o = dynamic_cast<IOcaFrequencyActuator*>(&object)) {
            return o->SetFrequency(value.get<float>());
        }
        if (auto* o = dynamic_cast<IOcaFloat32Actuator*>(&object)) {
            return o->SetSetting(value.get<float>());
        }
        if (auto* o = dynamic_cast<IOcaInt32Actuator*>(&object)) {
            return o->SetSetting(value.get<std::int32_t>());
        }
        if (auto* o = dynamic_cast<IOcaUint64Actuator*>(&object)) {
            return o->SetSetting(value.get<std::uint64_t>());
        }
    } catch (const nlohmann::json::exception&) {
        return kBadFormat;
    }
    return kBadFormat;
}

}  // namespace SimulatedAmp
