/*
 * Builds a Unit for each described amplifier and keeps units_ and devices_ in the same order, so
 * an index into one serves for the other. The constructor only prepares; start() opens the
 * listeners of the present units, announces them and sets off the drift, and setPresent() opens or
 * closes single units later. The atomic present flag decides who acts: whoever flips it starts or
 * stops the server. stop() does its work once, since nothing resets stopped_.
 */
#include "Emulator.hpp"

#include <algorithm>
#include <atomic>
#include <iostream>

#include <boost/asio/post.hpp>

#include "AmplifierInstance.hpp"
#include "ModelTable.hpp"
#include "Ocp1Device/DeviceServer.hpp"
#include "Scheduler.hpp"
#include "SimulationKnobs.hpp"

namespace AmpEmulator {

// The server is built on the instance and both stay for the emulator's life; replaceUnit()
// exchanges only the hardware behind them, which is why the endpoint survives it.
struct Emulator::Unit {
    std::shared_ptr<SimulatedAmp::SimulatedDevice> hardware;
    std::shared_ptr<SimulatedAmp::AmplifierInstance> instance;
    std::shared_ptr<Ocp1Device::DeviceServer> server;
    std::atomic<bool> present{false};
};

Emulator::Emulator(boost::asio::io_context& io, const SimulatedAmp::SimulationSettings& fleet,
                   const Placement& placement, DnsSd::Advertiser* advertiser)
    : io_(io),
      advertiser_(advertiser),
      scheduler_(std::make_shared<SimulatedAmp::Scheduler>()),
      knobs_(std::make_shared<SimulatedAmp::SimulationKnobs>()),
      driftTimer_(std::make_shared<boost::asio::steady_timer>(io)) {
    // Settings the fleet leaves out keep the values the knobs start with.
    if (fleet.jobStep) knobs_->SetJobStep(*fleet.jobStep);
    if (fleet.softResetTime) knobs_->SetSoftResetTime(*fleet.softResetTime);
    if (fleet.driftInterval) knobs_->SetDriftInterval(*fleet.driftInterval);
    const auto descriptions = fleet.devices ? *fleet.devices : SimulatedAmp::defaultFleet();
    std::uint32_t address = placement.firstAddress.to_uint();
    std::uint32_t port = placement.port;
    for (const auto& description : descriptions) {
        auto unit = std::make_unique<Unit>();
        unit->hardware = std::make_shared<SimulatedAmp::SimulatedDevice>(description);
        // findModel's result is dereferenced unchecked, so the model must be a known one;
        // parseSimulation refuses others. All instances share one scheduler and one set of knobs.
        unit->instance = SimulatedAmp::AmplifierInstance::Create(
            *SimulatedAmp::findModel(description.model), scheduler_, knobs_);
        unit->instance->BindHardware(unit->hardware);
        // The port is counted in 32 bits so that it can pass 65535 instead of wrapping to 0. From
        // 65534 with one port per device, two devices fit and the third throws.
        if (port > 0xFFFF) throw std::out_of_range("more devices than ports after the first");
        const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::address_v4(address),
                                                      static_cast<std::uint16_t>(port));
        unit->server = std::make_shared<Ocp1Device::DeviceServer>(io_, unit->instance, endpoint);
        // Only noted here; start() reads it to decide which servers listen.
        unit->present = description.online;
        devices_.push_back({description.identifier, description.model, endpoint});
        units_.push_back(std::move(unit));
        if (placement.portPerDevice) {
            ++port;
        } else {
            ++address;
        }
    }
}

Emulator::~Emulator() {
    stop();
}

void Emulator::start() {
    for (std::size_t i = 0; i < units_.size(); ++i) {
        if (units_[i]->present) units_[i]->server->start();
        // Read once the server has started, because port 0 becomes a real port only when the
        // listener is bound, and before advertise(), which publishes this endpoint.
        devices_[i].endpoint = units_[i]->server->endpoint();
        if (units_[i]->present) advertise(i);
    }
    scheduleDrift();
}

void Emulator::stop() {
    // Later calls return here, such as the destructor's after a signal has already stopped the
    // emulator.
    if (stopped_->exchange(true)) return;
    // The timer belongs to the io_context's thread; the drift stops at its next step anyway.
    boost::asio::post(io_, [timer = driftTimer_] { timer->cancel(); });
    for (std::size_t i = 0; i < units_.size(); ++i) {
        // A unit that is already away has no listener to stop and no service to withdraw.
        if (!units_[i]->present.exchange(false)) continue;
        units_[i]->server->stop();
        if (advertiser_) advertiser_->remove(devices_[i].identifier);
    }
}

