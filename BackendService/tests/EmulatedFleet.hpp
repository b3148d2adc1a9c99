#pragma once

// The amplifiers of an end-to-end test as real OCP.1 devices on loopback, emulated in the test
// process, for the service to reach in network mode instead of simulating them itself.

#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "Emulator.hpp"

namespace e2e {

// The settings of the component "vosk" in a project package (XML), and the package with other
// ones in their place. Both throw std::runtime_error for a package without them.
nlohmann::json voskSettingsOf(const std::string& package);
std::string withVoskSettings(const std::string& package, const nlohmann::json& settings);

// The fleet of "simulation" settings, each unit an emulated device of its own on an address of
// 127.0.8.x, served by a thread of its own until destroyed. Units are named by the identifiers
// of their description, as the settings name them.
class EmulatedFleet {
  public:
    // `simulation` in the form of the extension's "simulation" settings; without "devices" the
    // extension's default fleet. Throws when the fleet cannot be started.
    explicit EmulatedFleet(const nlohmann::json& simulation);
    ~EmulatedFleet();
    EmulatedFleet(const EmulatedFleet&) = delete;
    EmulatedFleet& operator=(const EmulatedFleet&) = delete;

    // The extension's "ocp1" settings that reach every unit, with the short scan and
    // keep-alive periods that let a test see a unit leave and come back within seconds.
    nlohmann::json ocp1Settings() const;
    // The units as "simulation" settings describe them ("devices"), each "online" while it is
    // on the network.
    nlohmann::json described() const;
    // The identifier the service gives the unit described as `identifier` in network mode, its
    // serial number; `identifier` itself for a unit the fleet does not have.
    std::string identifierOf(const std::string& identifier) const;

    // Takes a unit off the network or brings it back; false for an unknown unit.
    bool setOnline(const std::string& identifier, bool online);
    // Exchanges a unit for other hardware of its model whose description differs in `members`
    // (members of a "simulation" device, e.g. "dsp_major"): the unit leaves the network, is
    // replaced and comes back if it was there, so that a controller reads it anew. False for an
    // unknown unit or a description the emulator does not take.
    bool change(const std::string& identifier, const nlohmann::json& members);
    // Every unit not named leaves the network.
    void keepOnly(const std::set<std::string>& identifiers);

  private:
    SimulatedAmp::SimulatedDevice::Description* find(const std::string& identifier);
    const SimulatedAmp::SimulatedDevice::Description* find(const std::string& identifier) const;

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
        boost::asio::make_work_guard(io_);
    std::vector<SimulatedAmp::SimulatedDevice::Description> units_;
    std::unique_ptr<AmpEmulator::Emulator> emulator_;
    std::thread thread_;
};

}  // namespace e2e
