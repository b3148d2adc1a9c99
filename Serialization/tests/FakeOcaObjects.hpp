/*
 * Implements the OCA interfaces in memory through layered class templates: FakeRoot holds the
 * object number, the role and the call log, FakeWorker adds what workers share, FakeSensor adds a
 * reading state, and the classes below them add their own values. A test fills the public optional
 * members directly, and the getters hand them to Answer, which turns them into an output and a
 * status. Logging setters format their argument with CallText and append it to the single log in
 * FakeRoot, so calls made at different layers stay in one sequence. Values are neither checked nor
 * clamped here.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OCAModel.hpp"

// Small OCA objects for the serialisation tests and the benchmark. Every getter answers from an
// optional member: empty means the getter fails. Setters change the member and log their call,
// e.g. `SetLabel("Out 1")`, so that tests can compare the whole list of changes.
namespace SerializationFakes {

using namespace OCAModel;

// Stands for both an empty member and a call that these objects do not support, so a caller cannot
// tell the two apart by status.
inline constexpr OcaStatus kFailed = OcaStatusNotImplemented;

// A value with its lower and upper limits, as the getters with three outputs give it.
template <typename T>
struct Limited {
    // The braces zero numeric members, so Limited<float>{-3.5f} has both limits at 0 instead of
    // indeterminate values.
    T value{};
    T min{};
    T max{};
};

// On an empty optional the output keeps whatever the caller had in it; the status alone says that
// nothing was answered.
template <typename T>
OcaStatus Answer(const std::optional<T>& answer, T& out) {
    if (!answer) return kFailed;
    out = *answer;
    return OcaStatusOK;
}

// The number of arguments selects this overload. The value and both limits come from one optional,
// so they succeed or fail together: {-3.5, -60, 10} fills all three outputs, while an empty
// optional touches none.
template <typename T>
OcaStatus Answer(const std::optional<Limited<T>>& answer, T& value, T& min, T& max) {
    if (!answer) return kFailed;
    value = answer->value;
    min = answer->min;
    max = answer->max;
    return OcaStatusOK;
}

// `name(value)` with the value as JSON text (floats widened).
template <typename T>
std::string CallText(const char* name, const T& value) {
    nlohmann::json json;
    if constexpr (std::is_same_v<T, float>) {
        // 0.1f is not exactly 0.1, so as a double it prints as 0.10000000149011612, and expected
        // log entries must use that text.
        json = static_cast<double>(value);
    } else {
        // Strings get quotes and escapes from dump, while numbers and booleans stay bare: "x" logs
        // as SetLabel("x"), true as SetEnabled(true). A std::uint8_t prints as a number, not as a
        // character.
        json = value;
    }
    // dump throws on text that is not valid UTF-8. Setters call this before they change their
    // member, so such a call leaves both log and member as they were.
    return std::string(name) + "(" + json.dump() + ")";
}

// Interface becomes the base class, so a fake can be passed wherever that interface is expected.
// It must have a constructor that takes a class ID and a class version.
template <typename Interface>
class FakeRoot : public Interface {
  public:
    // The class ID and version go to the interface, and the object number stays here. Derived
    // classes inherit this constructor with its default version, so two arguments are enough to
    // make a fake.
    FakeRoot(OcaClassID classID, OcaONo objectNumber, OcaClassVersionNumber classVersion = 2)
        : Interface(std::move(classID), classVersion), objectNumber(objectNumber) {}

    OcaONo GetObjectNumber() override { return objectNumber; }
    OcaStatus GetLockable(bool& value) override { return Answer(lockable, value); }
    // Locking fails whatever lockable says; that member only feeds GetLockable.
    OcaStatus Lock() override { return kFailed; }
    OcaStatus Unlock() override { return kFailed; }
    OcaStatus GetRole(std::string& value) override { return Answer(role, value); }

    OcaONo objectNumber;
    // Has three states: empty makes the getter fail, while false and true are both successful
    // answers.
    std::optional<bool> lockable;
    std::optional<std::string> role;
    // Setter calls in order.
    std::vector<std::string> calls;
};

// Adds the properties that workers, actuators, sensors and blocks share. A new object has them all
// empty, so each of these getters fails until a test or a setter fills its member.
template <typename Interface>
class FakeWorker : public FakeRoot<Interface> {
  public:
    using FakeRoot<Interface>::FakeRoot;

    OcaStatus GetEnabled(bool& value) override { return Answer(enabled, value); }
    OcaStatus SetEnabled(bool value) override {
        // The base depends on the template parameter, so calls is found only through this->. The
        // entry is added even when the new value equals the old one.
        this->calls.push_back(CallText("SetEnabled", value));
        enabled = value;
        return OcaStatusOK;
    }
    OcaStatus GetPorts(std::vector<OcaPort>& value) override { return Answer(ports, value); }
    OcaStatus GetLabel(std::string& value) override { return Answer(label, value); }
    OcaStatus SetLabel(const std::string& value) override {
        this->calls.push_back(CallText("SetLabel", value));
        label = value;
        return OcaStatusOK;
    }
    OcaStatus GetOwner(OcaONo& value) override { return Answer(owner, value); }
    OcaStatus GetLatency(float& value) override { return Answer(latency, value); }

    std::optional<bool> enabled;
    std::optional<std::vector<OcaPort>> ports;
    std::optional<std::string> label;
    std::optional<OcaONo> owner;
    std::optional<float> latency;
};

using FakePlainWorker = FakeWorker<IOcaWorker>;
using FakePlainActuator = FakeWorker<IOcaActuator>;

class FakeBlock : public FakeWorker<IOcaBlock> {
  public:
    using FakeWorker::FakeWorker;

    // Returns the value itself without a status, so it cannot fail and type needs no optional.
    std::uint32_t GetType() override { return type; }
    OcaStatus GetMembers(std::vector<OcaObjectIdentification>& value) override {
        return Answer(members, value);
    }

    std::uint32_t type = 0;
    std::optional<std::vector<OcaObjectIdentification>> members;
};

// The int32, float and uint64 actuators.
template <typename Interface, typename T>
class FakeTypedActuator : public FakeWorker<Interface> {
  public:
    using FakeWorker<Interface>::FakeWorker;

    OcaStatus GetSetting(T& value, T& min, T& max) override {
        return Answer(setting, value, min, max);
    }
    OcaStatus SetSetting(T value) override {
        // Only logs: setting keeps its value and limits, so GetSetting answers the same before and
        // after this call.
        this->calls.push_back(CallText("SetSetting", value));
        return OcaStatusOK;
    }

    std::optional<Limited<T>> setting;
};

using FakeInt32Actuator = FakeTypedActuator<IOcaInt32Actuator, std::int32_t>;
using FakeFloat32Actuator = FakeTypedActuator<IOcaFloat32Actuator, float>;
using FakeUint64Actuator = FakeTypedActuator<IOcaUint64Actuator, std::uint64_t>;

class FakeBooleanActuator : public FakeWorker<IOcaBooleanActuator> {
  public:
    using FakeWorker::FakeWorker;

    OcaStatus GetSetting(bool& value) override { return Answer(setting, value); }
    OcaStatus SetSetting(bool value) override {
        // The base is a concrete class here, so calls needs no this->.
        calls.push_back(CallText("SetSetting", value));
        // Without limits to keep, the new value replaces the member, and GetSetting answers it
        // even if setting was empty before.
        setting = value;
        return OcaStatusOK;
    }

    std::optional<bool> setting;
};

// SetSetting logs like the other setters, which lets a test show that a JSON "Setting" does not
// reach it.
class FakeStringActuator : public FakeWorker<IOcaStringActuator> {
  public:
    using FakeWorker::FakeWorker;

    OcaStatus GetSetting(std::string& value) override { return Answer(setting, value); }
    OcaStatus SetSetting(const std::string& value) override {
        calls.push_back(CallText("SetSetting", value));
        setting = value;
        return OcaStatusOK;
    }

    std::optional<std::string> setting;
};

class FakeGain : public FakeWorker<IOcaGain> {
  public:
    using FakeWorker::FakeWorker;

    OcaStatus GetGain(float& value, float& min, float& max) override {
        return Answer(gain, value, min, max);
    }
    OcaStatus SetGain(float value) override {
        // Logged without a look at the limits in gain, and gain itself stays as it was.
        calls.push_back(CallText("SetGain", value));
        return OcaStatusOK;
    }

    std::optional<Limited<float>> gain;
};

class FakeFrequencyActuator : public FakeWorker<IOcaFrequencyActuator> {
  public:
    using FakeWorker::FakeWorker;

    OcaStatus GetFrequency(float& value, float& min, float& max) override {
        return Answer(frequency, value, min, max);
    }
    OcaStatus SetFrequency(float value) override {
        // As with SetGain, only the log changes; whole numbers still show a fraction, as in
        // SetFrequency(1000.0).
        calls.push_back(CallText("SetFrequency", value));
        return OcaStatusOK;
    }

    std::optional<Limited<float>> frequency;
};

class FakeSwitch : public FakeWorker<IOcaSwitch> {
  public:
    using FakeWorker::FakeWorker;

    OcaStatus GetPosition(std::uint16_t& value, std::uint16_t& min, std::uint16_t& max) override {
        return Answer(position, value, min, max);
    }
    OcaStatus SetPosition(std::uint16_t value) override {
        calls.push_back(CallText("SetPosition", value));
        return OcaStatusOK;
    }
    OcaStatus GetPositionNames(std::vector<std::string>& value) override {
        // Counted before the answer, so a request that fails because names is empty counts too.
        ++namesAsked;
        return Answer(names, value);
    }
    // Asking for a single position fails even when enableds is filled; only the whole list can be
    // had.
    OcaStatus GetPositionEnabled(std::uint16_t&, bool&) override { return kFailed; }
    OcaStatus GetPositionEnableds(std::vector<bool>& value) override {
        ++enabledsAsked;
        return Answer(enableds, value);
    }

    std::optional<Limited<std::uint16_t>> position;
    std::optional<std::vector<std::string>> names;
    std::optional<std::vector<bool>> enableds;
    // Getter requests are counted here and not in calls, so reading a switch does not disturb
    // comparisons of the setter log.
    int namesAsked = 0;
    int enabledsAsked = 0;
};

// The reading state is independent of the reading that derived classes add, so either can fail
// while the other answers.
template <typename Interface>
class FakeSensor : public FakeWorker<Interface> {
  public:
    using FakeWorker<Interface>::FakeWorker;

    OcaStatus GetReadingState(OcaSensorReadingState& value) override {
        return Answer(readingState, value);
    }

    std::optional<OcaSensorReadingState> readingState;
};

using FakePlainSensor = FakeSensor<IOcaSensor>;

// The sensors whose reading comes with its limits: int32, uint8 to uint64, float, level and
// temperature.
template <typename Interface, typename T>
class FakeTypedSensor : public FakeSensor<Interface> {
  public:
    using FakeSensor<Interface>::FakeSensor;

    // The override compiles only if the interface uses exactly T for the value and both limits.
    OcaStatus GetReading(T& value, T& min, T& max) override {
        return Answer(reading, value, min, max);
    }

    std::optional<Limited<T>> reading;
};

using FakeInt32Sensor = FakeTypedSensor<IOcaInt32Sensor, std::int32_t>;
using FakeUint8Sensor = FakeTypedSensor<IOcaUint8Sensor, std::uint8_t>;
using FakeUint16Sensor = FakeTypedSensor<IOcaUint16Sensor, std::uint16_t>;
using FakeUint32Sensor = FakeTypedSensor<IOcaUint32Sensor, std::uint32_t>;
using FakeUint64Sensor = FakeTypedSensor<IOcaUint64Sensor, std::uint64_t>;
using FakeFloat32Sensor = FakeTypedSensor<IOcaFloat32Sensor, float>;
using FakeLevelSensor = FakeTypedSensor<IOcaLevelSensor, float>;
using FakeTemperatureSensor = FakeTypedSensor<IOcaTemperatureSensor, float>;

class FakeBooleanSensor : public FakeSensor<IOcaBooleanSensor> {
  public:
    using FakeSensor::FakeSensor;

    OcaStatus GetReading(bool& value) override { return Answer(reading, value); }

    std::optional<bool> reading;
};

class FakeStringSensor : public FakeSensor<IOcaStringSensor> {
  public:
    using FakeSensor::FakeSensor;

    // text and maxLen are unrelated here: a text longer than maxLen is returned whole.
    OcaStatus GetString(std::string& value) override { return Answer(text, value); }
    OcaStatus GetMaxLen(std::uint16_t& value) override { return Answer(maxLen, value); }

    std::optional<std::string> text;
    std::optional<std::uint16_t> maxLen;
};

// Groups the three lists so that one optional makes them answer or fail together. Their lengths
// are not compared.
struct Sweep {
    std::vector<float> resistances;
    std::vector<float> phases;
    std::vector<float> frequencies;
};

class FakeImpedanceSweepSensor : public FakeSensor<IOcaVoskImpedanceSweepDataSensor> {
  public:
    using FakeSensor::FakeSensor;

    OcaStatus GetReading(std::vector<float>& resistances, std::vector<float>& phases,
                         std::vector<float>& frequencies) override {
        // Tested before the first assignment, so a failure leaves all three outputs untouched.
        if (!sweep) return kFailed;
        resistances = sweep->resistances;
        phases = sweep->phases;
        frequencies = sweep->frequencies;
        return OcaStatusOK;
    }

    std::optional<Sweep> sweep;
};

// Built on FakeRoot, not FakeWorker, so it has no enabled, label or owner members.
class FakeDeviceManagerObject : public FakeRoot<IOcaDeviceManager> {
  public:
    using FakeRoot::FakeRoot;

    OcaStatus GetDeviceName(std::string& value) override { return Answer(deviceName, value); }
    OcaStatus GetManagers(std::vector<OcaManagerDescriptor>& value) override {
        return Answer(managers, value);
    }
    OcaStatus GetModelDescription(OcaModelDescription& value) override {
        return Answer(modelDescription, value);
    }
    OcaStatus GetSerialNumber(std::string& value) override { return Answer(serialNumber, value); }
    OcaStatus SetDeviceName(const std::string& value) override {
        calls.push_back(CallText("SetDeviceName", value));
        deviceName = value;
        return OcaStatusOK;
    }

    std::optional<std::string> deviceName;
    std::optional<std::vector<OcaManagerDescriptor>> managers;
    std::optional<OcaModelDescription> modelDescription;
    std::optional<std::string> serialNumber;
};

class FakeFirmwareManager : public FakeRoot<IOcaFirmwareManager> {
  public:
    using FakeRoot::FakeRoot;

    OcaStatus GetComponentVersions(std::vector<OcaVersion>& value) override {
        return Answer(versions, value);
    }

    std::optional<std::vector<OcaVersion>> versions;
};

class FakePowerManager : public FakeRoot<IOcaPowerManager> {
  public:
    using FakeRoot::FakeRoot;

    OcaStatus GetState(std::uint8_t& value) override { return Answer(state, value); }
    OcaStatus SetState(std::uint8_t value) override {
        // The value is a std::uint8_t but logs as a number, for example SetState(2).
        calls.push_back(CallText("SetState", value));
        state = value;
        return OcaStatusOK;
    }

    std::optional<std::uint8_t> state;
};

// Both calls fail without using the handler or recording anything in calls.
class FakeSubscriptionManager : public FakeRoot<IOcaSubscriptionManager> {
  public:
    using FakeRoot::FakeRoot;

    OcaStatus AddSubscription(const OcaEvent&, std::weak_ptr<IOcaEventHandler>,
                              const OcaBlob&) override {
        return kFailed;
    }
    OcaStatus RemoveSubscription(const OcaEvent&, std::weak_ptr<IOcaEventHandler>) override {
        return kFailed;
    }
};

// Label and owner calls fail outright and events are dropped, so the log stays empty unless a test
// writes to it.
class FakeEventHandler : public FakeRoot<IOcaEventHandler> {
  public:
    using FakeRoot::FakeRoot;

    OcaStatus GetLabel(std::string&) override { return kFailed; }
    OcaStatus SetLabel(const std::string&) override { return kFailed; }
    OcaStatus GetOwner(OcaONo&) override { return kFailed; }
    void OnEvent(const OcaBlob&, std::weak_ptr<OcaEventData>) override {}
};

}  // namespace SerializationFakes
