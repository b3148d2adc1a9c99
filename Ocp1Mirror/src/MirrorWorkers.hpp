/*
 * Mirrors of a remote device's blocks, actuators and sensors, which answer getters from values
 * read earlier. Each class adds to what its parent does: Reads pairs a getter's method id with the
 * code that stores its answer, and Apply stores a notified change or passes a property it does not
 * know up to the parent. The handling of values sits in the templates MirrorSingle and
 * MirrorRanged, and many concrete classes only map the method names of their interface onto these.
 * Kept fields go through Keep, Store, Take, Write, Get and ReadKept, or are read under the
 * context's mutex.
 */
#pragma once

#include "IOcaActuators.hpp"
#include "IOcaBlock.hpp"
#include "IOcaSensors.hpp"
#include "MirrorBase.hpp"

namespace Ocp1Mirror {

// This class has no Apply of its own, so type_ and members_ change only when the entries of its
// Reads are run.
class MirrorBlock : public MirrorWorker<OCAModel::IOcaBlock> {
  public:
    using MirrorWorker::MirrorWorker;
    std::uint32_t GetType() override {
        // GetType returns the bare number and has no status to report, so it takes the lock itself
        // instead of going through Get. Before the read has run it gives 0.
        std::lock_guard lock(Context().Mutex());
        return type_;
    }
    OCAModel::OcaStatus GetMembers(
        std::vector<OCAModel::OcaObjectIdentification>& members) override {
        return Get({3, 5}, members_, members);
    }
    std::vector<Read> Reads() override {
        auto reads = MirrorWorker::Reads();
        reads.push_back({{3, 1}, [this](Ocp1::Reader& r) { Store({3, 1}, type_, r.u32()); }});
        reads.push_back(
            {{3, 5}, [this](Ocp1::Reader& r) {
                 auto members = r.list([](Ocp1::Reader& in) {
                     // The order of these locals is the order on the wire: the object number, then
                     // the class id with its version.
                     const auto ono = in.objectNumber();
                     const auto id = in.classIdentification();
                     return OCAModel::OcaObjectIdentification(ono, {id.classId, id.classVersion});
                 });
                 Store({3, 5}, members_, std::move(members));
             }});
        return reads;
    }

  private:
    std::uint32_t type_ = 0;
    std::vector<OCAModel::OcaObjectIdentification> members_;
};

// A value with its limits, read by one getter (value, minimum, maximum) at `Level`.index 1 and,
// for an actuator, written by the setter at index 2; notified as property `Level`.1. `Parent`
// is the mirror of the rest of the object (a worker, or a sensor with its reading state).
template <class Parent, class T, std::uint16_t Level>
class MirrorRanged : public Parent {
  public:
    using Parent::Parent;

    std::vector<IMirrored::Read> Reads() override {
        // The parent's entries come first, so a ranged sensor lists its reading state at 3.1 and
        // after it the value at Level.1.
        auto reads = Parent::Reads();
        reads.push_back({{Level, 1}, [this](Ocp1::Reader& r) {
                             // Declarators are evaluated from left to right, so the answer is
                             // decoded as value, minimum, maximum. Reordering them would mix up
                             // the limits.
                             const T value = Ocp1::readValue<T>(r), min = Ocp1::readValue<T>(r),
                                     max = Ocp1::readValue<T>(r);
                             // One Keep for all three, so that the value and its limits are
                             // replaced together. The this-> is needed because Parent is a
                             // template parameter, and an unqualified name would not be looked up
                             // in it.
                             this->Keep({Level, 1}, [&] {
                                 min_ = min;
                                 max_ = max;
                                 value_ = value;
                             });
                         }});
        return reads;
    }
    std::optional<OCAModel::OcaDynamicValue> Apply(OCAModel::OcaPropertyID property,
                                                   Ocp1::Reader& r) override {
        // A change carries the value alone: min_ and max_ stay as they were last read.
        if (property == OCAModel::OcaPropertyID{Level, 1}) return this->Take({Level, 1}, value_, r);
        return Parent::Apply(property, r);
    }

  protected:
    OCAModel::OcaStatus GetRanged(T& value, T& min, T& max) {
        return this->ReadKept({Level, 1}, [&] {
            min = min_;
            max = max_;
            value = value_;
        });
    }
    OCAModel::OcaStatus SetRanged(T value) {
        // While the device is gone its limits decide, as the device would.
        if (!this->Context().Connected()) {
            // Starts as false, so the value is also refused if ReadKept does not run the
            // comparison.
            bool inRange = false;
            // Both limits are themselves allowed: with 0 and 10 as limits, 10 passes and 11 is
            // refused.
            this->ReadKept({Level, 1}, [&] { inRange = !(value < min_) && !(max_ < value); });
            if (!inRange)
                return static_cast<OCAModel::OcaStatus>(Ocp1::Status::ParameterOutOfRange);
        }
        // The first id is the setter's, the second the one under which value_ is kept. With a
        // connection no limit is checked here, and the decision is left to the device.
        return this->Write({Level, 2}, {Level, 1}, value_, value);
    }

