/*
 * Connects named JSON members to OCA device objects, one binding per member. A binding holds its
 * object weakly, locks it for each access and casts it to the interface it needs, so a lost object
 * shows up as an exception at the time of use. The sensor and actuator templates leave the device
 * call and the failure texts to a BindingAccess specialisation, chosen at compile time by
 * interface and value type. Values are fetched from the device on each call and not cached; only
 * the static binding carries its own. Locking and threading are left to the callers.
 */
#pragma once

#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "IOcaActuators.hpp"
#include "IOcaManagers.hpp"
#include "IOcaSensors.hpp"
#include "objects/IBremOcaProperty.hpp"

namespace BRAL {

class IBRALFrame;

// Shared by the typed access and the device name's fromJSON, so a vanished object, a wrong
// interface and an absent JSON member give the same text.
inline constexpr const char* kPropertyMissing = "This property does not exist.";

// Declared without a body on purpose: using a pair of interface and value type that has no
// specialisation fails to compile instead of failing on the device.
template <class I, class T>
struct BindingAccess;

// The common part of every binding: its name and the weak reference to its object.
class BremOcaProperty : public IBremOcaProperty {
  public:
    BremOcaProperty(std::string name, std::weak_ptr<OCAModel::IOcaRoot> object)
        : name_(std::move(name)), object_(std::move(object)) {}

    // By default input is ignored without an error, so sensors and fixed values can be handed the
    // same JSON as writable bindings. Writable bindings override this.
    void fromJSON(const nlohmann::json&) override {}
    const std::string& propertyName() const override { return name_; }
    std::weak_ptr<OCAModel::IOcaRoot> object() const override { return object_; }

  protected:
    // The bound object as `I`, held for one call; raises "This property does not exist." when it
    // is gone or is no `I`.
    template <class I>
    std::shared_ptr<I> typedObject() const {
        // Casting an expired, hence null, pointer gives null again, so one test covers both a lost
        // object and a wrong type. The shared pointer returned keeps the object alive until the
        // caller has finished its device call.
        auto typed = std::dynamic_pointer_cast<I>(object_.lock());
        if (!typed) fail(kPropertyMissing);
        return typed;
    }
    // The value of the bound `I` as `T`, or the failure text of that access.
    template <class I, class T>
    T readValue() const {
        auto typed = typedObject<I>();
        T result{};
        // Any status other than OK discards the result, so a partly filled value never reaches the
        // caller.
        if (BindingAccess<I, T>::read(*typed, result) != OCAModel::OcaStatusOK) {
            fail(BindingAccess<I, T>::kReadFailure);
        }
        return result;
    }
    // Being marked as not returning, it can end a failed branch without a return value. The
    // exception carries the binding's name beside the message.
    [[noreturn]] void fail(const std::string& message) const {
        throw BremOcaPropertyException(name_, message);
    }
    // `out` as an object with the member `name_` set to `value`.
    static nlohmann::json& put(nlohmann::json& out, const std::string& name, nlohmann::json value) {
        // Members already in the object stay, which lets several bindings write into the same one
        // in turn. A member of the same name is replaced.
        if (out.is_null()) out = nlohmann::json::object();
        out[name] = std::move(value);
        return out;
    }

