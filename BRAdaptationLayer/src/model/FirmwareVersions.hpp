#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "IOcaManagers.hpp"
#include "OcaTypes.hpp"
#include "device/AmplifierManagers.hpp"

namespace Common {
class IDeviceInstance;
}

namespace BRAL {

// The firmware manager of an instance (looked up as object 3 of class 1.3.3, version 1); null
// when the instance has none or the lookup fails.
std::shared_ptr<OCAModel::IOcaFirmwareManager> firmwareManagerOf(Common::IDeviceInstance& instance);

// The component versions the manager reports; none when it cannot report them.
std::vector<OCAModel::OcaVersion> componentVersions(OCAModel::IOcaFirmwareManager& manager);

// The major version of a component; the last record of it wins.
std::optional<std::uint32_t> componentMajor(const std::vector<OCAModel::OcaVersion>& versions,
                                            Common::FirmwareComponent component);

// Whether the controller and DSP firmware have the same major version (a missing one counts
// as 0): a unit whose two differ is incompatible.
bool controllerMatchesDsp(const std::vector<OCAModel::OcaVersion>& versions);

}  // namespace BRAL
