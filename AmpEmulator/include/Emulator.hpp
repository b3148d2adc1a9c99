#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "DnsSd/Advertiser.hpp"
#include "Scheduler.hpp"
#include "SimulatedDevice.hpp"
#include "SimulationKnobs.hpp"
#include "SimulationSettings.hpp"

namespace AmpEmulator {

// Where the devices listen: consecutive addresses from the first, all on one port, or (one port
// per device) the first address with consecutive ports.
struct Placement {
    boost::asio::ip::address_v4 firstAddress = boost::asio::ip::make_address_v4("127.0.1.1");
    std::uint16_t port = 65000;
    bool portPerDevice = false;
};

// A fleet of simulated amplifiers, each an AES70 device with its own OCP.1 listener. Runs on the
// io_context it is given (and the simulation's own thread); the knobs may be used from any
// thread.
class Emulator {
  public:
    struct Device {
        std::string identifier;
        std::string model;
        boost::asio::ip::tcp::endpoint endpoint;
    };

    // `advertiser`, when given, announces every present device as an "_oca._tcp" service; it
    // must outlive the emulator.
    Emulator(boost::asio::io_context& io, const SimulatedAmp::SimulationSettings& fleet,
             const Placement& placement, DnsSd::Advertiser* advertiser = nullptr);
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Starts every device that is online; throws boost::system::system_error when an endpoint
    // cannot be bound. stop() may be called from any thread; the emulator is destroyed on the
    // io_context's thread or while the io_context does not run.
    void start();
    // Stops every device and the sensor drift.
    void stop();
    const std::vector<Device>& devices() const { return devices_; }

    // Knobs; false for an unknown identifier (or, for a setting, a value the device refuses).
    bool setPresent(const std::string& identifier, bool present);
    bool setResponseDelay(const std::string& identifier, std::chrono::milliseconds delay);
    bool setSilent(const std::string& identifier, bool silent);
    bool sendGarbage(const std::string& identifier);
    bool changeSetting(const std::string& identifier, const std::string& role,
                       const nlohmann::json& value);
    // Puts other hardware of the unit's model in its place, as `description` describes it (its
    // serial number, name, firmware, ...): what the unit reports from then on, with the factory
    // settings of new hardware. The unit keeps its identifier, endpoint and presence; connected
    // controllers are not told, so take the unit away around it for them to read it anew. False
    // for an unknown identifier or a description of another model.
    bool replaceUnit(const std::string& identifier,
                     const SimulatedAmp::SimulatedDevice::Description& description);

  private:
    struct Unit;
    Unit* find(const std::string& identifier);
    void advertise(std::size_t index);
    void scheduleDrift();

    boost::asio::io_context& io_;
    DnsSd::Advertiser* advertiser_;
    std::shared_ptr<SimulatedAmp::Scheduler> scheduler_;
    std::shared_ptr<SimulatedAmp::SimulationKnobs> knobs_;
    // Shared with the drift's pending step, which may run after stop() on the io thread.
    std::shared_ptr<boost::asio::steady_timer> driftTimer_;
    std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::unique_ptr<Unit>> units_;
    std::vector<Device> devices_;
};

// The fleet of a JSON document in the form of the extension's "simulation" settings, or of whole
// extension settings that hold one. Throws SimulatedAmp::SimulationSettingsError.
SimulatedAmp::SimulationSettings parseFleet(const std::string& json);

}  // namespace AmpEmulator