  private:
    const std::string name_;
    // Weak, so a binding does not prolong the life of a device object. The const members fix name
    // and target for the binding's lifetime.
    const std::weak_ptr<OCAModel::IOcaRoot> object_;
};

// How one bound interface is read and written as one value type, and the failure texts;
// specialised below for every binding that exists.

template <>
struct BindingAccess<OCAModel::IOcaPowerManager, unsigned char> {
    static constexpr const char* kReadFailure = "Can not get power state.";
    static constexpr const char* kWriteFailure = "Power state can not be set.";
    static OCAModel::OcaStatus read(OCAModel::IOcaPowerManager& o, unsigned char& v) {
        std::uint8_t state = 0;
        const auto status = o.GetState(state);
        // Only state 1 counts as on; every other state reads as 0. The value is set even when the
        // call failed, so the status must be checked first.
        v = state == 1 ? 1 : 0;
        return status;
    }
    static OCAModel::OcaStatus write(OCAModel::IOcaPowerManager& o, unsigned char v) {
        // Off is sent as 2, not 0. Writing 0 sends 2, which reads back as 0; writing 5 sends 1,
        // which reads back as 1.
        return o.SetState(v != 0 ? 1 : 2);
    }
};

template <>
struct BindingAccess<OCAModel::IOcaSwitch, unsigned short> {
    static constexpr const char* kReadFailure = "Can not get the reading from this switch.";
    static constexpr const char* kWriteFailure = "Can not set switch position.";
    static OCAModel::OcaStatus read(OCAModel::IOcaSwitch& o, unsigned short& v) {
        std::uint16_t min = 0, max = 0;
        // The call also delivers the limits, which are dropped. Writing does not check against
        // them either, so rejecting a position is up to the object.
        return o.GetPosition(v, min, max);
    }
    static OCAModel::OcaStatus write(OCAModel::IOcaSwitch& o, unsigned short v) {
        const auto status = o.SetPosition(v);
        // A switch that does not implement setting counts as written, so setValue does not raise
        // for it. Other failures pass through unchanged.
        return status == OCAModel::OcaStatusNotImplemented ? OCAModel::OcaStatusOK : status;
    }
};

template <>
struct BindingAccess<OCAModel::IOcaBooleanActuator, bool> {
    static constexpr const char* kReadFailure = "Can not read value.";
    static constexpr const char* kWriteFailure = "Can not set value.";
    static OCAModel::OcaStatus read(OCAModel::IOcaBooleanActuator& o, bool& v) {
        return o.GetSetting(v);
    }
    static OCAModel::OcaStatus write(OCAModel::IOcaBooleanActuator& o, bool v) {
        return o.SetSetting(v);
    }
};

template <>
struct BindingAccess<OCAModel::IOcaFloat32Actuator, float> {
    static constexpr const char* kReadFailure = "Can not read setting.";
    static constexpr const char* kWriteFailure = "Can not set setting.";
    static OCAModel::OcaStatus read(OCAModel::IOcaFloat32Actuator& o, float& v) {
        float min = 0, max = 0;
        // As with the switch, the limits are needed for the call only and no range check is made
        // here.
        return o.GetSetting(v, min, max);
    }
    static OCAModel::OcaStatus write(OCAModel::IOcaFloat32Actuator& o, float v) {
        return o.SetSetting(v);
    }
};

template <>
struct BindingAccess<OCAModel::IOcaGain, float> {
    static constexpr const char* kReadFailure = "Can not read gain value.";
    static constexpr const char* kWriteFailure = "Gain value can not be set";
    static OCAModel::OcaStatus read(OCAModel::IOcaGain& o, float& v) {
        float min = 0, max = 0;
        return o.GetGain(v, min, max);
    }
    static OCAModel::OcaStatus write(OCAModel::IOcaGain& o, float v) { return o.SetGain(v); }
};

template <>
struct BindingAccess<OCAModel::IOcaStringActuator, std::string> {
    static constexpr const char* kReadFailure = "Can not get string value.";
    static constexpr const char* kWriteFailure = "Can not set string value.";
    static OCAModel::OcaStatus read(OCAModel::IOcaStringActuator& o, std::string& v) {
        return o.GetSetting(v);
    }
    static OCAModel::OcaStatus write(OCAModel::IOcaStringActuator& o, const std::string& v) {
        return o.SetSetting(v);
    }
};

// The numeric sensors read the first of reading, minimum and maximum.
template <class I, class T>
struct RangedSensorAccess {
    // There is no write function or write text in this base, so an actuator binding over one of
    // these sensors would not compile once its setter is used.
    static constexpr const char* kReadFailure = "Can not read sensor type.";
    static OCAModel::OcaStatus read(I& o, T& v) {
        T min{}, max{};
        return o.GetReading(v, min, max);
    }
};
template <>
struct BindingAccess<OCAModel::IOcaUint8Sensor, unsigned char>
    : RangedSensorAccess<OCAModel::IOcaUint8Sensor, unsigned char> {};
template <>
struct BindingAccess<OCAModel::IOcaFloat32Sensor, float>
    : RangedSensorAccess<OCAModel::IOcaFloat32Sensor, float> {};
template <>
struct BindingAccess<OCAModel::IOcaLevelSensor, float>
    : RangedSensorAccess<OCAModel::IOcaLevelSensor, float> {};
template <>
struct BindingAccess<OCAModel::IOcaUint64Sensor, unsigned long long> {
    static constexpr const char* kReadFailure = "Can not read sensor type.";
    static OCAModel::OcaStatus read(OCAModel::IOcaUint64Sensor& o, unsigned long long& v) {
        // The reading goes through std::uint64_t locals because that type may be unsigned long on
        // some platforms, and a reference to it would then not bind to an unsigned long long.
        std::uint64_t value = 0, min = 0, max = 0;
        const auto status = o.GetReading(value, min, max);
        v = value;
        return status;
    }
};

template <>
struct BindingAccess<OCAModel::IOcaBooleanSensor, bool> {
    static constexpr const char* kReadFailure = "Can not read value.";
    static OCAModel::OcaStatus read(OCAModel::IOcaBooleanSensor& o, bool& v) {
        return o.GetReading(v);
    }
};

template <>
struct BindingAccess<OCAModel::IOcaStringSensor, std::string> {
    static constexpr const char* kReadFailure = "Can not read value.";
    static OCAModel::OcaStatus read(OCAModel::IOcaStringSensor& o, std::string& v) {
        return o.GetString(v);
    }
};

// The JSON form of a value: unsigned numbers stay unsigned, floats widen to double.
template <class T>
nlohmann::json bindingValueJSON(const T& value) {
    // Widening is exact but exposes the float's rounding: 0.1f appears as about 0.100000001 in the
    // JSON. The other types go to the JSON library's own conversion.
    if constexpr (std::is_same_v<T, float>) {
        return static_cast<double>(value);
    } else {
        return value;
    }
}

// A read-only value of a sensor.
template <class I, class T>
class BremOcaSensorProperty : public BremOcaProperty {
  public:
    using BremOcaProperty::BremOcaProperty;

