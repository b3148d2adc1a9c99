#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "OcaTypes.hpp"

namespace VoskExtension {

// One simulated amplifier on the network: what real hardware would report about itself.
// Identity is fixed; whether it is online and whether its jobs fail can change at any time.
class SimulatedDevice {
  public:
    struct Description {
        std::string identifier;
        std::string model;
        std::string name;
        std::string serial;
        bool online = true;
        std::uint32_t controllerMajor = 3;
        std::uint32_t dspMajor = 3;
        bool failJobs = false;
    };

    explicit SimulatedDevice(Description description);

    const std::string& Identifier() const { return description_.identifier; }
    const std::string& Model() const { return description_.model; }
    const std::string& Name() const { return description_.name; }
    const std::string& Serial() const { return description_.serial; }
    std::vector<OCAModel::OcaVersion> Versions() const;
    // Controller (component 6) and DSP (component 10) firmware differ in their major version.
    bool Incompatible() const { return description_.controllerMajor != description_.dspMajor; }

    bool Online() const { return online_.load(); }
    void SetOnline(bool online) { online_.store(online); }
    // Whether the extension can reach it on the selected network.
    bool Reachable() const { return reachable_.load(); }
    void SetReachable(bool reachable) { reachable_.store(reachable); }
    // Online and reachable: what an instance sees of the hardware.
    bool Present() const { return Online() && Reachable(); }
    bool FailJobs() const { return failJobs_.load(); }
    void SetFailJobs(bool fail) { failJobs_.store(fail); }

    // The description as it currently stands.
    Description Describe() const;

  private:
    const Description description_;
    std::atomic<bool> online_;
    std::atomic<bool> failJobs_;
    std::atomic<bool> reachable_{true};
};

}  // namespace VoskExtension
