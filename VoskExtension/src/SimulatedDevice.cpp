/*
 * Seeds the online and job-failure flags from the description at construction, and Describe
 * returns a copy carrying their current values while the stored description stays as first given.
 */
#include "SimulatedDevice.hpp"

#include "Managers.hpp"

namespace VoskExtension {

SimulatedDevice::SimulatedDevice(Description description)
    : description_(std::move(description)),
      online_(description_.online),
      failJobs_(description_.failJobs) {}

std::vector<OCAModel::OcaVersion> SimulatedDevice::Versions() const {
    return firmwareVersions(description_.controllerMajor, description_.dspMajor);
}

SimulatedDevice::Description SimulatedDevice::Describe() const {
    Description description = description_;
    description.online = Online();
    description.failJobs = FailJobs();
    return description;
}

}  // namespace VoskExtension
