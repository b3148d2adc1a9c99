/*
 * Defines the writable controls of a simulated amplifier: floats within a range, flags, texts and
 * switches. The two float types only forward to the shared read and write of RangedActuator. The
 * other three hold their own value and implement ISetting, through which an instance saves, checks
 * and loads them as JSON. Loading a flag or a text goes through the same SetSetting that clients
 * call, so both routes follow the same rules.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "IOcaActuators.hpp"
#include "RangedObject.hpp"

namespace SimulatedAmp {

class Float32Actuator : public RangedActuator<OCAModel::IOcaFloat32Actuator, float> {
  public:
    Float32Actuator(std::shared_ptr<ObjectContext> context, ObjectIdentity identity, float value,
                    float min, float max)
        : RangedActuator(std::move(context), {1, 1, 1, 1, 10}, std::move(identity), value, min,
                         max) {}
    // Hands back the range together with the value, so a client learns the limits without a second
    // call.
    OCAModel::OcaStatus GetSetting(float& value, float& min, float& max) override {
        return ReadValue(value, min, max);
    }
    OCAModel::OcaStatus SetSetting(float value) override { return Write(value); }
};

// Gain in dB.
class GainActuator : public RangedActuator<OCAModel::IOcaGain, float> {
  public:
    GainActuator(std::shared_ptr<ObjectContext> context, ObjectIdentity identity, float value,
                 float min, float max)
        : RangedActuator(std::move(context), {1, 1, 1, 5}, std::move(identity), value, min, max) {}
    OCAModel::OcaStatus GetGain(float& value, float& min, float& max) override {
        return ReadValue(value, min, max);
    }
    OCAModel::OcaStatus SetGain(float value) override { return Write(value); }
};

class BooleanActuator : public WorkerObject<OCAModel::IOcaBooleanActuator>, public ISetting {
  public:
    // `onChange` runs after each change of the setting, outside every lock.
    BooleanActuator(std::shared_ptr<ObjectContext> context, ObjectIdentity identity, bool value,
                    std::function<void(bool)> onChange = {});

    OCAModel::OcaStatus GetSetting(bool& value) override;
    OCAModel::OcaStatus SetSetting(bool value) override;
    nlohmann::json SaveSetting() override;
    // Has to return true before LoadSetting is called: get<bool>() there throws on JSON of another
    // type, for instance on the number 1.
    bool AcceptsSetting(const nlohmann::json& value) override { return value.is_boolean(); }
    void LoadSetting(const nlohmann::json& value) override { SetSetting(value.get<bool>()); }

  private:
    bool value_;
    // Fixed at construction. A callback that needs the actuator itself therefore has to reach it
    // through a reference that is filled in after construction, as the soft reset in
    // AmplifierInstance does.
    const std::function<void(bool)> onChange_;
};

class StringActuator : public WorkerObject<OCAModel::IOcaStringActuator>, public ISetting {
  public:
    static constexpr std::size_t kMaxLength = 64;

    StringActuator(std::shared_ptr<ObjectContext> context, ObjectIdentity identity,
                   std::string value);

    OCAModel::OcaStatus GetSetting(std::string& value) override;
    OCAModel::OcaStatus SetSetting(const std::string& value) override;
    nlohmann::json SaveSetting() override;
    bool AcceptsSetting(const nlohmann::json& value) override;
    // Converts without a check of its own, so the value must have passed AcceptsSetting first;
    // get<std::string>() throws on anything but text.
    void LoadSetting(const nlohmann::json& value) override { SetSetting(value.get<std::string>()); }

  private:
    std::string value_;
};

// A selector among named positions. Clients may only select enabled positions; the simulation
// moves it freely.
class SwitchActuator : public WorkerObject<OCAModel::IOcaSwitch>, public ISetting {
  public:
    // `stored`: whether the position is a setting of the instance (job switches are not).
    SwitchActuator(std::shared_ptr<ObjectContext> context, ObjectIdentity identity,
                   std::vector<std::string> names, std::uint16_t position, bool stored,
                   std::function<void(std::uint16_t)> onChange = {});

    OCAModel::OcaStatus GetPosition(std::uint16_t& position, std::uint16_t& min,
                                    std::uint16_t& max) override;
    OCAModel::OcaStatus SetPosition(std::uint16_t position) override;
    OCAModel::OcaStatus GetPositionNames(std::vector<std::string>& names) override;
    OCAModel::OcaStatus GetPositionEnabled(std::uint16_t& index, bool& enabled) override;
    OCAModel::OcaStatus GetPositionEnableds(std::vector<bool>& enableds) override;
    nlohmann::json SaveSetting() override;
    bool AcceptsSetting(const nlohmann::json& value) override;
    void LoadSetting(const nlohmann::json& value) override;

    // Asked by the tree builder of AmplifierInstance when it adds the switch. If false, the switch
    // gets no entry among the settings, so it is neither stored nor recalled, and a stored block
    // that names it is refused.
    bool Stored() const { return stored_; }
    std::uint16_t Position();
    // Changes what clients may select from now on; Simulate can still move the switch to a
    // disabled position.
    void SetPositionEnabled(std::uint16_t index, bool enabled);
    // Moves the switch as the device does; no check of the enabled flags.
    void Simulate(std::uint16_t position);

  private:
    void Move(std::uint16_t position);

    const std::vector<std::string> names_;
    std::vector<bool> enableds_;
    std::uint16_t position_;
    const bool stored_;
    const std::function<void(std::uint16_t)> onChange_;
};

}  // namespace SimulatedAmp