  private:
    T value_{};
    T min_{};
    T max_{};
};

// A single value (no limits) at `Level`.1, written at `Level`.2.
template <class Base, class T, std::uint16_t Level>
class MirrorSingle : public MirrorWorker<Base> {
  public:
    using MirrorWorker<Base>::MirrorWorker;

    std::vector<IMirrored::Read> Reads() override {
        auto reads = MirrorWorker<Base>::Reads();
        reads.push_back({{Level, 1}, [this](Ocp1::Reader& r) {
                             this->Store({Level, 1}, value_, Ocp1::readValue<T>(r));
                         }});
        return reads;
    }
    std::optional<OCAModel::OcaDynamicValue> Apply(OCAModel::OcaPropertyID property,
                                                   Ocp1::Reader& r) override {
        // The id compared is a property and the id given to Take is the getter's; for this value
        // both are Level.1.
        if (property == OCAModel::OcaPropertyID{Level, 1}) return this->Take({Level, 1}, value_, r);
        return MirrorWorker<Base>::Apply(property, r);
    }

  protected:
    OCAModel::OcaStatus GetSingle(T& value) { return this->Get({Level, 1}, value_, value); }
    // There are no limits to check, so unlike SetRanged this goes straight to Write, connected or
    // not.
    OCAModel::OcaStatus SetSingle(const T& value) {
        return this->Write({Level, 2}, {Level, 1}, value_, value);
    }