// Sensors drift as on live hardware; a drift interval of zero stops it until it is set again.
void Emulator::scheduleDrift() {
    auto interval = knobs_->DriftInterval();
    // A wait of zero would fire again at once and keep the thread busy. Looking once a second
    // instead lets a newly set interval take effect within a second.
    if (interval.count() == 0) interval = std::chrono::seconds(1);
    driftTimer_->expires_after(interval);
    // `stopped` is a copy of the shared pointer and is tested before any member is touched, since
    // the emulator may be destroyed by then. The flag is needed beside the error: a wait that had
    // already expired when the timer was cancelled arrives without one.
    driftTimer_->async_wait([this, stopped = stopped_](boost::system::error_code error) {
        if (error || *stopped) return;
        if (knobs_->DriftInterval().count() != 0) {
            for (auto& unit : units_) unit->instance->Drift();
        }
        scheduleDrift();
    });
}

// Neither vector changes its size after construction, so the pointer stays valid as long as the
// emulator. With duplicate identifiers the first unit is found.
Emulator::Unit* Emulator::find(const std::string& identifier) {
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (devices_[i].identifier == identifier) return units_[i].get();
    }
    return nullptr;
}

// The device as a DNS-SD service: its identifier as instance name, a host name of its own, the
// model in the TXT record. A device whose name cannot be advertised is still served.
void Emulator::advertise(std::size_t index) {
    if (!advertiser_) return;
    const Device& device = devices_[index];
    // The type is left at the default of DnsSd::Service, which the tests expect to be "_oca._tcp".
    DnsSd::Service service;
    service.instance = device.identifier;
    // The final dot marks a complete name: amp-a becomes zelto-amp-amp-a.local.
    service.host = "zelto-amp-" + device.identifier + ".local.";
    service.address = device.endpoint.address().to_v4();
    service.port = device.endpoint.port();
    service.txt = {{"txtvers", "1"}, {"model", device.model}};
    std::string whyNot;
    if (!advertiser_->add(service, whyNot)) {
        std::cerr << "ZeltoAmpEmulator: " << device.identifier << " not advertised: " << whyNot
                  << std::endl;
    }
}

bool Emulator::setPresent(const std::string& identifier, bool present) {
    Unit* unit = find(identifier);
    if (!unit) return false;
    // A repeated "away" or "back" succeeds without touching the server; of two threads asking for
    // the same change, one carries it out.
    if (unit->present.exchange(present) == present) return true;
    const auto index = static_cast<std::size_t>(
        std::find_if(devices_.begin(), devices_.end(),
                     [&](const Device& d) { return d.identifier == identifier; }) -
        devices_.begin());
    if (present) {
        try {
            unit->server->start();
        } catch (...) {
            // Without this, the next "back" would find the unit present already and never try to
            // listen again.
            unit->present = false;
            throw;
        }
        // Announced only once it listens, so that a controller that sees the service can connect.
        advertise(index);
    } else {
        unit->server->stop();
        if (advertiser_) advertiser_->remove(identifier);
    }
    return true;
}

bool Emulator::setResponseDelay(const std::string& identifier, std::chrono::milliseconds delay) {
    Unit* unit = find(identifier);
    if (!unit) return false;
    unit->server->setResponseDelay(delay);
    return true;
}

bool Emulator::setSilent(const std::string& identifier, bool silent) {
    Unit* unit = find(identifier);
    if (!unit) return false;
    unit->server->setSilent(silent);
    return true;
}

bool Emulator::sendGarbage(const std::string& identifier) {
    Unit* unit = find(identifier);
    if (!unit) return false;
    unit->server->sendGarbage();
    return true;
}

bool Emulator::changeSetting(const std::string& identifier, const std::string& role,
                             const nlohmann::json& value) {
    Unit* unit = find(identifier);
    // Works while the unit is away too, as the instance outlives its connections.
    return unit && unit->instance->ChangeSetting(role, value);
}

bool Emulator::replaceUnit(const std::string& identifier,
                           const SimulatedAmp::SimulatedDevice::Description& description) {
    Unit* unit = find(identifier);
    // The instance was created for this model and is kept, so other models cannot be bound to it.
    if (!unit || description.model != unit->hardware->Model()) return false;
    auto replaced = description;
    // Identity and online state come from the old hardware, whatever the description says; the
    // present flag and the server are not touched.
    replaced.identifier = identifier;
    replaced.online = unit->hardware->Online();
    auto hardware = std::make_shared<SimulatedAmp::SimulatedDevice>(std::move(replaced));
    unit->instance->BindHardware(hardware);
    unit->hardware = std::move(hardware);
    return true;
}

SimulatedAmp::SimulationSettings parseFleet(const std::string& json) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception& e) {
        // Rethrown as the settings error, so that callers have one type to catch for bad syntax
        // and bad content.
        throw SimulatedAmp::SimulationSettingsError(std::string("not JSON (") + e.what() + ").");
    }
    // A "simulation" key marks whole extension settings; any other document is taken as the
    // simulation settings themselves.
    if (document.is_object() && document.contains("simulation")) {
        return SimulatedAmp::parseSimulation(document["simulation"]);
    }
    return SimulatedAmp::parseSimulation(document);
}

}  // namespace AmpEmulator
