#include "VoskExtension.hpp"

#include <algorithm>

#include "AmplifierInstance.hpp"
#include "DeviceBlock.hpp"
#include "GenericInstance.hpp"
#include "Logger.hpp"
#include "ModelTable.hpp"
#include "NetworkDevices.hpp"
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

namespace {

// The device type of a device whose model the model table does not know: its model name, set
// apart from the amplifier models.
std::string genericTypeOf(const std::string& model) {
    return "AES70: " + (model.empty() ? std::string("unnamed model") : model);
}

}  // namespace

// A device found on the network over OCP.1 and what it was reported as.
struct VoskExtension::Remote {
    std::string model;
    std::shared_ptr<OCAModel::IOcaDevice> device;
    std::function<bool()> connected;
    std::shared_ptr<Common::IDeviceInstanceHandle> handle;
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
    // Devices found or lost on the network are handled on the extension's thread.
    networkDevices_ = std::make_unique<NetworkDevices>(
        [this](const NetworkDevices::Found& found) {
            std::weak_ptr<Ocp1Mirror::RemoteDevice> weak = found.device;
            scheduler_->Post([this, found, weak] {
                RemoteFound(found.identifier, found.model, found.device, [weak] {
                    const auto device = weak.lock();
                    return device && device->Connected();
                });
            });
        },
        [this](const std::string& identifier, const std::string& why) {
            ZLOG(Logger::LogLevel::Info) << "vosk: AES70 device " << identifier << " lost: " << why;
            scheduler_->Post([this, identifier] { RemoteLost(identifier); });
        });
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
        if (ocp1_) document["ocp1"] = ocp1_->given;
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
        ocp1_ = parsed.ocp1;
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
    ConfigureNetworkMode();
    DiscoverWhenConnected();
}

Common::Bytes VoskExtension::captureState() {
    nlohmann::json state = nlohmann::json::object();
    std::lock_guard lock(mutex_);
    if (network_) state["network"] = *network_;
    if (ocp1_) state["ocp1"] = ocp1_->given;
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
        if (parsed.ocp1) ocp1_ = parsed.ocp1;
        if (parsed.devices) {
            fleet_ = makeFleet(*networkUnits_, *parsed.devices);
            explicitFleet_ = true;
            explicitSimulation_ = true;
            networkUnits_->Keep(fleet_);
        }
    }
    ConfigureNetworkMode();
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
        if (block.generic) {
            GenericInstance(block.type).Recall(bytes);
        } else {
            const ModelInfo* model = findModel(block.type);
            if (!model) {
                throw Common::ExtensionException("Unknown device model '" + block.type + "'.");
            }
            if (!block.legacy) AmplifierInstance::Create(*model, scheduler_, knobs_)->Recall(bytes);
        }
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
        if (blocks[i].generic) {
            RegisterGenericType(host, blocks[i].type);
            const auto handle = host.ReportDevice(blocks[i].type, blocks[i].identifier);
            const auto locked = handle->Lock();
            const auto instance = std::dynamic_pointer_cast<GenericInstance>(locked->GetInstance());
            if (!instance) {
                throw Common::ExtensionException("Device '" + blocks[i].identifier +
                                                 "' has an instance of another extension.");
            }
            instance->Recall(deviceSettings[i]);
            continue;
        }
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
        // discovery binds (or compares) the unit; a device on the network gives it when found.
        if (const auto unit = FindDevice(blocks[i].identifier)) instance->TakeIdentity(*unit);
        {
            std::lock_guard lock(mutex_);
            recalled_[blocks[i].identifier] = instance;
        }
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
    // No device is looked for or followed on the network any more.
    networkDevices_->Configure(std::nullopt);
    scheduler_->Stop();
    reported_.clear();
    remotes_.clear();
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
    discovering_ = true;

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
    ReportRemoteDevices();
}

