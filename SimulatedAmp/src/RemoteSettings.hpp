#pragma once

#include <nlohmann/json.hpp>

#include "IOcaRoot.hpp"

namespace SimulatedAmp {

// The setting of an actuator of another tree (a device's on the network) in the form this
// model's own actuators save it (boolean, number, switch position, text); null when the object
// has no setting or its getter fails.
nlohmann::json readSetting(OCAModel::IOcaRoot& object);

// Writes a setting that this model's own actuator accepted to the actuator of the other tree;
// the status of the call.
OCAModel::OcaStatus writeSetting(OCAModel::IOcaRoot& object, const nlohmann::json& value);

}  // namespace SimulatedAmp
