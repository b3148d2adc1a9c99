#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "data/Bytes.hpp"

namespace BRAL {

// The network on which the device extension looks for amplifiers, and the networks it offers.
struct NetworkSettings {
    // An interface address, or another word such as "offline"; empty when none is given.
    std::string selectedNetwork;
    // (address, description) in the extension's order.
    std::vector<std::pair<std::string, std::string>> interfaces;
};

// Reads the extension's "selected_network" report from its settings document. Unparsable
// bytes raise BRALNetworkSettingsException; members of the wrong type raise the JSON library's
// type error.
NetworkSettings networkSettingsFromExtension(const Common::Bytes& settings);

// The user interface's form: {"id":1,"networks":{address:description,...},"selected_ip":...}.
// The selected network is always among the networks.
nlohmann::json networkSettingsToJson(const NetworkSettings& settings);

// The user interface's posted form; a body that is not an object gives an empty record.
NetworkSettings networkSettingsFromJson(const nlohmann::json& body);

// The extension's settings with "network" set to `selected` (removed when it is empty) and its
// own "selected_network" report dropped.
Common::Bytes mergeSelectedNetwork(const std::string& selected, const Common::Bytes& settings);

}  // namespace BRAL
