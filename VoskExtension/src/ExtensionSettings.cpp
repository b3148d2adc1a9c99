/*
 * Turns the JSON bytes of the extension's settings into an ExtensionSettings, or raises
 * Common::ExtensionException at the first value that does not fit. parseSettings checks the
 * nesting, parses, then walks the top-level keys once, handing "ocp1" to ocp1Settings and
 * "simulation" to SimulatedAmp::parseSimulation. The result is built in locals and returned only
 * when the whole document has been accepted, so a refused document leaves the caller's state as it
 * was.
 */
#include "ExtensionSettings.hpp"

#include <string_view>

#include "data/JsonNesting.hpp"
#include "system/IExtension.hpp"

namespace VoskExtension {

namespace {

[[noreturn]] void fail(const std::string& message) {
    throw Common::ExtensionException("Invalid vosk settings: " + message);
}

// A missing key yields the fallback unchecked; a present one must fit, and is never clamped. The
// error text names "ocp1", so the helper suits keys of that block only.
std::chrono::milliseconds milliseconds(const nlohmann::json& object, const char* key,
                                       std::chrono::milliseconds fallback) {
    const auto found = object.find(key);
    if (found == object.end()) return fallback;
    // The type test comes first: a negative number or a fraction such as 250.5 is not held as
    // unsigned and stops here. Both bounds are accepted, so 10 and 600000 pass while 9 and 600001
    // fail.
    if (!found->is_number_unsigned() || found->get<std::uint64_t>() < 10 ||
        found->get<std::uint64_t>() > 600000) {
        fail(std::string("\"ocp1\" \"") + key + "\" is not a number of milliseconds 10..600000.");
    }
    return std::chrono::milliseconds(found->get<std::uint64_t>());
}

// "HOST:PORT" with a port 1..65535.
bool isEndpoint(const std::string& text) {
    // The last colon separates the port, so a host part that itself contains colons stays whole.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    const std::string port = text.substr(colon + 1);
    // At most five digits keeps std::stoul from overflowing: "99999" converts and then fails the
    // range below. The digit test also refuses "+80", which std::stoul alone would take.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long value = std::stoul(port);
    return value >= 1 && value <= 65535;
}

Ocp1Settings ocp1Settings(const nlohmann::json& value) {
    if (!value.is_object()) fail("\"ocp1\" is not an object.");
    Ocp1Settings settings;
    // The block is kept as it was written, unknown keys included, because storing the settings
    // writes this copy back rather than the parsed fields.
    settings.given = value;
    if (const auto addresses = value.find("addresses"); addresses != value.end()) {
        if (!addresses->is_array()) fail("\"ocp1\" \"addresses\" is not an array.");
        for (const auto& address : *addresses) {
            if (!address.is_string() || !isEndpoint(address.get<std::string>())) {
                fail("\"ocp1\" \"addresses\" holds " + address.dump() +
                     ", which is no \"HOST:PORT\".");
            }
            settings.addresses.push_back(address.get<std::string>());
        }
    }
    if (const auto dnsSd = value.find("dns_sd"); dnsSd != value.end()) {
        if (!dnsSd->is_boolean()) fail("\"ocp1\" \"dns_sd\" is not a boolean.");
        settings.dnsSd = dnsSd->get<bool>();
    }
    // Each field's present value is its own fallback, so the defaults stay in Ocp1Settings.
    settings.callTimeout = milliseconds(value, "call_timeout_ms", settings.callTimeout);
    settings.keepAlive = milliseconds(value, "keepalive_ms", settings.keepAlive);
    settings.connectTimeout = milliseconds(value, "connect_timeout_ms", settings.connectTimeout);
    settings.rescan = milliseconds(value, "rescan_ms", settings.rescan);
    return settings;
}

}  // namespace

ExtensionSettings parseSettings(const Common::Bytes& bytes) {
    // Settings are kept and copied as JSON values, and copying recurses per level: a document
    // nested deeper than any settings need is refused before it is parsed.
    if (!Common::jsonNestingWithin(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
            Common::kMaxDataNesting)) {
        fail("nested too deeply.");
    }
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(bytes.begin(), bytes.end());
    } catch (const nlohmann::json::exception& e) {
        fail(std::string("not JSON (") + e.what() + ").");
    }
    if (!document.is_object()) fail("not a JSON object.");
    ExtensionSettings settings;
    for (const auto& [key, value] : document.items()) {
        if (key == "network") {
            if (!value.is_string()) fail("\"network\" is not a text.");
            settings.network = value.get<std::string>();
        } else if (key == "vosk_feature_set") {
            if (!value.is_string()) fail("\"vosk_feature_set\" is not a text.");
            settings.kept[key] = value;
        } else if (key == "simulation") {
            SimulatedAmp::SimulationSettings simulation;
            try {
                simulation = SimulatedAmp::parseSimulation(value);
            } catch (const SimulatedAmp::SimulationSettingsError& e) {
                fail(e.what());
            }
            // Set by the presence of the key, whatever the block holds; it decides whether the
            // settings are stored with a "simulation" block again.
            settings.simulation = true;
            settings.devices = std::move(simulation.devices);
            settings.jobStep = simulation.jobStep;
            settings.softResetTime = simulation.softResetTime;
            settings.driftInterval = simulation.driftInterval;
        } else if (key == "ocp1") {
            settings.ocp1 = ocp1Settings(value);
        } else if (key != "selected_network") {
            // What the extension reports is not taken back as a setting.
            settings.kept[key] = value;
        }
    }
    return settings;
}

}  // namespace VoskExtension
