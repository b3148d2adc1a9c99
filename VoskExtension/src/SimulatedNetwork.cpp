/*
 * Pools simulated units by identifier, so that asking again for an equal description returns the
 * same object with the state it has gathered. Unit finds or creates under the lock; Keep then
 * narrows the pool to a fleet made of such units.
 */
#include "SimulatedNetwork.hpp"

#include <algorithm>

namespace VoskExtension {

namespace {

// Online and failJobs are left out because Describe reports their current values: comparing them
// would make a unit switched offline look like a new one.
bool sameUnit(const SimulatedDevice::Description& a, const SimulatedDevice::Description& b) {
    return a.identifier == b.identifier && a.model == b.model && a.name == b.name &&
           a.serial == b.serial && a.controllerMajor == b.controllerMajor &&
           a.dspMajor == b.dspMajor && a.failingRoles == b.failingRoles &&
           a.ignoresSoftReset == b.ignoresSoftReset;
}

}  // namespace

std::shared_ptr<SimulatedNetwork> SimulatedNetwork::Shared() {
    static const auto network = std::make_shared<SimulatedNetwork>();
    return network;
}

std::shared_ptr<SimulatedDevice> SimulatedNetwork::Unit(
    const SimulatedDevice::Description& description) {
    std::lock_guard lock(mutex_);
    auto& units = units_[description.identifier];
    const auto same = std::find_if(units.begin(), units.end(), [&](const auto& unit) {
        return sameUnit(unit->Describe(), description);
    });
    if (same != units.end()) return *same;
    units.push_back(std::make_shared<SimulatedDevice>(description));
    return units.back();
}

void SimulatedNetwork::Keep(const std::vector<std::shared_ptr<SimulatedDevice>>& fleet) {
    std::map<std::string, std::vector<std::shared_ptr<SimulatedDevice>>> kept;
    for (const auto& unit : fleet) kept[unit->Identifier()].push_back(unit);
    std::lock_guard lock(mutex_);
    units_.swap(kept);
    // The units left out go with `kept`, outside the lock.
}

std::size_t SimulatedNetwork::Size() {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    // Counts units, not identifiers: two units under one identifier and one under another give 3.
    for (const auto& [identifier, units] : units_) count += units.size();
    return count;
}

}  // namespace VoskExtension