    // Virtual, and used by toJSON, so a derived class that changes the value changes its JSON form
    // as well. Each call asks the device again.
    virtual T value() { return readValue<I, T>(); }
    nlohmann::json& toJSON(nlohmann::json& out) override {
        return put(out, propertyName(), bindingValueJSON(value()));
    }
};

// A readable and writable value of an actuator or manager.
template <class I, class T>
class BremOcaActuatorProperty : public BremOcaProperty {
  public:
    using BremOcaProperty::BremOcaProperty;

    virtual T value() { return readValue<I, T>(); }
    // Raises when the object is gone or refuses the value. Nothing is stored here, so a later
    // value() reports what the device holds, which need not equal what was written.
    virtual void setValue(const T& v) {
        auto typed = typedObject<I>();
        if (BindingAccess<I, T>::write(*typed, v) != OCAModel::OcaStatusOK) {
            fail(BindingAccess<I, T>::kWriteFailure);
        }
    }
    nlohmann::json& toJSON(nlohmann::json& out) override {
        return put(out, propertyName(), bindingValueJSON(value()));
    }
    // A member of the wrong JSON type fails with the JSON library's type error.
    void fromJSON(const nlohmann::json& in) override {
        // An absent member raises the JSON library's out-of-range error, not kPropertyMissing, so
        // callers must be ready for both kinds of exception. The conversion finishes before the
        // device is touched, so bad input changes nothing there.
        setValue(in.at(propertyName()).template get<T>());
    }
};

// A fixed value without a device object.
template <class T>
class BremOcaStaticSensorProperty : public BremOcaProperty {
  public:
    // The base gets an empty weak pointer, so object() is always expired for this binding and
    // typedObject would raise.
    BremOcaStaticSensorProperty(std::string name, T value)
        : BremOcaProperty(std::move(name), {}), value_(std::move(value)) {}

