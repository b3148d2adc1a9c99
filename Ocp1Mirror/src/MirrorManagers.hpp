/*
 * Keeps local copies of the values of a device's device, firmware and power managers. Reads names
 * the getters whose answers fill the fields at connection, the getters answer from those fields,
 * and the setters write through to the device. A getter must use the same method number as its
 * Reads entry and its setter, because a failed read is recorded and cleared under that number.
 */
#pragma once

#include "IOcaManagers.hpp"
#include "MirrorBase.hpp"

namespace Ocp1Mirror {

class MirrorDeviceManager : public MirrorRoot<OCAModel::IOcaDeviceManager> {
  public:
    using MirrorRoot::MirrorRoot;
    OCAModel::OcaStatus GetDeviceName(std::string& name) override {
        return Get({3, 4}, name_, name);
    }
    OCAModel::OcaStatus SetDeviceName(const std::string& name) override {
        // With nullopt, a name kept while the device is gone is stored but not pushed as a change.
        return Write({3, 5}, {3, 4}, name_, name, std::nullopt);
    }
    OCAModel::OcaStatus GetManagers(std::vector<OCAModel::OcaManagerDescriptor>& managers) override;
    OCAModel::OcaStatus GetModelDescription(OCAModel::OcaModelDescription& description) override;
    OCAModel::OcaStatus GetSerialNumber(std::string& serial) override {
        return Get({3, 3}, serial_, serial);
    }
    std::vector<Read> Reads() override;
    std::optional<OCAModel::OcaDynamicValue> Apply(OCAModel::OcaPropertyID property,
                                                   Ocp1::Reader& r) override;

  private:
    std::string name_;
    std::string serial_;
    std::vector<OCAModel::OcaManagerDescriptor> managers_;
    OCAModel::OcaModelDescription description_;
};

class MirrorFirmwareManager : public MirrorRoot<OCAModel::IOcaFirmwareManager> {
  public:
    using MirrorRoot::MirrorRoot;
    OCAModel::OcaStatus GetComponentVersions(std::vector<OCAModel::OcaVersion>& versions) override;
    std::vector<Read> Reads() override;

  private:
    std::vector<OCAModel::OcaVersion> versions_;
};

class MirrorPowerManager : public MirrorRoot<OCAModel::IOcaPowerManager> {
  public:
    using MirrorRoot::MirrorRoot;
    OCAModel::OcaStatus GetState(std::uint8_t& state) override {
        return Get({3, 1}, state_, state);
    }
    OCAModel::OcaStatus SetState(std::uint8_t state) override {
        // This overload takes the getter's number {3, 1} as the property's too, the number Apply
        // matches below.
        return Write({3, 2}, {3, 1}, state_, state);
    }
    std::vector<Read> Reads() override {
        auto reads = MirrorRoot::Reads();
        // Store also clears a failure recorded for {3, 1}, so GetState answers with the value from
        // then on.
        reads.push_back({{3, 1}, [this](Ocp1::Reader& r) { Store({3, 1}, state_, r.u8()); }});
        return reads;
    }
    std::optional<OCAModel::OcaDynamicValue> Apply(OCAModel::OcaPropertyID property,
                                                   Ocp1::Reader& r) override {
        if (property == OCAModel::OcaPropertyID{3, 1}) return Take({3, 1}, state_, r);
        return MirrorRoot::Apply(property, r);
    }

  private:
    // Until a value arrives, GetState answers 0 with an OK status, unless the read has failed.
    std::uint8_t state_ = 0;
};

}  // namespace Ocp1Mirror
