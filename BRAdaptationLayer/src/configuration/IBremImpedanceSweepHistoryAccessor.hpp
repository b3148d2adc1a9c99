#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace BRAL {

// One measured impedance sweep of one channel.
struct ImpedanceSweep {
    std::vector<float> resistances;
    // Degrees.
    std::vector<float> phases;
    // Hertz.
    std::vector<float> frequencies;
    // Seconds since 1970-01-01 UTC at which the sweep completed.
    std::int64_t timestamp = 0;
};

// Where finished sweeps are kept, per channel identifier.
class IBremImpedanceSweepHistoryAccessor {
  public:
    virtual ~IBremImpedanceSweepHistoryAccessor() = default;
    virtual void addSweep(const std::string& channelId, const ImpedanceSweep& sweep) = 0;
    virtual std::vector<ImpedanceSweep> sweepsFor(const std::string& channelId) = 0;
};

}  // namespace BRAL
