#pragma once

#include <string>

#include "OcaTypes.hpp"

namespace Common {

// The managers every instance of an amplifier has, at fixed object numbers: the device extension
// puts them there and the adaptation layer looks them up there.
inline constexpr OCAModel::OcaONo kDeviceManagerONo = 1;
inline constexpr OCAModel::OcaONo kFirmwareManagerONo = 3;
inline constexpr OCAModel::OcaONo kPowerManagerONo = 5;

// The components whose versions an amplifier's firmware manager reports, by component number.
enum class FirmwareComponent : int {
    BootLoader = 1,
    // The controller; a unit is compatible when its major version equals the DSP's.
    Controller = 6,
    // Its major version is the unit's data model ("dico") version.
    DataModel = 7,
    Dsp = 10,
    // The power supply, whose major version holds the unit's serial number.
    SerialNumber = 11,
};

// How a version record (OcaVersion::Component) names the component: its number in decimal.
inline std::string firmwareComponentName(FirmwareComponent component) {
    return std::to_string(static_cast<int>(component));
}

}  // namespace Common
