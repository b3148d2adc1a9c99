#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "SimulatedDevice.hpp"

namespace SimulatedAmp {

// The longest simulated soft reset: the application waits 15 s for a reset to complete, and an
// amplifier whose reset takes longer is never seen to complete one.
inline constexpr std::chrono::milliseconds kLongestSoftResetTime{15000};

// A simulation description that cannot be taken; the message says what is wrong.
class SimulationSettingsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A simulated fleet and its timing, as a JSON object with "devices", "job_step_ms",
// "soft_reset_ms" and "drift_ms", each optional.
struct SimulationSettings {
    // The simulated fleet, when "devices" names one.
    std::optional<std::vector<SimulatedDevice::Description>> devices;
    std::optional<std::chrono::milliseconds> jobStep;
    std::optional<std::chrono::milliseconds> softResetTime;
    std::optional<std::chrono::milliseconds> driftInterval;
};

// Raises SimulationSettingsError.
SimulationSettings parseSimulation(const nlohmann::json& value);

// The description of `devices` in the form parseSimulation reads.
nlohmann::json simulationJson(const std::vector<SimulatedDevice::Description>& devices);

// The amplifiers present when nothing names a fleet.
std::vector<SimulatedDevice::Description> defaultFleet();

}  // namespace SimulatedAmp
