/*
 * Runs emulated devices on a thread of their own and lets a test switch them on and off or alter
 * them. units_ holds the description of each unit, while emulator_ holds the units that clients
 * reach over the network; the changing methods turn to the emulator first and update the
 * description only when that succeeded. Two free functions read and rewrite the settings of the
 * "vosk" component inside a project package.
 */
#include "EmulatedFleet.hpp"

#include <regex>
#include <stdexcept>

#include "data/Bytes.hpp"
#include "project/PackageBase64.hpp"

namespace e2e {

namespace {

using json = nlohmann::json;
using Description = SimulatedAmp::SimulatedDevice::Description;

// Group 1 is the opening tags, which a rewrite puts back; group 2 is the encoded text up to the
// next tag.
const std::regex kVoskSettings(R"((<Component name="vosk"><Settings encoding="base64">)([^<]*))");

}  // namespace

json voskSettingsOf(const std::string& package) {
    std::smatch match;
    if (!std::regex_search(package, match, kVoskSettings)) {
        throw std::runtime_error("the package has no settings of \"vosk\"");
    }
    return json::parse(Common::textFromBytes(Common::decodeBase64(match[2].str())));
}

std::string withVoskSettings(const std::string& package, const json& settings) {
    if (!std::regex_search(package, kVoskSettings)) {
        throw std::runtime_error("the package has no settings of \"vosk\"");
    }
    // The encoded text follows $1 directly and must not begin with a digit, which would be read as
    // part of the group number; in standard base64 a JSON object begins with e.
    return std::regex_replace(package, kVoskSettings,
                              "$1" + Common::encodeBase64(Common::bytesFromText(settings.dump())),
                              std::regex_constants::format_first_only);
}

EmulatedFleet::EmulatedFleet(const json& simulation) {
    const auto fleet = AmpEmulator::parseFleet(simulation.dump());
    units_ = fleet.devices ? *fleet.devices : SimulatedAmp::defaultFleet();
    AmpEmulator::Placement placement;
    placement.firstAddress = boost::asio::ip::make_address_v4("127.0.8.1");
    placement.port = 0;  // each address gets a port of the system's choice
    emulator_ = std::make_unique<AmpEmulator::Emulator>(io_, fleet, placement);
    emulator_->start();
    thread_ = std::thread([this] { io_.run(); });
}

EmulatedFleet::~EmulatedFleet() {
    // The thread runs io_, so it has to be joined before the members go; io_.stop makes run return
    // even with handlers left.
    emulator_->stop();
    work_.reset();
    io_.stop();
    thread_.join();
}

json EmulatedFleet::ocp1Settings() const {
    json addresses = json::array();
    // The system chooses the ports, so the addresses are read from the emulator, not from the
    // placement.
    for (const auto& device : emulator_->devices()) {
        addresses.push_back(device.endpoint.address().to_string() + ":" +
                            std::to_string(device.endpoint.port()));
    }
    return {{"addresses", addresses},
            {"rescan_ms", 200},
            {"call_timeout_ms", 1000},
            {"keepalive_ms", 500}};
}

json EmulatedFleet::described() const {
    return SimulatedAmp::simulationJson(units_).at("devices");
}

std::string EmulatedFleet::identifierOf(const std::string& identifier) const {
    const auto* unit = find(identifier);
    return unit ? unit->serial : identifier;
}

bool EmulatedFleet::setOnline(const std::string& identifier, bool online) {
    auto* unit = find(identifier);
    if (!unit || !emulator_->setPresent(identifier, online)) return false;
    unit->online = online;
    return true;
}

bool EmulatedFleet::change(const std::string& identifier, const json& members) {
    auto* unit = find(identifier);
    if (!unit) return false;
    json device = SimulatedAmp::simulationJson({*unit}).at("devices").at(0);
    // Each member replaces the whole value under its key; nested objects are not merged.
    for (const auto& [key, value] : members.items()) device[key] = value;
    Description changed;
    try {
        // Read as the extension reads settings, from their text: a count written as a signed
        // number is the same unsigned one there.
        const json fleet = json::parse(json({{"devices", json::array({device})}}).dump());
        changed = SimulatedAmp::parseSimulation(fleet).devices->at(0);
    } catch (const SimulatedAmp::SimulationSettingsError&) {
        return false;
    }
    // The identifier is the key for find and for the emulator, so a change may not alter it.
    if (changed.identifier != identifier) return false;
    const bool online = unit->online;
    if (online && !emulator_->setPresent(identifier, false)) return false;
    const bool replaced = emulator_->replaceUnit(identifier, changed);
    // The unit is switched on again before the result is looked at, so a refused replacement does
    // not leave it offline.
    if (online && !emulator_->setPresent(identifier, true)) return false;
    if (!replaced) return false;
    // The flag from before the change is kept, whatever the members say about it.
    changed.online = online;
    *unit = changed;
    return true;
}

void EmulatedFleet::keepOnly(const std::set<std::string>& identifiers) {
    for (auto& unit : units_) {
        // Units are only switched off here; a listed one that is offline stays offline.
        if (!identifiers.count(unit.identifier) && emulator_->setPresent(unit.identifier, false)) {
            unit.online = false;
        }
    }
}

Description* EmulatedFleet::find(const std::string& identifier) {
    for (auto& unit : units_) {
        if (unit.identifier == identifier) return &unit;
    }
    return nullptr;
}

const Description* EmulatedFleet::find(const std::string& identifier) const {
    for (const auto& unit : units_) {
        if (unit.identifier == identifier) return &unit;
    }
    return nullptr;
}

}  // namespace e2e
