/*
 * Finds out whether a unit's controller and DSP firmware belong together. Callers get the manager
 * from firmwareManagerOf, must check it for null before passing it to componentVersions, and give
 * the resulting list to the comparison.
 */
#include "model/FirmwareVersions.hpp"

#include <exception>

#include "device/IDeviceInstance.hpp"

namespace BRAL {

std::shared_ptr<OCAModel::IOcaFirmwareManager> firmwareManagerOf(
    Common::IDeviceInstance& instance) {
    static const OCAModel::OcaObjectIdentification kFirmwareManagerId(Common::kFirmwareManagerONo,
                                                                      {{1, 3, 3}, 1});
    try {
        // An expired object and one of another type both end as null here.
        return std::dynamic_pointer_cast<OCAModel::IOcaFirmwareManager>(
            instance.GetObject(kFirmwareManagerId).lock());
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::vector<OCAModel::OcaVersion> componentVersions(OCAModel::IOcaFirmwareManager& manager) {
    std::vector<OCAModel::OcaVersion> versions;
    // A failed call may have filled part of the list, so that part is dropped.
    if (manager.GetComponentVersions(versions) != OCAModel::OcaStatusOK) versions.clear();
    return versions;
}

std::optional<std::uint32_t> componentMajor(const std::vector<OCAModel::OcaVersion>& versions,
                                            Common::FirmwareComponent component) {
    std::optional<std::uint32_t> major;
    const auto name = Common::firmwareComponentName(component);
    for (const auto& version : versions) {
        if (version.Component == name) major = version.Major;
    }
    return major;
}

bool controllerMatchesDsp(const std::vector<OCAModel::OcaVersion>& versions) {
    using Common::FirmwareComponent;
    // An empty list therefore matches (0 equals 0), while a controller at 2 without a DSP record
    // does not.
    return componentMajor(versions, FirmwareComponent::Controller).value_or(0) ==
           componentMajor(versions, FirmwareComponent::Dsp).value_or(0);
}

}  // namespace BRAL