  private:
    T value_{};
};

// Level 5 puts the value at 5.1 and its setter at 5.2; the two methods only give the template's
// access its interface name.
class MirrorBooleanActuator : public MirrorSingle<OCAModel::IOcaBooleanActuator, bool, 5> {
  public:
    using MirrorSingle::MirrorSingle;
    OCAModel::OcaStatus GetSetting(bool& setting) override { return GetSingle(setting); }
    OCAModel::OcaStatus SetSetting(bool setting) override { return SetSingle(setting); }
};

class MirrorStringActuator : public MirrorSingle<OCAModel::IOcaStringActuator, std::string, 5> {
  public:
    using MirrorSingle::MirrorSingle;
    OCAModel::OcaStatus GetSetting(std::string& setting) override { return GetSingle(setting); }
    OCAModel::OcaStatus SetSetting(const std::string& setting) override {
        return SetSingle(setting);
    }
};

// For actuators whose interface calls the value a setting. Those that name it a gain, a frequency
// or a position have their own classes below, over the same GetRanged and SetRanged.
template <class Base, class T, std::uint16_t Level>
class MirrorRangedActuator : public MirrorRanged<MirrorWorker<Base>, T, Level> {
  public:
    using MirrorRanged<MirrorWorker<Base>, T, Level>::MirrorRanged;
    OCAModel::OcaStatus GetSetting(T& value, T& min, T& max) override {
        return this->GetRanged(value, min, max);
    }
    OCAModel::OcaStatus SetSetting(T value) override { return this->SetRanged(value); }
};

// The gain is read with 4.1 and set with 4.2. While the device is gone, SetRanged refuses a gain
// outside the kept limits.
class MirrorGain : public MirrorRanged<MirrorWorker<OCAModel::IOcaGain>, float, 4> {
  public:
    using MirrorRanged::MirrorRanged;
    OCAModel::OcaStatus GetGain(float& gain, float& min, float& max) override {
        return GetRanged(gain, min, max);
    }
    OCAModel::OcaStatus SetGain(float gain) override { return SetRanged(gain); }
};

class MirrorFrequencyActuator
    : public MirrorRanged<MirrorWorker<OCAModel::IOcaFrequencyActuator>, float, 4> {
  public:
    using MirrorRanged::MirrorRanged;
    OCAModel::OcaStatus GetFrequency(float& frequency, float& min, float& max) override {
        return GetRanged(frequency, min, max);
    }
    OCAModel::OcaStatus SetFrequency(float frequency) override { return SetRanged(frequency); }
};

// A position with limits, plus a list of names and a list of enabled flags. The lists are read by
// methods 4.5 and 4.9 but notified as properties 4.2 and 4.3, so Apply has to translate between
// the numbers.
class MirrorSwitch : public MirrorRanged<MirrorWorker<OCAModel::IOcaSwitch>, std::uint16_t, 4> {
  public:
    using MirrorRanged::MirrorRanged;
    OCAModel::OcaStatus GetPosition(std::uint16_t& position, std::uint16_t& min,
                                    std::uint16_t& max) override {
        return GetRanged(position, min, max);
    }
    OCAModel::OcaStatus SetPosition(std::uint16_t position) override { return SetRanged(position); }
    OCAModel::OcaStatus GetPositionNames(std::vector<std::string>& names) override {
        return Get({4, 5}, names_, names);
    }
    // Looks the flag up in the list that GetPositionEnableds gives, so the two getters draw on the
    // same kept value. index is only read, although it is passed by reference.
    OCAModel::OcaStatus GetPositionEnabled(std::uint16_t& index, bool& enabled) override {
        std::vector<bool> enableds;
        const OCAModel::OcaStatus status = GetPositionEnableds(enableds);
        if (status != OCAModel::OcaStatusOK) return status;
        // The index counts from 0: with four flags, 3 is the last and 4 gives ParameterOutOfRange.
        // On an error, enabled is left untouched.
        if (index >= enableds.size())
            return static_cast<OCAModel::OcaStatus>(Ocp1::Status::ParameterOutOfRange);
        enabled = enableds[index];
        return OCAModel::OcaStatusOK;
    }
    OCAModel::OcaStatus GetPositionEnableds(std::vector<bool>& enableds) override {
        return Get({4, 9}, enableds_, enableds);
    }
    std::vector<Read> Reads() override {
        // The position with its limits is listed by the parent; only the two lists are added here.
        auto reads = MirrorRanged::Reads();
        reads.push_back({{4, 5}, [this](Ocp1::Reader& r) {
                             Store({4, 5}, names_, Ocp1::readValue<std::vector<std::string>>(r));
                         }});
        reads.push_back({{4, 9}, [this](Ocp1::Reader& r) {
                             Store({4, 9}, enableds_, Ocp1::readValue<std::vector<bool>>(r));
                         }});
        return reads;
    }
    std::optional<OCAModel::OcaDynamicValue> Apply(OCAModel::OcaPropertyID property,
                                                   Ocp1::Reader& r) override {
        // Property 4.2 is the list of names, while method 4.2 is the setter of the position: the
        // two numberings are separate and must not be mixed.
        if (property == OCAModel::OcaPropertyID{4, 2}) return Take({4, 5}, names_, r);
        if (property == OCAModel::OcaPropertyID{4, 3}) return Take({4, 9}, enableds_, r);
        return MirrorRanged::Apply(property, r);
    }

  private:
    std::vector<std::string> names_;
    std::vector<bool> enableds_;
};

// Sensor part: the reading state (3.1, notified as 3.1).
template <class Base>
class MirrorSensor : public MirrorWorker<Base> {
  public:
    using MirrorWorker<Base>::MirrorWorker;
    OCAModel::OcaStatus GetReadingState(OCAModel::OcaSensorReadingState& state) override {
        // Fetched as the raw byte in which it is kept and cast afterwards. state is written even
        // when the status is not OK, so a caller has to check the status before using it.
        std::uint8_t value = 0;
        const auto status = this->Get({3, 1}, state_, value);
        state = static_cast<OCAModel::OcaSensorReadingState>(value);
        return status;
    }
    std::vector<IMirrored::Read> Reads() override {
        auto reads = MirrorWorker<Base>::Reads();
        reads.push_back({{3, 1}, [this](Ocp1::Reader& r) { this->Store({3, 1}, state_, r.u8()); }});
        return reads;
    }
    std::optional<OCAModel::OcaDynamicValue> Apply(OCAModel::OcaPropertyID property,
                                                   Ocp1::Reader& r) override {
        if (property == OCAModel::OcaPropertyID{3, 1}) {
            // The byte is kept as it came but told as a 32-bit number: a state of 1 is stored as
            // one byte and handed on as a std::uint32_t 1.
            const std::uint8_t state = r.u8();
            this->Store({3, 1}, state_, state);
            return OCAModel::OcaDynamicValue(static_cast<std::uint32_t>(state));
        }
        return MirrorWorker<Base>::Apply(property, r);
    }

