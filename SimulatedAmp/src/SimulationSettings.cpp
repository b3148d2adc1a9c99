/*
 * Turns the "simulation" JSON object into timing values and a list of simulated devices, and
 * writes such a list back as JSON. Small typed readers fetch one member each: a missing key yields
 * the fallback, a value of the wrong type raises SimulationSettingsError with the place and the
 * key in its message. The device reader builds on them for one entry, and parseSimulation runs it
 * over the array and checks that identifiers are unique. The first problem ends the parse, so a
 * caller gets complete settings or an exception.
 */
#include "SimulationSettings.hpp"

#include <set>
#include <string>

#include "ModelTable.hpp"

namespace SimulatedAmp {

namespace {

[[noreturn]] void fail(const std::string& message) {
    throw SimulationSettingsError(message);
}

// `where` only serves the error message, which reads like: simulated device 2 "name" is not a
// text.
std::string text(const nlohmann::json& object, const char* key, const std::string& fallback,
                 const std::string& where) {
    const auto found = object.find(key);
    if (found == object.end()) return fallback;
    if (!found->is_string()) fail(where + " \"" + key + "\" is not a text.");
    return found->get<std::string>();
}

bool flag(const nlohmann::json& object, const char* key, bool fallback, const std::string& where) {
    const auto found = object.find(key);
    if (found == object.end()) return fallback;
    if (!found->is_boolean()) fail(where + " \"" + key + "\" is not a boolean.");
    return found->get<bool>();
}

std::uint32_t count(const nlohmann::json& object, const char* key, std::uint32_t fallback,
                    const std::string& where) {
    const auto found = object.find(key);
    if (found == object.end()) return fallback;
    // The type is tested first, so get runs on unsigned numbers only; -1 and 2.5 are refused
    // there. The limit is inclusive: 1000000 passes and 1000001 fails. Reading as 64 bits keeps a
    // huge number from wrapping into the allowed range before the comparison.
    if (!found->is_number_unsigned() || found->get<std::uint64_t>() > 1000000) {
        fail(where + " \"" + key + "\" is not a small unsigned number.");
    }
    return found->get<std::uint32_t>();
}

// `index` is the position in the array counted from 0, so the first entry is named "simulated
// device 0" in messages.
SimulatedDevice::Description device(const nlohmann::json& entry, std::size_t index) {
    const std::string where = "simulated device " + std::to_string(index);
    if (!entry.is_object()) fail(where + " is not an object.");
    SimulatedDevice::Description d;
    d.identifier = text(entry, "identifier", "", where);
    if (d.identifier.empty()) fail(where + " has no \"identifier\".");
    d.model = text(entry, "model", "", where);
    if (!findModel(d.model)) fail(where + " has the unknown model \"" + d.model + "\".");
    // The name falls back to the model and the serial to the identifier, so both of those must be
    // read before these lines.
    d.name = text(entry, "name", d.model, where);
    d.serial = text(entry, "serial", d.identifier, where);
    d.online = flag(entry, "online", true, where);
    d.failJobs = flag(entry, "fail_jobs", false, where);
    d.ignoresSoftReset = flag(entry, "ignores_soft_reset", false, where);
    d.controllerMajor = count(entry, "controller_major", 3, where);
    d.dspMajor = count(entry, "dsp_major", 3, where);
    // Optional: without the key the list stays as constructed. One entry that is not a text
    // rejects the whole device rather than being skipped.
    if (const auto roles = entry.find("failing_roles"); roles != entry.end()) {
        if (!roles->is_array()) fail(where + " \"failing_roles\" is not an array.");
        for (const auto& role : *roles) {
            if (!role.is_string())
                fail(where + " \"failing_roles\" holds something else than texts.");
            d.failingRoles.push_back(role.get<std::string>());
        }
    }
    return d;
}

}  // namespace

SimulationSettings parseSimulation(const nlohmann::json& value) {
    if (!value.is_object()) fail("\"simulation\" is not an object.");
    const std::string where = "simulation";
    SimulationSettings settings;
    // Tested with contains so that a missing key leaves the setting untouched, while an explicit 0
    // is stored as 0 ms. The fallback passed to count is therefore never used; the same holds for
    // the two timings below.
    if (value.contains("job_step_ms")) {
        settings.jobStep = std::chrono::milliseconds(count(value, "job_step_ms", 0, where));
    }
    if (value.contains("soft_reset_ms")) {
        settings.softResetTime = std::chrono::milliseconds(count(value, "soft_reset_ms", 0, where));
        // The application waits this long for a reset: a longer one is never seen done (a unit
        // that never reports back is "ignores_soft_reset").
        if (*settings.softResetTime > kLongestSoftResetTime) {
            fail(where + " \"soft_reset_ms\" is longer than " +
                 std::to_string(kLongestSoftResetTime.count()) + ".");
        }
    }
    if (value.contains("drift_ms")) {
        settings.driftInterval = std::chrono::milliseconds(count(value, "drift_ms", 0, where));
    }
    const auto devices = value.find("devices");
    // A missing "devices" leaves the member untouched, whereas an empty array goes on and assigns
    // an empty fleet.
    if (devices == value.end()) return settings;
    if (!devices->is_array()) fail("\"simulation\" \"devices\" is not an array.");
    std::vector<SimulatedDevice::Description> fleet;
    std::set<std::string> identifiers;
    for (std::size_t i = 0; i < devices->size(); ++i) {
        fleet.push_back(device((*devices)[i], i));
        // insert reports false in `second` when the identifier is already in the set. The
        // comparison is exact, so identifiers that differ in case count as different.
        if (!identifiers.insert(fleet.back().identifier).second) {
            fail("the identifier \"" + fleet.back().identifier + "\" appears twice.");
        }
    }
    settings.devices = std::move(fleet);
    return settings;
}

// Uses the keys that the device reader above expects, so the result can be parsed again. Timings
// are not part of it. An empty list gives an object with an empty "devices" array.
nlohmann::json simulationJson(const std::vector<SimulatedDevice::Description>& devices) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& d : devices) {
        list.push_back({{"identifier", d.identifier},
                        {"model", d.model},
                        {"name", d.name},
                        {"serial", d.serial},
                        {"online", d.online},
                        {"fail_jobs", d.failJobs},
                        {"controller_major", d.controllerMajor},
                        {"dsp_major", d.dspMajor},
                        {"failing_roles", d.failingRoles}});
        // Written only when set, so that the settings of ordinary fleets read as before.
        if (d.ignoresSoftReset) list.back()["ignores_soft_reset"] = true;
    }
    return {{"devices", std::move(list)}};
}

// The values are matched to the fields of Description by position, so reordering or inserting
// fields there shifts them here. Identifiers must stay distinct, since parseSimulation refuses
// duplicates when this fleet is written out and read back.
std::vector<SimulatedDevice::Description> defaultFleet() {
    return {
        {"vosk-sim-0001", "TX 6:9S", "Stage left", "SIM-TX6-0001", true, 3, 3, false},
        {"vosk-sim-0002", "TX 6:9S", "Stage right", "SIM-TX6-0002", true, 3, 3, false},
        {"vosk-sim-0003", "VRA 3H99", "Delay line", "SIM-V3H-0003", true, 3, 3, false},
        {"vosk-sim-0004", "VRA 7H99", "Fill", "SIM-V7H-0004", true, 3, 3, false},
    };
}

}  // namespace SimulatedAmp
