/*
 * Holds what a simulated unit keeps while the amplifier instances that drive it come and go: its
 * presence, its failure switches and its last settings. The driver is referenced weakly, so the
 * unit does not keep it alive, and a raw pointer beside it tells whose settings may still be
 * stored. When the unit stops being present, the driver's snapshot is kept and the driver let go.
 */
#include "SimulatedDevice.hpp"

#include "AmplifierInstance.hpp"
#include "Managers.hpp"

namespace SimulatedAmp {

SimulatedDevice::SimulatedDevice(Description description)
    : description_(std::move(description)),
      online_(description_.online),
      failJobs_(description_.failJobs) {}

std::vector<OCAModel::OcaVersion> SimulatedDevice::Versions() const {
    return firmwareVersions(description_.controllerMajor, description_.dspMajor,
                            description_.serial);
}

bool SimulatedDevice::ReadFails(const std::string& role) const {
    const auto& roles = description_.failingRoles;
    return std::find(roles.begin(), roles.end(), role) != roles.end();
}

void SimulatedDevice::SetOnline(bool online) {
    const bool present = Present();
    online_.store(online);
    // Only the step from present to absent detaches; a call that leaves the unit absent as before
    // does nothing more.
    if (present && !Present()) Detach();
}

void SimulatedDevice::SetReachable(bool reachable) {
    const bool present = Present();
    reachable_.store(reachable);
    if (present && !Present()) Detach();
}

void SimulatedDevice::Detach() {
    std::shared_ptr<AmplifierInstance> driver;
    {
        std::lock_guard lock(mutex_);
        driver = driver_.lock();
    }
    // Without a live driver, what it left when it went is kept already.
    if (!driver) return;
    // Taken without mutex_, so the call into the driver does not run under this lock. The driver
    // may be exchanged meanwhile, hence the second comparison below, which drops a snapshot that
    // is out of date.
    auto snapshot = driver->Snapshot();
    std::lock_guard lock(mutex_);
    if (driver_.lock() != driver) return;
    kept_ = std::move(snapshot);
    driver_.reset();
    // From here on a late KeepSettings from the detached driver no longer matches and cannot
    // overwrite the snapshot.
    driverKey_ = nullptr;
}

std::shared_ptr<AmplifierInstance> SimulatedDevice::ExchangeDriver(
    const std::shared_ptr<AmplifierInstance>& driver) {
    std::lock_guard lock(mutex_);
    auto previous = driver_.lock();
    driver_ = driver;
    driverKey_ = driver.get();
    return previous;
}

void SimulatedDevice::KeepSettings(const AmplifierInstance* driver, nlohmann::json snapshot) {
    std::lock_guard lock(mutex_);
    // Compares addresses only and never follows the pointer, so it also works for a driver whose
    // weak reference has already expired.
    if (driver == driverKey_) kept_ = std::move(snapshot);
}

nlohmann::json SimulatedDevice::KeptSettings() const {
    std::lock_guard lock(mutex_);
    return kept_;
}

SimulatedDevice::Description SimulatedDevice::Describe() const {
    Description description = description_;
    // The switches may have moved since construction, so their current values replace the ones in
    // the copy.
    description.online = Online();
    description.failJobs = FailJobs();
    return description;
}

}  // namespace SimulatedAmp
