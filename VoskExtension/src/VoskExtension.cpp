#include "VoskExtension.hpp"

#include <algorithm>

#include "AmplifierInstance.hpp"
#include "DeviceBlock.hpp"
#include "Logger.hpp"
#include "ModelTable.hpp"
#include "NetworkInterfaces.hpp"
#include "SimulatedNetwork.hpp"
#include "VoskInstanceFactory.hpp"
#include "device/IDeviceComponentHost.hpp"

namespace VoskExtension {

using SimulatedAmp::AmplifierInstance;
using SimulatedAmp::findModel;
using SimulatedAmp::ModelInfo;
using SimulatedAmp::models;

namespace {

// The fleet of the descriptions: the network's units described so, each taking the described
// state. A unit the network already has keeps its settings and its place in discovery.
std::vector<std::shared_ptr<SimulatedDevice>> makeFleet(
    SimulatedNetwork& network, const std::vector<SimulatedDevice::Description>& descriptions) {
    std::vector<std::shared_ptr<SimulatedDevice>> fleet;
    for (const auto& d : descriptions) {
        auto unit = network.Unit(d);
        unit->SetOnline(d.online);
        unit->SetFailJobs(d.failJobs);
        fleet.push_back(std::move(unit));
    }
    return fleet;
}

}  // namespace

// A device discovery has reported, with the handle of the instance that drives its hardware.
struct VoskExtension::Reported {
    std::shared_ptr<Common::IDeviceInstanceHandle> handle;
    std::weak_ptr<AmplifierInstance> instance;
    std::shared_ptr<SimulatedDevice> hardware;
    bool visible = false;
};

std::shared_ptr<Common::IExtension> VoskExtension::Instance() {
    return std::make_shared<VoskExtension>(SimulatedNetwork::Shared());
}

VoskExtension::VoskExtension() : VoskExtension(std::make_shared<SimulatedNetwork>()) {}

VoskExtension::VoskExtension(std::shared_ptr<SimulatedNetwork> network)
    : scheduler_(std::make_shared<Scheduler>()),
      knobs_(std::make_shared<SimulationKnobs>()),
      networkUnits_(std::move(network)),
      fleet_(makeFleet(*networkUnits_, defaultFleet())) {
    ScheduleDrift();
}

VoskExtension::~VoskExtension() {
    shutdown();
}

Common::Bytes VoskExtension::store() {
    nlohmann::json document;
    std::string network;
    {
        std::lock_guard lock(mutex_);
        document = kept_;
        if (network_) {
            document["network"] = *network_;
            network = *network_;
        }
        if (explicitSimulation_) {
            std::vector<SimulatedDevice::Description> devices;
            for (const auto& device : fleet_) devices.push_back(device->Describe());
            nlohmann::json simulation = simulationJson(devices);
            simulation["job_step_ms"] = knobs_->JobStep().count();
            simulation["soft_reset_ms"] = knobs_->SoftResetTime().count();
            simulation["drift_ms"] = knobs_->DriftInterval().count();
            document["simulation"] = std::move(simulation);
        }
    }
    nlohmann::json interfaces = nlohmann::json::array();
    for (const auto& entry : networkInterfaces()) {
        interfaces.push_back({{"address", entry.address}, {"description", entry.description}});
    }
    document["selected_network"] = {{"network", network},
                                    {"network_interfaces", std::move(interfaces)}};
    return Common::bytesFromText(document.dump());
}

void VoskExtension::recall(const Common::Bytes& settings) {
    const ExtensionSettings parsed = parseSettings(settings);
    {
        std::lock_guard lock(mutex_);
        kept_ = parsed.kept;
        network_ = parsed.network;
        explicitSimulation_ = parsed.simulation;
        if (parsed.devices) {
            fleet_ = makeFleet(*networkUnits_, *parsed.devices);
            explicitFleet_ = true;
            networkUnits_->Keep(fleet_);
        } else if (explicitFleet_) {
            fleet_ = makeFleet(*networkUnits_, defaultFleet());
            explicitFleet_ = false;
            networkUnits_->Keep(fleet_);
        }
    }
    if (parsed.jobStep) knobs_->SetJobStep(*parsed.jobStep);
    if (parsed.softResetTime) knobs_->SetSoftResetTime(*parsed.softResetTime);
    if (parsed.driftInterval) knobs_->SetDriftInterval(*parsed.driftInterval);
    DiscoverWhenConnected();
}

Common::Bytes VoskExtension::captureState() {
    nlohmann::json state = nlohmann::json::object();
    std::lock_guard lock(mutex_);
    if (network_) state["network"] = *network_;
    if (explicitFleet_) {
        std::vector<SimulatedDevice::Description> devices;
        for (const auto& device : fleet_) devices.push_back(device->Describe());
        state["simulation"] = simulationJson(devices);
    }
    return Common::bytesFromText(state.dump());
}

void VoskExtension::restoreState(const Common::Bytes& state) {
    const ExtensionSettings parsed = parseSettings(state);
    {
        std::lock_guard lock(mutex_);
        if (parsed.network) network_ = parsed.network;
        if (parsed.devices) {
            fleet_ = makeFleet(*networkUnits_, *parsed.devices);
            explicitFleet_ = true;
            explicitSimulation_ = true;
            networkUnits_->Keep(fleet_);
        }
    }
    DiscoverWhenConnected();
}

void VoskExtension::DiscoverWhenConnected() {
    // An extension that the device layer has not connected yet finds the network when it is
    // connected (recallDevices) or, in a project recall, when the recall ends (reset).
    {
        std::lock_guard lock(mutex_);
        if (!host_ || shutDown_) return;
    }
    scheduler_->Post([this] { Discover(); });
}

void VoskExtension::reset() {
    scheduler_->Post([this] { Discover(); });
}

void VoskExtension::recallDevices(Common::IDeviceComponentHost& host,
                                  const std::vector<Common::Bytes>& deviceSettings) {
    // Every block is read, and our own blocks tried on a scratch instance, before anything is
    // announced, so a bad block leaves the device layer untouched.
    std::vector<DeviceBlock> blocks;
    for (const auto& bytes : deviceSettings) {
        DeviceBlock block = readDeviceBlock(bytes);
        const ModelInfo* model = findModel(block.type);
        if (!model) {
            throw Common::ExtensionException("Unknown device model '" + block.type + "'.");
        }
        if (!block.legacy) AmplifierInstance::Create(*model, scheduler_, knobs_)->Recall(bytes);
        blocks.push_back(std::move(block));
    }

    std::vector<std::string> types;
    {
        std::lock_guard lock(mutex_);
        if (shutDown_) throw Common::ExtensionException("The vosk extension has been shut down.");
        host_ = &host;
        for (const auto& model : models()) types.push_back(model.name);
        registeredTypes_ = types;
    }
    for (const auto& model : models()) {
        host.RegisterFactory(std::make_shared<VoskInstanceFactory>(model, scheduler_, knobs_));
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto handle = host.ReportDevice(blocks[i].type, blocks[i].identifier);
        const auto locked = handle->Lock();
        const auto instance = std::dynamic_pointer_cast<AmplifierInstance>(locked->GetInstance());
        if (!instance) {
            throw Common::ExtensionException("Device '" + blocks[i].identifier +
                                             "' has an instance of another extension.");
        }
        if (blocks[i].legacy) {
            instance->ApplyLegacyFrame(blocks[i].identifier, blocks[i].frame);
        } else {
            instance->Recall(deviceSettings[i]);
        }
        // The project's device is a unit of the network: it has the unit's identity before
        // discovery binds (or compares) the unit.
        if (const auto unit = FindDevice(blocks[i].identifier)) instance->TakeIdentity(*unit);
    }
    ZLOG(Logger::LogLevel::Info) << "vosk recalled " << blocks.size() << " devices.";
    // With devices of a project, the network is searched once the recall has ended (reset):
    // units found then are compared with the project's devices instead of being taken over by
    // them, whenever they answer. Otherwise everything on the network is reported now.
    if (!blocks.empty()) return;
    scheduler_->Post([this] {
        reported_.clear();
        Discover();
    });
}

void VoskExtension::shutdown() {
    Common::IDeviceComponentHost* host = nullptr;
    std::vector<std::string> types;
    std::vector<std::shared_ptr<SimulatedDevice>> fleet;
    {
        std::lock_guard lock(mutex_);
        if (shutDown_) return;
        shutDown_ = true;
        host = std::exchange(host_, nullptr);
        types.swap(registeredTypes_);
        fleet = fleet_;
    }
    scheduler_->Stop();
    reported_.clear();
    // The devices can no longer be reached through this extension.
    for (const auto& device : fleet) device->SetReachable(false);
    if (host) {
        for (const auto& type : types) host->UnregisterFactory(type);
    }
}

bool VoskExtension::SetDeviceOnline(const std::string& identifier, bool online) {
    const auto device = FindDevice(identifier);
    if (!device) return false;
    device->SetOnline(online);
    scheduler_->Post([this] { Discover(); });
    return true;
}

bool VoskExtension::SetJobFailure(const std::string& identifier, bool fail) {
    const auto device = FindDevice(identifier);
    if (!device) return false;
    device->SetFailJobs(fail);
    return true;
}

std::shared_ptr<SimulatedDevice> VoskExtension::FindDevice(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    for (const auto& device : fleet_) {
        if (device->Identifier() == identifier) return device;
    }
    return nullptr;
}

void VoskExtension::Discover() {
    Common::IDeviceComponentHost* host = nullptr;
    std::vector<std::shared_ptr<SimulatedDevice>> fleet;
    bool offline = false;
    {
        std::lock_guard lock(mutex_);
        if (shutDown_ || !host_) return;
        host = host_;
        fleet = fleet_;
        offline = network_ && *network_ == kOfflineNetwork;
    }
    for (const auto& device : fleet) device->SetReachable(!offline);

    // Devices that left the fleet, or were replaced by a new description, are gone.
    std::map<std::string, std::shared_ptr<Reported>> previous;
    for (auto it = reported_.begin(); it != reported_.end();) {
        const auto& entry = it->second;
        const bool kept = std::any_of(fleet.begin(), fleet.end(), [&](const auto& device) {
            return device == entry->hardware;
        });
        if (kept) {
            ++it;
            continue;
        }
        entry->hardware->SetReachable(false);
        // A unit replaced by another of the same identity is not invalidated as gone yet: the
        // new unit is reported below and bound to the device's instance first, so that the
        // device layer cannot drop the device in between.
        const bool replaced = std::any_of(fleet.begin(), fleet.end(), [&](const auto& device) {
            return device->Identifier() == it->first && device->Present();
        });
        if (replaced) {
            previous[it->first] = entry;
        } else if (entry->visible) {
            host->InvalidateDevice(entry->handle);
        }
        it = reported_.erase(it);
    }

    for (const auto& device : fleet) {
        try {
            auto& entry = reported_[device->Identifier()];
            const bool visible = device->Present();
            if (visible && (!entry || !entry->visible)) {
                auto reported = std::make_shared<Reported>();
                reported->handle = host->ReportDevice(device->Model(), device->Identifier());
                reported->hardware = device;
                reported->visible = true;
                {
                    const auto locked = reported->handle->Lock();
                    auto instance =
                        std::dynamic_pointer_cast<AmplifierInstance>(locked->GetInstance());
                    if (instance) {
                        instance->BindHardware(device);
                        reported->instance = instance;
                    }
                }
                entry = reported;
                host->InvalidateDevice(entry->handle);
                // The instance that drove the replaced unit, when it is another one (a managed
                // device takes the new unit as an incoming instance), learns that it is gone.
                if (const auto old = previous.find(device->Identifier()); old != previous.end()) {
                    if (old->second->visible &&
                        old->second->instance.lock() != reported->instance.lock()) {
                        host->InvalidateDevice(old->second->handle);
                    }
                    previous.erase(old);
                }
            } else if (!visible && entry && entry->visible) {
                entry->visible = false;
                host->InvalidateDevice(entry->handle);
            }
            if (!entry) reported_.erase(device->Identifier());
        } catch (const std::exception& e) {
            reported_.erase(device->Identifier());
            ZLOG(Logger::LogLevel::Error)
                << "Discovery of '" << device->Identifier() << "' failed: " << e.what();
        }
    }
    for (const auto& [identifier, entry] : previous) {
        if (entry->visible) host->InvalidateDevice(entry->handle);
    }
}

// The interval is read again when a step is due: a drift stopped meanwhile (zero) cancels the
// step that was already scheduled, so that no reading changes after "drift_ms":0 is recalled.
void VoskExtension::ScheduleDrift() {
    auto interval = knobs_->DriftInterval();
    if (interval.count() == 0) interval = std::chrono::seconds(1);
    scheduler_->PostAfter(interval, [this] {
        if (knobs_->DriftInterval().count() != 0) Drift();
        ScheduleDrift();
    });
}

void VoskExtension::Drift() {
    for (const auto& [identifier, entry] : reported_) {
        if (auto instance = entry->instance.lock()) instance->Drift();
    }
}

}  // namespace VoskExtension
