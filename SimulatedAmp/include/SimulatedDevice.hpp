#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OcaTypes.hpp"

namespace SimulatedAmp {

class AmplifierInstance;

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
        // Hardware whose soft reset never reports back as done.
        bool ignoresSoftReset = false;
        // Roles whose values cannot be read from this hardware (reads answer a device error).
        std::vector<std::string> failingRoles = {};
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
    void SetOnline(bool online);
    // Whether the extension can reach it on the selected network.
    bool Reachable() const { return reachable_.load(); }
    void SetReachable(bool reachable);
    // Online and reachable: what an instance sees of the hardware.
    bool Present() const { return Online() && Reachable(); }
    bool FailJobs() const { return failJobs_.load(); }
    bool IgnoresSoftReset() const { return description_.ignoresSoftReset; }
    bool ReadFails(const std::string& role) const;
    void SetFailJobs(bool fail) { failJobs_.store(fail); }

    // The description as it currently stands.
    Description Describe() const;

    // The instance that drives this hardware: the one discovery bound last. Returns the one
    // before, while it is still alive.
    std::shared_ptr<AmplifierInstance> ExchangeDriver(
        const std::shared_ptr<AmplifierInstance>& driver);
    // What the hardware keeps of its settings once its driver is gone (the driver's snapshot),
    // so that an instance bound later finds them; null when never driven. Only the current
    // driver's snapshot is kept.
    void KeepSettings(const AmplifierInstance* driver, nlohmann::json snapshot);
    nlohmann::json KeptSettings() const;

  private:
    // Out of reach, the hardware keeps the settings its driver gave it last; what the driver is
    // told afterwards no longer reaches it.
    void Detach();

  public:
  private:
    const Description description_;
    std::atomic<bool> online_;
    std::atomic<bool> failJobs_;
    std::atomic<bool> reachable_{true};

    mutable std::mutex mutex_;
    std::weak_ptr<AmplifierInstance> driver_;
    const AmplifierInstance* driverKey_ = nullptr;
    nlohmann::json kept_;
};

}  // namespace SimulatedAmp
