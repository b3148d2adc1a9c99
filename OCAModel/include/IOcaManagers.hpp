#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IOcaAgents.hpp"
#include "IOcaRoot.hpp"
#include "OcaTypes.hpp"

namespace OCAModel {

// An object that manages one aspect of the whole device.
class IOcaManager : public IOcaRoot {
  public:
    using IOcaRoot::IOcaRoot;
};

class IOcaDeviceManager : public IOcaManager {
  public:
    using IOcaManager::IOcaManager;

    virtual OcaStatus GetDeviceName(std::string& name) = 0;
    // The managers the device has.
    virtual OcaStatus GetManagers(std::vector<OcaManagerDescriptor>& managers) = 0;
    virtual OcaStatus GetModelDescription(OcaModelDescription& description) = 0;
    virtual OcaStatus GetSerialNumber(std::string& serialNumber) = 0;
    virtual OcaStatus SetDeviceName(const std::string& name) = 0;
};

class IOcaFirmwareManager : public IOcaManager {
  public:
    using IOcaManager::IOcaManager;

    // One version per firmware component.
    virtual OcaStatus GetComponentVersions(std::vector<OcaVersion>& versions) = 0;
};

class IOcaPowerManager : public IOcaManager {
  public:
    using IOcaManager::IOcaManager;

    virtual OcaStatus GetState(std::uint8_t& state) = 0;
    virtual OcaStatus SetState(std::uint8_t state) = 0;
};

// Delivers a device's events to the handlers subscribed for them. A subscription covers one event
// of one emitting object; the manager only remembers the handler, so the subscriber keeps it alive.
class IOcaSubscriptionManager : public IOcaManager {
  public:
    using IOcaManager::IOcaManager;

    // From now on, calls `subscriber`'s OnEvent with `context` for each occurrence of `event`.
    virtual OcaStatus AddSubscription(const OcaEvent& event,
                                      std::weak_ptr<IOcaEventHandler> subscriber,
                                      const OcaBlob& context) = 0;
    virtual OcaStatus RemoveSubscription(const OcaEvent& event,
                                         std::weak_ptr<IOcaEventHandler> subscriber) = 0;
};

}  // namespace OCAModel
