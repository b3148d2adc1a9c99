#pragma once

#include <nlohmann/json.hpp>

namespace SimulatedAmp {

// An actuator whose setting travels in the instance's store block and decides whether two
// instances match.
class ISetting {
  public:
    virtual ~ISetting() = default;
    virtual nlohmann::json SaveSetting() = 0;
    // Whether `value` is a setting this actuator would take.
    virtual bool AcceptsSetting(const nlohmann::json& value) = 0;
    // Takes a value that AcceptsSetting approved.
    virtual void LoadSetting(const nlohmann::json& value) = 0;
};

}  // namespace SimulatedAmp