    virtual T value() { return value_; }
    // Reads the stored value directly rather than through value(), so overriding value() alone
    // does not change the JSON.
    nlohmann::json& toJSON(nlohmann::json& out) override {
        return put(out, propertyName(), bindingValueJSON(value_));
    }

  private:
    const T value_;
};

// The status text of a string sensor as a number: 0 "OK", 1 "Warning", 2 "Fault", 3 anything
// else, tested in this order.
class BremOcaStatusSensorProperty : public BremOcaProperty {
  public:
    using BremOcaProperty::BremOcaProperty;

    // Static, so a status text can be classified without a binding or a device.
    static int statusOf(const std::string& text);
    // A sensor that can not be read raises; it is not reported as status 3, which stands for a
    // text that was read but not recognised.
    nlohmann::json& toJSON(nlohmann::json& out) override;
};

// The frame's channel identifiers, as one space-separated text under "channels".
class BremOcaChannelsBlockProperty : public BremOcaProperty {
  public:
    // The block is only kept for object(); the JSON text is built from the owner's channel list,
    // without a call to the block.
    BremOcaChannelsBlockProperty(std::string name, std::weak_ptr<OCAModel::IOcaRoot> block,
                                 std::weak_ptr<IBRALFrame> owner)
        : BremOcaProperty(std::move(name), std::move(block)), owner_(std::move(owner)) {}

    nlohmann::json& toJSON(nlohmann::json& out) override;

  private:
    // Weak, so the binding does not keep its frame alive.
    const std::weak_ptr<IBRALFrame> owner_;
};

// The device's name, through the device manager.
class BremOcaDeviceNameProperty : public BremOcaProperty {
  public:
    BremOcaDeviceNameProperty(std::string name, std::weak_ptr<OCAModel::IOcaRoot> deviceManager,
                              std::weak_ptr<IBRALFrame> owner)
        : BremOcaProperty(std::move(name), std::move(deviceManager)), owner_(std::move(owner)) {}

    // Reading and writing treat failure differently: a name that can not be read is replaced by a
    // substitute text, while one that can not be written raises.
    nlohmann::json& toJSON(nlohmann::json& out) override;
    void fromJSON(const nlohmann::json& in) override;

  private:
    // Needed for reading only, where it supplies the device identifier for the substitute name.
    // Writing works through the device manager alone.
    const std::weak_ptr<IBRALFrame> owner_;
};

// The bindings that exist.
using PowerStateProperty = BremOcaActuatorProperty<OCAModel::IOcaPowerManager, unsigned char>;
using SwitchProperty = BremOcaActuatorProperty<OCAModel::IOcaSwitch, unsigned short>;
using BooleanActuatorProperty = BremOcaActuatorProperty<OCAModel::IOcaBooleanActuator, bool>;
using FloatActuatorProperty = BremOcaActuatorProperty<OCAModel::IOcaFloat32Actuator, float>;
using GainProperty = BremOcaActuatorProperty<OCAModel::IOcaGain, float>;
using StringActuatorProperty = BremOcaActuatorProperty<OCAModel::IOcaStringActuator, std::string>;
using Uint8SensorProperty = BremOcaSensorProperty<OCAModel::IOcaUint8Sensor, unsigned char>;
using FloatSensorProperty = BremOcaSensorProperty<OCAModel::IOcaFloat32Sensor, float>;
using LevelSensorProperty = BremOcaSensorProperty<OCAModel::IOcaLevelSensor, float>;
using Uint64SensorProperty = BremOcaSensorProperty<OCAModel::IOcaUint64Sensor, unsigned long long>;
using BooleanSensorProperty = BremOcaSensorProperty<OCAModel::IOcaBooleanSensor, bool>;
using StringSensorProperty = BremOcaSensorProperty<OCAModel::IOcaStringSensor, std::string>;
using StaticTextProperty = BremOcaStaticSensorProperty<std::string>;

}  // namespace BRAL
