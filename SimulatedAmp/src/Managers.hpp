#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IOcaManagers.hpp"
#include "ObjectContext.hpp"
#include "device/AmplifierManagers.hpp"

namespace SimulatedAmp {

// Object numbers of the managers every instance has.
using Common::kDeviceManagerONo;
using Common::kFirmwareManagerONo;
using Common::kPowerManagerONo;

// Device name, model and serial number of the instance (object number 1).
class DeviceManager : public OCAModel::IOcaDeviceManager {
  public:
    DeviceManager(std::shared_ptr<ObjectContext> context, std::string model);

    OCAModel::OcaONo GetObjectNumber() override { return kDeviceManagerONo; }
    OCAModel::OcaStatus GetLockable(bool& lockable) override;
    OCAModel::OcaStatus Lock() override { return OCAModel::OcaStatusNotImplemented; }
    OCAModel::OcaStatus Unlock() override { return OCAModel::OcaStatusNotImplemented; }
    OCAModel::OcaStatus GetRole(std::string& role) override;
    OCAModel::OcaStatus GetDeviceName(std::string& name) override;
    OCAModel::OcaStatus GetManagers(std::vector<OCAModel::OcaManagerDescriptor>& managers) override;
    OCAModel::OcaStatus GetModelDescription(OCAModel::OcaModelDescription& description) override;
    OCAModel::OcaStatus GetSerialNumber(std::string& serialNumber) override;
    OCAModel::OcaStatus SetDeviceName(const std::string& name) override;

    std::string DeviceName();
    void SetSerial(const std::string& serial);

  private:
    std::shared_ptr<ObjectContext> context_;
    const std::string model_;
    std::string name_;
    std::string serial_;
};

// Versions of the firmware components (object number 3).
class FirmwareManager : public OCAModel::IOcaFirmwareManager {
  public:
    explicit FirmwareManager(std::shared_ptr<ObjectContext> context);

    OCAModel::OcaONo GetObjectNumber() override { return kFirmwareManagerONo; }
    OCAModel::OcaStatus GetLockable(bool& lockable) override;
    OCAModel::OcaStatus Lock() override { return OCAModel::OcaStatusNotImplemented; }
    OCAModel::OcaStatus Unlock() override { return OCAModel::OcaStatusNotImplemented; }
    OCAModel::OcaStatus GetRole(std::string& role) override;
    OCAModel::OcaStatus GetComponentVersions(std::vector<OCAModel::OcaVersion>& versions) override;

    void SetVersions(std::vector<OCAModel::OcaVersion> versions);

  private:
    std::shared_ptr<ObjectContext> context_;
    std::vector<OCAModel::OcaVersion> versions_;
};

// Power state of the device (object number 5): 1 on, 2 standby, 3 off.
class PowerManager : public OCAModel::IOcaPowerManager {
  public:
    explicit PowerManager(std::shared_ptr<ObjectContext> context);

    OCAModel::OcaONo GetObjectNumber() override { return kPowerManagerONo; }
    OCAModel::OcaStatus GetLockable(bool& lockable) override;
    OCAModel::OcaStatus Lock() override { return OCAModel::OcaStatusNotImplemented; }
    OCAModel::OcaStatus Unlock() override { return OCAModel::OcaStatusNotImplemented; }
    OCAModel::OcaStatus GetRole(std::string& role) override;
    OCAModel::OcaStatus GetState(std::uint8_t& state) override;
    OCAModel::OcaStatus SetState(std::uint8_t state) override;

  private:
    std::shared_ptr<ObjectContext> context_;
    std::uint8_t state_ = 1;
};

// The number a unit reports as its serial number, derived from its serial text: the same text
// always gives the same number.
std::uint32_t serialNumberOf(const std::string& serial);

// The firmware versions of a simulated device: components 6 (controller) and 10 (DSP) must agree
// in their major version for the device to be compatible; component 11 carries the number of the
// unit's serial text.
std::vector<OCAModel::OcaVersion> firmwareVersions(std::uint32_t controllerMajor,
                                                   std::uint32_t dspMajor,
                                                   const std::string& serial);

}  // namespace SimulatedAmp