  private:
    // Until the first read or change arrives, the state is Unknown.
    std::uint8_t state_ = static_cast<std::uint8_t>(OCAModel::OcaSensorReadingState::Unknown);
};

// A reading with limits at `Level`.1 (notified as `Level`.1).
template <class Base, class T, std::uint16_t Level>
class MirrorRangedSensor : public MirrorRanged<MirrorSensor<Base>, T, Level> {
  public:
    using MirrorRanged<MirrorSensor<Base>, T, Level>::MirrorRanged;
    // Only the getter is made public. SetRanged is inherited as well but stays protected, so a
    // reading cannot be set from outside.
    OCAModel::OcaStatus GetReading(T& value, T& min, T& max) override {
        return this->GetRanged(value, min, max);
    }
};

class MirrorBooleanSensor : public MirrorSensor<OCAModel::IOcaBooleanSensor> {
  public:
    using MirrorSensor::MirrorSensor;
    OCAModel::OcaStatus GetReading(bool& reading) override { return Get({5, 1}, value_, reading); }
    std::vector<Read> Reads() override {
        auto reads = MirrorSensor::Reads();
        reads.push_back({{5, 1}, [this](Ocp1::Reader& r) { Store({5, 1}, value_, r.boolean()); }});
        return reads;
    }
    std::optional<OCAModel::OcaDynamicValue> Apply(OCAModel::OcaPropertyID property,
                                                   Ocp1::Reader& r) override {
        // Reading and property share the id 5.1; the reading state at 3.1 is left to MirrorSensor.
        if (property == OCAModel::OcaPropertyID{5, 1}) return Take({5, 1}, value_, r);
        return MirrorSensor::Apply(property, r);
    }

  private:
    bool value_ = false;
};

class MirrorStringSensor : public MirrorSensor<OCAModel::IOcaStringSensor> {
  public:
    using MirrorSensor::MirrorSensor;
    OCAModel::OcaStatus GetString(std::string& text) override { return Get({5, 1}, text_, text); }
    // text_ and maxLen_ are read, notified and kept independently of each other.
    OCAModel::OcaStatus GetMaxLen(std::uint16_t& maxLen) override {
        return Get({5, 2}, maxLen_, maxLen);
    }
    std::vector<Read> Reads() override {
        auto reads = MirrorSensor::Reads();
        reads.push_back({{5, 1}, [this](Ocp1::Reader& r) { Store({5, 1}, text_, r.string()); }});
        reads.push_back({{5, 2}, [this](Ocp1::Reader& r) { Store({5, 2}, maxLen_, r.u16()); }});
        return reads;
    }
    std::optional<OCAModel::OcaDynamicValue> Apply(OCAModel::OcaPropertyID property,
                                                   Ocp1::Reader& r) override {
        if (property == OCAModel::OcaPropertyID{5, 1}) return Take({5, 1}, text_, r);
        if (property == OCAModel::OcaPropertyID{5, 2}) return Take({5, 2}, maxLen_, r);
        return MirrorSensor::Apply(property, r);
    }

  private:
    std::string text_;
    std::uint16_t maxLen_ = 0;
};

// The impedance sweep sensor (a proprietary class): its curve is read with GetReading at its own
// class level; a change of the curve is notified with its number of points, upon which the
// mirror reads the new curve before it hands the change on.
class MirrorImpedanceSweepSensor : public MirrorSensor<OCAModel::IOcaVoskImpedanceSweepDataSensor>,
                                   public std::enable_shared_from_this<MirrorImpedanceSweepSensor> {
  public:
    // The level is the length of the class id: {1, 1, 2, 0xFFFF, 0, 0, 1} has seven numbers, so
    // the curve is read at 7.1. The object has to be owned by a std::shared_ptr, because Apply
    // reaches it again through weak_from_this.
    MirrorImpedanceSweepSensor(std::shared_ptr<MirrorContext> context, const Identity& identity)
        : MirrorSensor(std::move(context), identity),
          level_(static_cast<std::uint16_t>(identity.classId.size())) {}
    OCAModel::OcaStatus GetReading(std::vector<float>& resistances, std::vector<float>& phases,
                                   std::vector<float>& frequencies) override;
    std::vector<Read> Reads() override;
    std::optional<OCAModel::OcaDynamicValue> Apply(OCAModel::OcaPropertyID property,
                                                   Ocp1::Reader& r) override;

  private:
    // Used both by the entry in Reads and by the call that Apply starts. It lets a DecodeError
    // through, so whoever runs it has to catch that.
    void TakeCurve(Ocp1::Reader& r);
    const std::uint16_t level_;
    // Replaced together by TakeCurve; the entries of the three lists belong to one curve.
    std::vector<float> resistances_, phases_, frequencies_;
};

}  // namespace Ocp1Mirror
