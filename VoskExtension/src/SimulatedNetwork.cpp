#include "SimulatedNetwork.hpp"

#include <algorithm>

namespace VoskExtension {

namespace {

bool sameUnit(const SimulatedDevice::Description& a, const SimulatedDevice::Description& b) {
    return a.identifier == b.identifier && a.model == b.model && a.name == b.name &&
           a.serial == b.serial && a.controllerMajor == b.controllerMajor &&
           a.dspMajor == b.dspMajor && a.failingRoles == b.failingRoles;
}

}  // namespace

std::shared_ptr<SimulatedNetwork> SimulatedNetwork::Shared() {
    static const auto network = std::make_shared<SimulatedNetwork>();
    return network;
}

std::shared_ptr<SimulatedDevice> SimulatedNetwork::Unit(
    const SimulatedDevice::Description& description) {
    std::lock_guard lock(mutex_);
    const auto same = std::find_if(units_.begin(), units_.end(), [&](const auto& unit) {
        return sameUnit(unit->Describe(), description);
    });
    if (same != units_.end()) return *same;
    units_.push_back(std::make_shared<SimulatedDevice>(description));
    return units_.back();
}

}  // namespace VoskExtension
