/*
 * Translates the network choice between two JSON shapes: the device extension's settings document,
 * held as bytes, and the user interface's form. Both readers fill a NetworkSettings record, and
 * networkSettingsToJson turns such a record into the form. A choice goes back to the extension
 * through mergeSelectedNetwork, which edits the existing document, so its unrelated members
 * survive. No state is kept between calls.
 */
#include "configuration/NetworkSettings.hpp"

#include <nlohmann/json.hpp>

#include "BRALExceptions.hpp"

namespace BRAL {

using nlohmann::json;

namespace {

// Only syntax errors are translated, and empty input is one of them. Errors raised later by get or
// at reach the caller as the JSON library's own exceptions.
json parseExtensionSettings(const Common::Bytes& settings) {
    try {
        return json::parse(settings.begin(), settings.end());
    } catch (const json::parse_error& e) {
        throw BRALNetworkSettingsException(e.what());
    }
}

}  // namespace

NetworkSettings networkSettingsFromExtension(const Common::Bytes& settings) {
    const json document = parseExtensionSettings(settings);
    NetworkSettings result;
    if (!document.is_object()) return result;
    const auto selected = document.find("selected_network");
    if (selected == document.end()) return result;
    // On a value that is not an object, find returns end, so a "selected_network" of null or text
    // leaves the record empty instead of raising.
    if (const auto network = selected->find("network"); network != selected->end()) {
        result.selectedNetwork = network->get<std::string>();
    }
    if (const auto interfaces = selected->find("network_interfaces");
        interfaces != selected->end()) {
        for (const auto& entry : *interfaces) {
            // Both members are required: an entry without one raises the library's out_of_range
            // error and the whole read fails.
            result.interfaces.emplace_back(entry.at("address").get<std::string>(),
                                           entry.at("description").get<std::string>());
        }
    }
    return result;
}

json networkSettingsToJson(const NetworkSettings& settings) {
    json form = {{"id", 1}, {"networks", json::object()}};
    bool matched = false;
    for (const auto& [address, description] : settings.interfaces) {
        form["networks"][address] = description;
        if (!settings.selectedNetwork.empty() && settings.selectedNetwork == address) {
            form["selected_ip"] = settings.selectedNetwork;
            matched = true;
        }
    }
    // With "offline" selected and one interface listed, "networks" ends up with two members. An
    // empty selection comes here too and adds an empty name.
    if (!matched) {
        // A choice the extension does not list (such as "offline") is offered as itself.
        form["networks"][settings.selectedNetwork] = settings.selectedNetwork;
        form["selected_ip"] = settings.selectedNetwork;
    }
    return form;
}

NetworkSettings networkSettingsFromJson(const json& body) {
    NetworkSettings result;
    if (!body.is_object()) return result;
    if (const auto selected = body.find("selected_ip"); selected != body.end()) {
        result.selectedNetwork = selected->get<std::string>();
    }
    if (const auto networks = body.find("networks"); networks != body.end()) {
        // Anything but an object raises the JSON library's type error; members come in name
        // order.
        for (const auto& [address, description] : networks->get<json::object_t>()) {
            result.interfaces.emplace_back(address, description.get<std::string>());
        }
    }
    return result;
}

Common::Bytes mergeSelectedNetwork(const std::string& selected, const Common::Bytes& settings) {
    json document = parseExtensionSettings(settings);
    // Erasing by name raises a type error on arrays and plain values, so these are first replaced
    // by an empty object.
    if (!document.is_object()) document = json::object();
    if (selected.empty()) {
        document.erase("network");
    } else {
        document["network"] = selected;
    }
    document.erase("selected_network");
    return Common::bytesFromText(document.dump());
}

}  // namespace BRAL
