#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "configuration/IBremImpedanceSweepHistoryAccessor.hpp"

namespace BRAL {

constexpr std::size_t kImpedanceSweepPoints = 148;

// The frequencies in hertz at which a device measures an impedance sweep, point by point. The
// history stores only the measured values; readers take the frequencies from this table.
const std::array<float, kImpedanceSweepPoints>& impedanceSweepFrequencies();

// The resistances of the sweep with the greatest timestamp (the first of several equal ones) as
// a JSON array of numbers; an empty array when there is no sweep.
nlohmann::json latestSweepJson(const std::vector<ImpedanceSweep>& sweeps);

// One object per sweep, in order, with the number arrays "resistances", "phases" and
// "frequencies".
nlohmann::json allSweepsJson(const std::vector<ImpedanceSweep>& sweeps);

}  // namespace BRAL
