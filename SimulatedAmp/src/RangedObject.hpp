/*
 * Keeps one number within fixed limits and builds actuators and sensors on it. Remote writes,
 * simulated values and stored settings all pass through Write, which checks the range, assigns and
 * notifies. The actuator adds conversion to and from JSON, the sensor a separate reading state.
 */
#pragma once

#include <cmath>
#include <functional>
#include <type_traits>

#include "ISetting.hpp"
#include "WorkerObject.hpp"

namespace SimulatedAmp {

// A worker with one numeric value between fixed limits: the common part of the numeric
// actuators and sensors.
template <class Base, class T>
class RangedObject : public WorkerObject<Base> {
  public:
    RangedObject(std::shared_ptr<ObjectContext> context, OCAModel::OcaClassID classId,
                 ObjectIdentity identity, T value, T min, T max)
        : WorkerObject<Base>(std::move(context), std::move(classId), std::move(identity)),
          value_(value),
          min_(min),
          max_(max) {}

    T Value() { return this->Read(value_); }
    // Sets the value as the hardware reports it, clamped to the limits.
    void Simulate(T value) { Write(std::clamp(value, min_, max_)); }

  protected:
    // Copies the value and its limits under one lock together with the failure check. When the
    // hardware fails to report, the outputs stay untouched and the caller gets kStatusDeviceError.
    OCAModel::OcaStatus ReadValue(T& value, T& min, T& max) {
        std::lock_guard lock(this->Context().Mutex());
        if (this->ReadFailsLocked()) return kStatusDeviceError;
        value = value_;
        min = min_;
        max = max_;
        return OCAModel::OcaStatusOK;
    }
    bool InRange(T value) const {
        if constexpr (std::is_floating_point_v<T>) {
            // Rejects infinity even if a limit is infinite. NaN passes through the clamp in
            // Simulate unchanged and is stopped here, so the old value stays.
            if (!std::isfinite(value)) return false;
        }
        return value >= min_ && value <= max_;
    }
    OCAModel::OcaStatus Write(T value) {
        if (!InRange(value)) return kStatusParameterOutOfRange;
        // Notifies only when Assign reports a change. The event follows the assignment, so a
        // reader woken by it can already see the new value.
        if (this->Assign(value_, value)) this->Notify({this->ValueLevel(), 1}, value);
        return OCAModel::OcaStatusOK;
    }

  private:
    T value_;
    // The limits never change after construction, which lets InRange and Simulate read them
    // without the mutex.
    const T min_;
    const T max_;
};

// A numeric actuator whose setting is stored with the instance.
template <class Base, class T>
class RangedActuator : public RangedObject<Base, T>, public ISetting {
  public:
    using RangedObject<Base, T>::RangedObject;

    nlohmann::json SaveSetting() override { return this->Value(); }
    bool AcceptsSetting(const nlohmann::json& value) override {
        if (!value.is_number()) return false;
        if constexpr (std::is_integral_v<T>) {
            // A fraction such as 2.5 is refused for an integer actuator; get would otherwise cut
            // it to 2.
            if (!value.is_number_integer()) return false;
        }
        return this->InRange(value.get<T>());
    }
    // Write's status is dropped here, so a value outside the limits would leave the setting
    // unchanged without a report; AcceptsSetting has to come first.
    void LoadSetting(const nlohmann::json& value) override { this->Write(value.get<T>()); }
};

// A numeric sensor; its reading state is Valid unless the simulation says otherwise.
template <class Base, class T>
class RangedSensor : public RangedObject<Base, T> {
  public:
    using RangedObject<Base, T>::RangedObject;

    OCAModel::OcaStatus GetReadingState(OCAModel::OcaSensorReadingState& state) override {
        state = this->Read(state_);
        return OCAModel::OcaStatusOK;
    }
    OCAModel::OcaStatus GetReading(T& value, T& min, T& max) override {
        return this->ReadValue(value, min, max);
    }
    // The reading state is independent of the value: changing it leaves the last reading in place
    // and sends its own event.
    void SimulateReadingState(OCAModel::OcaSensorReadingState state) {
        if (this->Assign(state_, state)) this->Notify({3, 1}, static_cast<std::uint32_t>(state));
    }

  private:
    OCAModel::OcaSensorReadingState state_ = OCAModel::OcaSensorReadingState::Valid;
};

}  // namespace SimulatedAmp
