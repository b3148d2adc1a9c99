#include "ExtensionSettings.hpp"

#include <string_view>

#include "data/JsonNesting.hpp"
#include "system/IExtension.hpp"

namespace VoskExtension {

namespace {

[[noreturn]] void fail(const std::string& message) {
    throw Common::ExtensionException("Invalid vosk settings: " + message);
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
            settings.simulation = true;
            settings.devices = std::move(simulation.devices);
            settings.jobStep = simulation.jobStep;
            settings.softResetTime = simulation.softResetTime;
            settings.driftInterval = simulation.driftInterval;
        } else if (key != "selected_network") {
            // What the extension reports is not taken back as a setting.
            settings.kept[key] = value;
        }
    }
    return settings;
}

}  // namespace VoskExtension
