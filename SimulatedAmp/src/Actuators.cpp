/*
 * Implements boolean, string and switch settings that controllers read and write and that can be
 * saved as JSON. A write is checked where the type has limits, then goes through Assign; when that
 * returns true, subscribers are notified and, for booleans and switches, the change callback runs
 * afterwards. The switch guards its per-position enable flags with the context mutex.
 */
#include "Actuators.hpp"

namespace SimulatedAmp {

BooleanActuator::BooleanActuator(std::shared_ptr<ObjectContext> context, ObjectIdentity identity,
                                 bool value, std::function<void(bool)> onChange)
    : WorkerObject(std::move(context), {1, 1, 1, 1, 1}, std::move(identity)),
      value_(value),
      onChange_(std::move(onChange)) {}

OCAModel::OcaStatus BooleanActuator::GetSetting(bool& value) {
    return ReadReported(value_, value);
}

OCAModel::OcaStatus BooleanActuator::SetSetting(bool value) {
    // When Assign returns false, neither the notification nor the callback happens, yet the caller
    // still gets OK.
    if (Assign(value_, value)) {
        Notify({ValueLevel(), 1}, value);
        if (onChange_) onChange_(value);
    }
    return OCAModel::OcaStatusOK;
}

nlohmann::json BooleanActuator::SaveSetting() {
    return Read(value_);
}

StringActuator::StringActuator(std::shared_ptr<ObjectContext> context, ObjectIdentity identity,
                               std::string value)
    : WorkerObject(std::move(context), {1, 1, 1, 1, 12}, std::move(identity)),
      value_(std::move(value)) {}

OCAModel::OcaStatus StringActuator::GetSetting(std::string& value) {
    return ReadReported(value_, value);
}

OCAModel::OcaStatus StringActuator::SetSetting(const std::string& value) {
    // The limit counts bytes, not characters, and a text of exactly kMaxLength bytes still passes.
    if (value.size() > kMaxLength) return kStatusParameterOutOfRange;
    if (Assign(value_, value)) Notify({ValueLevel(), 1}, value);
    return OCAModel::OcaStatusOK;
}

nlohmann::json StringActuator::SaveSetting() {
    return Read(value_);
}

// Applies the same limit as SetSetting, and tests the type first because get_ref throws on a value
// that is not a string.
bool StringActuator::AcceptsSetting(const nlohmann::json& value) {
    return value.is_string() && value.get_ref<const std::string&>().size() <= kMaxLength;
}

// The flags are sized from the member names_, as the parameter has been moved from by then; names_
// must therefore stay declared before enableds_. Every position starts enabled.
SwitchActuator::SwitchActuator(std::shared_ptr<ObjectContext> context, ObjectIdentity identity,
                               std::vector<std::string> names, std::uint16_t position, bool stored,
                               std::function<void(std::uint16_t)> onChange)
    : WorkerObject(std::move(context), {1, 1, 1, 4}, std::move(identity)),
      names_(std::move(names)),
      enableds_(names_.size(), true),
      position_(position),
      stored_(stored),
      onChange_(std::move(onChange)) {}

OCAModel::OcaStatus SwitchActuator::GetPosition(std::uint16_t& position, std::uint16_t& min,
                                                std::uint16_t& max) {
    // If the position cannot be read, min and max are left untouched.
    if (const auto status = ReadReported(position_, position); status != OCAModel::OcaStatusOK) {
        return status;
    }
    min = 0;
    // Positions count from zero, so three names give a max of 2.
    max = static_cast<std::uint16_t>(names_.size() - 1);
    return OCAModel::OcaStatusOK;
}

OCAModel::OcaStatus SwitchActuator::SetPosition(std::uint16_t position) {
    if (position >= names_.size()) return kStatusParameterOutOfRange;
    {
        // The block releases the mutex before Move, so the notification and callback do not run
        // under this lock.
        std::lock_guard lock(Context().Mutex());
        if (!enableds_[position]) return kStatusInvalidRequest;
    }
    Move(position);
    return OCAModel::OcaStatusOK;
}

OCAModel::OcaStatus SwitchActuator::GetPositionNames(std::vector<std::string>& names) {
    names = names_;
    return OCAModel::OcaStatusOK;
}

OCAModel::OcaStatus SwitchActuator::GetPositionEnabled(std::uint16_t& index, bool& enabled) {
    if (index >= names_.size()) return kStatusParameterOutOfRange;
    std::lock_guard lock(Context().Mutex());
    enabled = enableds_[index];
    return OCAModel::OcaStatusOK;
}

OCAModel::OcaStatus SwitchActuator::GetPositionEnableds(std::vector<bool>& enableds) {
    enableds = Read(enableds_);
    return OCAModel::OcaStatusOK;
}

nlohmann::json SwitchActuator::SaveSetting() {
    return Position();
}

bool SwitchActuator::AcceptsSetting(const nlohmann::json& value) {
    // Compares at 64 bits before LoadSetting narrows to 16; otherwise 65537 would wrap to 1 and
    // pass as a valid position.
    return value.is_number_unsigned() && value.get<std::uint64_t>() < names_.size();
}

// Does not check the range or the enable flags, so the value must have passed AcceptsSetting; a
// disabled position can be restored.
void SwitchActuator::LoadSetting(const nlohmann::json& value) {
    Move(value.get<std::uint16_t>());
}

std::uint16_t SwitchActuator::Position() {
    return Read(position_);
}

void SwitchActuator::SetPositionEnabled(std::uint16_t index, bool enabled) {
    std::lock_guard lock(Context().Mutex());
    // Disabling the current position does not move the switch away from it.
    if (index < enableds_.size()) enableds_[index] = enabled;
}

// Unlike SetPosition, this reaches disabled positions too and silently ignores one out of range.
void SwitchActuator::Simulate(std::uint16_t position) {
    if (position < names_.size()) Move(position);
}

void SwitchActuator::Move(std::uint16_t position) {
    if (!Assign(position_, position)) return;
    Notify({ValueLevel(), 1}, position);
    if (onChange_) onChange_(position);
}

}  // namespace SimulatedAmp
