/*
 * Answers queries about the identity, firmware versions and power state of a simulated device, and
 * derives the version list from its serial text. The three managers keep their changeable values
 * under the mutex of the shared ObjectContext. The remote setters check their argument, store it
 * under that mutex, and announce a real change only after releasing it. SetSerial and SetVersions
 * store their values without an event.
 */
#include "Managers.hpp"

namespace SimulatedAmp {

DeviceManager::DeviceManager(std::shared_ptr<ObjectContext> context, std::string model)
    : OCAModel::IOcaDeviceManager(OCAModel::OcaClassID{1, 3, 1}, 2),
      context_(std::move(context)),
      model_(std::move(model)) {}

OCAModel::OcaStatus DeviceManager::GetLockable(bool& lockable) {
    lockable = false;
    return OCAModel::OcaStatusOK;
}

OCAModel::OcaStatus DeviceManager::GetRole(std::string& role) {
    role = "DeviceManager";
    return OCAModel::OcaStatusOK;
}

OCAModel::OcaStatus DeviceManager::GetDeviceName(std::string& name) {
    // DeviceName takes the mutex itself, so this method must not hold it: the mutex is not
    // recursive.
    name = DeviceName();
    return OCAModel::OcaStatusOK;
}

OCAModel::OcaStatus DeviceManager::GetManagers(
    std::vector<OCAModel::OcaManagerDescriptor>& managers) {
    // The class IDs and versions repeat those the manager constructors pass to their bases; change
    // both places together.
    managers = {{kDeviceManagerONo, "DeviceManager", {1, 3, 1}, 2},
                {kFirmwareManagerONo, "FirmwareManager", {1, 3, 3}, 2},
                {OCAModel::OcaSubscriptionManagerONo, "SubscriptionManager", {1, 3, 4}, 2},
                {kPowerManagerONo, "PowerManager", {1, 3, 5}, 2}};
    return OCAModel::OcaStatusOK;
}

// Needs no lock because the model name is const after construction.
OCAModel::OcaStatus DeviceManager::GetModelDescription(OCAModel::OcaModelDescription& description) {
    description = {"Vosk", model_, "1.0"};
    return OCAModel::OcaStatusOK;
}

OCAModel::OcaStatus DeviceManager::GetSerialNumber(std::string& serialNumber) {
    std::lock_guard lock(context_->Mutex());
    serialNumber = serial_;
    return OCAModel::OcaStatusOK;
}

OCAModel::OcaStatus DeviceManager::SetDeviceName(const std::string& name) {
    // The limit counts bytes, not characters: 64 bytes pass and 65 return status 7, with the old
    // name kept. Text with multi-byte characters reaches the limit sooner.
    if (name.size() > 64) return 7;
    {
        std::lock_guard lock(context_->Mutex());
        // Setting the present name again succeeds without an event, so subscribers hear of real
        // changes only.
        if (name_ == name) return OCAModel::OcaStatusOK;
        name_ = name;
    }
    // Sends the argument rather than name_, which may be read only under the mutex that has just
    // been released.
    context_->Notify(kDeviceManagerONo, {3, 4}, name);
    return OCAModel::OcaStatusOK;
}

std::string DeviceManager::DeviceName() {
    std::lock_guard lock(context_->Mutex());
    return name_;
}

void DeviceManager::SetSerial(const std::string& serial) {
    std::lock_guard lock(context_->Mutex());
    serial_ = serial;
}

FirmwareManager::FirmwareManager(std::shared_ptr<ObjectContext> context)
    : OCAModel::IOcaFirmwareManager(OCAModel::OcaClassID{1, 3, 3}, 2),
      context_(std::move(context)) {}

OCAModel::OcaStatus FirmwareManager::GetLockable(bool& lockable) {
    lockable = false;
    return OCAModel::OcaStatusOK;
}

OCAModel::OcaStatus FirmwareManager::GetRole(std::string& role) {
    role = "FirmwareManager";
    return OCAModel::OcaStatusOK;
}

OCAModel::OcaStatus FirmwareManager::GetComponentVersions(
    std::vector<OCAModel::OcaVersion>& versions) {
    std::lock_guard lock(context_->Mutex());
    versions = versions_;
    return OCAModel::OcaStatusOK;
}

// Replaces the whole list under the mutex, so a concurrent GetComponentVersions copies either the
// old list or the new one, never a mixture.
void FirmwareManager::SetVersions(std::vector<OCAModel::OcaVersion> versions) {
    std::lock_guard lock(context_->Mutex());
    versions_ = std::move(versions);
}

PowerManager::PowerManager(std::shared_ptr<ObjectContext> context)
    : OCAModel::IOcaPowerManager(OCAModel::OcaClassID{1, 3, 5}, 2), context_(std::move(context)) {}

OCAModel::OcaStatus PowerManager::GetLockable(bool& lockable) {
    lockable = false;
    return OCAModel::OcaStatusOK;
}

OCAModel::OcaStatus PowerManager::GetRole(std::string& role) {
    role = "PowerManager";
    return OCAModel::OcaStatusOK;
}

OCAModel::OcaStatus PowerManager::GetState(std::uint8_t& state) {
    std::lock_guard lock(context_->Mutex());
    state = state_;
    return OCAModel::OcaStatusOK;
}

OCAModel::OcaStatus PowerManager::SetState(std::uint8_t state) {
    // States outside 1 to 3 are refused before the mutex is taken, leaving the present state in
    // place.
    if (state < 1 || state > 3) return 7;
    {
        std::lock_guard lock(context_->Mutex());
        if (state_ == state) return OCAModel::OcaStatusOK;
        state_ = state;
    }
    // Sent outside the block above, since the context's mutex is not to be held while calling out.
    context_->Notify(kPowerManagerONo, {3, 1}, state);
    return OCAModel::OcaStatusOK;
}

std::uint32_t serialNumberOf(const std::string& serial) {
    // The digits at the end of the text, as a label printed on the unit shows them
    // ("SIM-TX6-0101" is unit 101), when there are some and they fit in nine digits.
    const auto digits = serial.find_last_not_of("0123456789") + 1;
    // In "SIM-TX6-0101" the last non-digit is at index 7, so digits is 8 and the four characters
    // "0101" give 101. If the text is all digits, the search returns npos, and adding 1 wraps to
    // 0, which selects the whole text. If it ends in a non-digit, digits equals the size and the
    // hash is used. The nine-digit limit keeps the result within 32 bits.
    if (digits < serial.size() && serial.size() - digits <= 9) {
        return static_cast<std::uint32_t>(std::stoul(serial.substr(digits)));
    }
    // Otherwise a 32-bit FNV-1a hash of the whole text, kept below 10^9 like the digits.
    std::uint32_t hash = 2166136261u;
    // Reading the bytes as unsigned keeps values above 127 from being sign-extended, so the hash
    // does not depend on the platform's char.
    for (const unsigned char c : serial) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash % 1000000000u;
}

std::vector<OCAModel::OcaVersion> firmwareVersions(std::uint32_t controllerMajor,
                                                   std::uint32_t dspMajor,
                                                   const std::string& serial) {
    // The data model follows the controller firmware; the power supply's major version holds
    // the unit's serial number.
    using Common::FirmwareComponent;
    using Common::firmwareComponentName;
    // For the serial text "SIM-TX6-0101" the last entry starts with 101. Passing controllerMajor
    // to two entries keeps them equal.
    return {
        {1, 4, 12, 0, firmwareComponentName(FirmwareComponent::BootLoader)},
        {controllerMajor, 2, 7, 0, firmwareComponentName(FirmwareComponent::Controller)},
        {controllerMajor, 2, 7, 0, firmwareComponentName(FirmwareComponent::DataModel)},
        {dspMajor, 2, 3, 0, firmwareComponentName(FirmwareComponent::Dsp)},
        {serialNumberOf(serial), 0, 5, 0, firmwareComponentName(FirmwareComponent::SerialNumber)}};
}

}  // namespace SimulatedAmp
