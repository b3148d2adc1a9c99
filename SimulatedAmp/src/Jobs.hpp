#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "Actuators.hpp"
#include "Scheduler.hpp"

namespace SimulatedAmp {

// Job switch positions: 0 idle or finished, 1 started, 2 to 4 running, 5 failed.
inline constexpr std::uint16_t kJobIdle = 0;
inline constexpr std::uint16_t kJobStart = 1;
inline constexpr std::uint16_t kJobFailed = 5;
std::vector<std::string> jobPositionNames();

// Moves a started job switch through the running positions, one step apart, to 0 when `succeeds`
// holds at the end (after `finish` ran) and to 5 otherwise. Position 1 is not enabled meanwhile.
void runJob(const std::shared_ptr<Scheduler>& scheduler, std::weak_ptr<SwitchActuator> jobSwitch,
            std::chrono::milliseconds step, std::function<bool()> succeeds,
            std::function<void()> finish);

}  // namespace SimulatedAmp
