#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ExtensionSettings.hpp"
#include "IOcaDevice.hpp"
#include "Scheduler.hpp"
#include "SimulatedDevice.hpp"
#include "SimulationKnobs.hpp"
#include "device/IDeviceComponentHost.hpp"
#include "system/IExtension.hpp"

namespace SimulatedAmp {
class AmplifierInstance;
}

namespace VoskExtension {

using SimulatedAmp::Scheduler;
using SimulatedAmp::SimulatedDevice;
using SimulatedAmp::SimulationKnobs;

class NetworkDevices;
class SimulatedNetwork;

// The device extension "vosk". It simulates a fleet of amplifiers on the selected network and
// presents them to the device layer as a real extension presents hardware: discovery, instances
// with their OCA object trees, property-changed events and measurement jobs, all driven by the
// extension's own thread.
class VoskExtension : public Common::IExtension {
  public:
    static constexpr const char* kName = "vosk";

    // The entry point the service calls once per load.
    static std::shared_ptr<Common::IExtension> Instance();

    // An extension with a network of its own.
    VoskExtension();
    // An extension on `network`, whose units may outlive it.
    explicit VoskExtension(std::shared_ptr<SimulatedNetwork> network);
    ~VoskExtension() override;
    VoskExtension(const VoskExtension&) = delete;
    VoskExtension& operator=(const VoskExtension&) = delete;

    std::string name() override { return kName; }
    Common::Bytes store() override;
    void recall(const Common::Bytes& settings) override;
    // The environment of this host (selected network and simulated fleet), which a project
    // recall must not take away.
    Common::Bytes captureState() override;
    void restoreState(const Common::Bytes& state) override;
    void reset() override;
    void recallDevices(Common::IDeviceComponentHost& host,
                       const std::vector<Common::Bytes>& deviceSettings) override;
    void shutdown() override;

    // Simulation knobs: a device leaving or joining the network, jobs that fail, timing.
    // Return false for an unknown identifier.
    bool SetDeviceOnline(const std::string& identifier, bool online);
    bool SetJobFailure(const std::string& identifier, bool fail);
    SimulationKnobs& Knobs() { return *knobs_; }
    // Waits until the work queued so far on the extension's thread (discovery passes, event
    // deliveries) is done.
    void Flush() { scheduler_->Flush(); }

  private:
    struct Reported;
    struct Remote;

    void Apply(const ExtensionSettings& settings);
    std::shared_ptr<SimulatedDevice> FindDevice(const std::string& identifier);
    // On the extension's thread only.
    void Discover();
    void DiscoverWhenConnected();
    void ScheduleDrift();
    void Drift();
    // Network mode, on the extension's thread.
    void ConfigureNetworkMode();
    void ReportRemoteDevices();
    void RemoteFound(const std::string& identifier, const std::string& model,
                     std::shared_ptr<OCAModel::IOcaDevice> device, std::function<bool()> connected);
    void RemoteLost(const std::string& identifier);
    // Registers the factory of a device type outside the model table, once.
    void RegisterGenericType(Common::IDeviceComponentHost& host, const std::string& type);

    std::shared_ptr<Scheduler> scheduler_;
    std::shared_ptr<SimulationKnobs> knobs_;
    std::shared_ptr<SimulatedNetwork> networkUnits_;

    std::mutex mutex_;
    nlohmann::json kept_ = nlohmann::json::object();
    std::optional<std::string> network_;
    bool explicitFleet_ = false;
    bool explicitSimulation_ = false;
    std::vector<std::shared_ptr<SimulatedDevice>> fleet_;
    std::optional<Ocp1Settings> ocp1_;
    Common::IDeviceComponentHost* host_ = nullptr;
    std::vector<std::string> registeredTypes_;
    bool shutDown_ = false;

    // Touched on the extension's thread only.
    std::map<std::string, std::shared_ptr<Reported>> reported_;
    std::map<std::string, std::shared_ptr<Remote>> remotes_;
    // Set by the first discovery: devices found on the network before it wait for it.
    bool discovering_ = false;
    // The instances of the recalled project's devices, by identifier; guarded by the mutex.
    std::map<std::string, std::weak_ptr<SimulatedAmp::AmplifierInstance>> recalled_;
    // Declared last: its threads end first, before anything they call into.
    std::unique_ptr<NetworkDevices> networkDevices_;
};

}  // namespace VoskExtension
