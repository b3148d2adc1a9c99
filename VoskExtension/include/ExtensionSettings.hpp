#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "SimulatedDevice.hpp"
#include "SimulationSettings.hpp"
#include "data/Bytes.hpp"

namespace VoskExtension {

using SimulatedAmp::SimulatedDevice;

// The network word that turns discovery off.
inline constexpr const char* kOfflineNetwork = "offline";

using SimulatedAmp::kLongestSoftResetTime;

// Network mode: AES70 devices reached over OCP.1, at the given addresses and, where "dns_sd" is
// true, those that advertise "_oca._tcp" on the local network.
struct Ocp1Settings {
    std::vector<std::string> addresses;  // "HOST:PORT"
    bool dnsSd = false;
    std::chrono::milliseconds callTimeout{2000};
    std::chrono::milliseconds keepAlive{1000};
    std::chrono::milliseconds connectTimeout{2000};
    // How often devices not connected are looked for again.
    std::chrono::milliseconds rescan{2000};
    // The member as given, stored back unchanged.
    nlohmann::json given = nlohmann::json::object();
};

// The extension's settings as recalled: one JSON object with "network" (an interface address or
// "offline"), "vosk_feature_set", "simulation" and any other keys, which are kept as given.
struct ExtensionSettings {
    // Every member except "network", "simulation" and "selected_network".
    nlohmann::json kept = nlohmann::json::object();
    std::optional<std::string> network;
    // The simulated fleet, when "simulation" names one.
    std::optional<std::vector<SimulatedDevice::Description>> devices;
    // Whether "simulation" was given at all.
    bool simulation = false;
    std::optional<std::chrono::milliseconds> jobStep;
    std::optional<std::chrono::milliseconds> softResetTime;
    std::optional<std::chrono::milliseconds> driftInterval;
    // "ocp1", when given.
    std::optional<Ocp1Settings> ocp1;
};

// Raises Common::ExtensionException naming what is wrong.
ExtensionSettings parseSettings(const Common::Bytes& bytes);

using SimulatedAmp::defaultFleet;
using SimulatedAmp::simulationJson;

}  // namespace VoskExtension
