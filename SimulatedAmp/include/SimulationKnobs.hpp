#pragma once

#include <atomic>
#include <chrono>

namespace SimulatedAmp {

// Timing of the simulation, shared by the extension and its instances; adjustable at any time.
class SimulationKnobs {
  public:
    std::chrono::milliseconds JobStep() const { return std::chrono::milliseconds(jobStepMs_); }
    void SetJobStep(std::chrono::milliseconds step) { jobStepMs_ = step.count(); }
    std::chrono::milliseconds SoftResetTime() const {
        return std::chrono::milliseconds(softResetMs_);
    }
    void SetSoftResetTime(std::chrono::milliseconds time) { softResetMs_ = time.count(); }
    // Interval of the sensor drift; zero stops it.
    std::chrono::milliseconds DriftInterval() const { return std::chrono::milliseconds(driftMs_); }
    void SetDriftInterval(std::chrono::milliseconds interval) { driftMs_ = interval.count(); }

  private:
    std::atomic<long long> jobStepMs_{250};
    std::atomic<long long> softResetMs_{1000};
    std::atomic<long long> driftMs_{2000};
};

}  // namespace SimulatedAmp
