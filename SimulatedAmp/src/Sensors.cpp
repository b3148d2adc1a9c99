/*
 * Keeps simulated readings for a boolean, a text and an impedance curve, and answers client reads
 * of them. New readings come in through Simulate, are stored under the context mutex and are
 * announced with Notify once that mutex is free again. Reads of the values pass the failing-role
 * check first and answer a device error where the role is set to fail, while the reading state
 * skips that check. The curve sensor also tracks whether it holds a curve at all, which Clear and
 * Simulate switch.
 */
#include "Sensors.hpp"

namespace SimulatedAmp {

BooleanSensor::BooleanSensor(std::shared_ptr<ObjectContext> context, ObjectIdentity identity,
                             bool value)
    : WorkerObject(std::move(context), {1, 1, 2, 1, 1}, std::move(identity)), value_(value) {}

OCAModel::OcaStatus BooleanSensor::GetReadingState(OCAModel::OcaSensorReadingState& state) {
    state = OCAModel::OcaSensorReadingState::Valid;
    return OCAModel::OcaStatusOK;
}

OCAModel::OcaStatus BooleanSensor::GetReading(bool& value) {
    return ReadReported(value_, value);
}

void BooleanSensor::Simulate(bool value) {
    // Assign returns false for an equal value, so repeating a reading sends no event. The class ID
    // has five fields, which makes the property {5, 1}.
    if (Assign(value_, value)) Notify({ValueLevel(), 1}, value);
}

StringSensor::StringSensor(std::shared_ptr<ObjectContext> context, ObjectIdentity identity,
                           std::string value)
    : WorkerObject(std::move(context), {1, 1, 2, 1, 12}, std::move(identity)),
      value_(std::move(value)) {}

OCAModel::OcaStatus StringSensor::GetReadingState(OCAModel::OcaSensorReadingState& state) {
    state = OCAModel::OcaSensorReadingState::Valid;
    return OCAModel::OcaStatusOK;
}

OCAModel::OcaStatus StringSensor::GetString(std::string& text) {
    return ReadReported(value_, text);
}

OCAModel::OcaStatus StringSensor::GetMaxLen(std::uint16_t& maxLen) {
    maxLen = kMaxLength;
    return OCAModel::OcaStatusOK;
}

void StringSensor::Simulate(const std::string& value) {
    // Cut before the comparison: of 300 bytes the first 255 are stored, and a text that differs
    // only after byte 255 counts as unchanged.
    const std::string text = value.substr(0, kMaxLength);
    if (Assign(value_, text)) Notify({ValueLevel(), 1}, text);
}

ImpedanceSweepDataSensor::ImpedanceSweepDataSensor(std::shared_ptr<ObjectContext> context,
                                                   ObjectIdentity identity)
    : WorkerObject(std::move(context), {1, 1, 2, 0xFFFF, 0, 0, 1}, std::move(identity)) {}

OCAModel::OcaStatus ImpedanceSweepDataSensor::GetReadingState(
    OCAModel::OcaSensorReadingState& state) {
    state = Read(state_);
    return OCAModel::OcaStatusOK;
}

OCAModel::OcaStatus ImpedanceSweepDataSensor::GetReading(std::vector<float>& resistances,
                                                         std::vector<float>& phases,
                                                         std::vector<float>& frequencies) {
    // One lock spans the check and all three copies, so the vectors come from the same sweep. On
    // an error the caller's vectors stay as they were.
    std::lock_guard lock(Context().Mutex());
    if (ReadFailsLocked()) return kStatusDeviceError;
    resistances = resistances_;
    phases = phases_;
    frequencies = frequencies_;
    return OCAModel::OcaStatusOK;
}

void ImpedanceSweepDataSensor::Clear() {
    {
        std::lock_guard lock(Context().Mutex());
        // Unknown goes together with empty vectors, so there is nothing to drop and no event to
        // send.
        if (state_ == OCAModel::OcaSensorReadingState::Unknown) return;
        state_ = OCAModel::OcaSensorReadingState::Unknown;
        resistances_.clear();
        phases_.clear();
        frequencies_.clear();
    }
    Notify({3, 1}, static_cast<std::uint32_t>(OCAModel::OcaSensorReadingState::Unknown));
}

void ImpedanceSweepDataSensor::Simulate(std::vector<float> resistances, std::vector<float> phases,
                                        std::vector<float> frequencies) {
    // Counted before the moves below take the vector's contents.
    const auto points = static_cast<std::uint32_t>(frequencies.size());
    bool becameValid = false;
    {
        std::lock_guard lock(Context().Mutex());
        becameValid = state_ != OCAModel::OcaSensorReadingState::Valid;
        state_ = OCAModel::OcaSensorReadingState::Valid;
        resistances_ = std::move(resistances);
        phases_ = std::move(phases);
        frequencies_ = std::move(frequencies);
    }
    // Told like every other change: a controller that keeps the state learns that the curve is
    // valid now.
    if (becameValid) {
        Notify({3, 1}, static_cast<std::uint32_t>(OCAModel::OcaSensorReadingState::Valid));
    }
    // The curve itself is read with GetReading; the event tells how many points it has.
    Notify({ValueLevel(), 1}, points);
}

}  // namespace SimulatedAmp