void VoskExtension::RegisterGenericType(Common::IDeviceComponentHost& host,
                                        const std::string& type) {
    {
        std::lock_guard lock(mutex_);
        if (std::find(registeredTypes_.begin(), registeredTypes_.end(), type) !=
            registeredTypes_.end()) {
            return;
        }
        registeredTypes_.push_back(type);
    }
    host.RegisterFactory(std::make_shared<GenericInstanceFactory>(type));
}

void VoskExtension::ConfigureNetworkMode() {
    std::optional<Ocp1Settings> settings;
    {
        std::lock_guard lock(mutex_);
        if (shutDown_) return;
        // The network word "offline" turns every discovery off, on the network too.
        if (!(network_ && *network_ == kOfflineNetwork)) settings = ocp1_;
    }
    networkDevices_->Configure(settings);
}

void VoskExtension::RemoteFound(const std::string& identifier, const std::string& model,
                                std::shared_ptr<OCAModel::IOcaDevice> device,
                                std::function<bool()> connected) {
    auto& entry = remotes_[identifier];
    if (!entry) entry = std::make_shared<Remote>();
    entry->model = model;
    entry->device = std::move(device);
    entry->connected = std::move(connected);
    entry->visible = false;
    // Like the units of the simulated network, a device found while a project's devices are
    // being recalled is reported once the recall has ended, and then compared with them.
    if (discovering_) ReportRemoteDevices();
}

void VoskExtension::RemoteLost(const std::string& identifier) {
    Common::IDeviceComponentHost* host = nullptr;
    {
        std::lock_guard lock(mutex_);
        host = host_;
    }
    const auto found = remotes_.find(identifier);
    if (found == remotes_.end() || !found->second->visible) return;
    found->second->visible = false;
    // Its instance reports itself offline once the device layer updates it.
    if (host) host->InvalidateDevice(found->second->handle);
}

// Each device found on the network and not reported yet becomes a device of its model, whose
// instance drives it; a device that comes back is bound anew and compared like any unit that
// comes back.
void VoskExtension::ReportRemoteDevices() {
    Common::IDeviceComponentHost* host = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (shutDown_ || !host_) return;
        host = host_;
    }
    for (const auto& [identifier, entry] : remotes_) {
        if (entry->visible || !entry->connected()) continue;
        try {
            // A model the model table does not know is served with the tree it reports.
            const bool known = findModel(entry->model) != nullptr;
            const std::string type = known ? entry->model : genericTypeOf(entry->model);
            if (!known) RegisterGenericType(*host, type);
            entry->handle = host->ReportDevice(type, identifier);
            {
                const auto locked = entry->handle->Lock();
                const auto instance = locked->GetInstance();
                if (const auto amplifier = std::dynamic_pointer_cast<AmplifierInstance>(instance)) {
                    // The project's instance of the device, when another, is the device's too:
                    // its serial number is the identifier it is found by.
                    std::shared_ptr<AmplifierInstance> project;
                    {
                        std::lock_guard lock(mutex_);
                        if (const auto recalled = recalled_.find(identifier);
                            recalled != recalled_.end()) {
                            project = recalled->second.lock();
                        }
                    }
                    if (project && project != amplifier) project->TakeSerial(identifier);
                    amplifier->BindRemote(entry->device, identifier, entry->connected);
                    if (const auto mirrored =
                            std::dynamic_pointer_cast<Ocp1Mirror::RemoteDevice>(entry->device)) {
                        mirrored->DeliverTo(amplifier->SubscriptionManager());
                    }
                } else if (const auto generic =
                               std::dynamic_pointer_cast<GenericInstance>(instance)) {
                    generic->BindRemote(entry->device, identifier, entry->connected);
                }
            }
            entry->visible = true;
            host->InvalidateDevice(entry->handle);
        } catch (const std::exception& e) {
            ZLOG(Logger::LogLevel::Error)
                << "Discovery of '" << identifier << "' failed: " << e.what();
        }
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
