/*
 * Presents one device instance as a frame: named bindings to its control objects, a list of
 * channels, and stored keys kept beside them. create() builds bindings, channels and subscriptions
 * in that order under the device lock, and instanceActivated() repeats this for a new instance.
 * Reads collect JSON from the bindings, update() writes through them, and device events return
 * through the event proxy as change events for the listener. The frame lock covers this work,
 * while stateMutex_ covers the instance, the channel list and the dirty notifier, so that these
 * can be read without the frame lock.
 */
#include "objects/BRALFrame.hpp"

#include "BRALEvent.hpp"
#include "IOcaBlock.hpp"
#include "Logger.hpp"
#include "device/DeviceInstanceEvent.hpp"
#include "device/IDeviceInstance.hpp"
#include "device/IDeviceManager.hpp"
#include "model/FirmwareVersions.hpp"
#include "objects/BRALChannel.hpp"
#include "objects/BRALDeviceModelMap.hpp"
#include "objects/BremOcaProperty.hpp"
#include "objects/DeviceEventGuard.hpp"
#include "objects/FrameLock.hpp"
#include "objects/OcaTree.hpp"

namespace BRAL {

namespace {

using Common::FirmwareComponent;
using DeviceLayer::DeviceState;

const OCAModel::OcaObjectIdentification kDeviceManagerId(Common::kDeviceManagerONo, {{1, 3, 1}, 1});
const OCAModel::OcaObjectIdentification kPowerManagerId(Common::kPowerManagerONo, {{1, 3, 5}, 1});

// AES70 property change types: an item was added to, or deleted from, a list.
constexpr std::uint32_t kItemAdded = 4;
constexpr std::uint32_t kItemDeleted = 6;

// A lookup that throws becomes an empty reference, so an object the device lacks gives a binding
// without an object instead of ending the whole build.
std::weak_ptr<OCAModel::IOcaRoot> objectOf(Common::IDeviceInstance& instance,
                                           const OCAModel::OcaObjectIdentification& id) {
    try {
        return instance.GetObject(id);
    } catch (const std::exception&) {
        return {};
    }
}

// Ranking of a monitoring status: nothing, something unknown, OK, Warning, Fault.
int monitoringRank(const nlohmann::json& status) {
    // The integers 0, 1 and 2 rank 2, 3 and 4. An unexpected value such as 7, or a text, ranks 1:
    // it replaces null but gives way to a known status.
    if (status.is_null()) return 0;
    if (status.is_number_integer()) {
        const auto value = status.get<long long>();
        if (value == 0) return 2;
        if (value == 1) return 3;
        if (value == 2) return 4;
    }
    return 1;
}

// Pairs the members of a channel's monitoring with the frame members they are gathered into. The
// reason follows the status, so both come from the same channel.
struct MonitoringGroup {
    const char* channelStatus;
    const char* frameStatus;
    const char* channelReason;
    const char* frameReason;
};
constexpr MonitoringGroup kMonitoringGroups[] = {
    {"mon_amp_status", "mon_chs_amp_status", "mon_amp_reason", "mon_chs_amp_reason"},
    {"mon_load_status", "mon_chs_load_status", "mon_load_reason", "mon_chs_load_reason"},
    {"mon_signal_status", "mon_chs_signal_status", "mon_signal_reason", "mon_chs_signal_reason"},
};

// Gives null for a missing member and for a value that is no object, so callers need no check of
// their own.
nlohmann::json memberOf(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nlohmann::json() : *found;
}

// A channel block's number: the digits after "Dev.Channels.", or nothing.
std::optional<unsigned long long> channelNumber(const std::string& role) {
    static const std::string prefix = "Dev.Channels.";
    // The size check demands at least one character after the prefix. "Dev.Channels.12" gives 12;
    // "Dev.Channels.PowerPool" and "Dev.Channels.0.Bridged" hold characters that are not digits
    // and give nothing, as does a number too large for stoull.
    if (role.size() <= prefix.size() || role.compare(0, prefix.size(), prefix) != 0) return {};
    const auto digits = role.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) return {};
    try {
        return std::stoull(digits);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

// update() and recallJSON() take only these keys into storedJSON_, and toJSON() writes them last.
// "flexi_mains_voltage" is also the name of a static binding, so a stored value replaces the
// binding's in the description.
const std::vector<std::string>& BRALFrame::storedKeys() {
    static const std::vector<std::string> keys{"ptg2_support",
                                               "ptg2_sequential_support",
                                               "min_req_dico_version",
                                               "module_class",
                                               "frame_excluded",
                                               "frame_enabled",
                                               "amp_max_out_current",
                                               "amp_max_out_voltage",
                                               "tags",
                                               "room",
                                               "rack",
                                               "position",
                                               "__origin__",
                                               "flexi_mains_voltage"};
    return keys;
}

BRALFrame::BRALFrame(const BRALDeviceContext& context, std::string id,
                     const std::shared_ptr<Common::IDevice>& device,
                     const Common::DeviceInstanceEntry& instance,
                     std::weak_ptr<IBRALIDGenerator> idGenerator)
    : BRALDeviceObject(Kind::Frame, std::move(id), device, std::make_shared<FrameChanges>()),
      context_(context),
      deviceId_(device->GetUUID()),
      deviceType_(device->GetTypeID()),
      idGenerator_(std::move(idGenerator)),
      instanceId_(instance.instanceId),
      instance_(instance.instance) {}

std::shared_ptr<BRALFrame> BRALFrame::create(const BRALDeviceContext& context,
                                             std::weak_ptr<IBRALIDGenerator> idGenerator,
                                             const std::shared_ptr<Common::IDevice>& device,
                                             const Common::DeviceInstanceEntry& instance) {
    auto generator = idGenerator.lock();
    if (!generator) {
        throw BRALObjectException("Invalid id generator while attempting to create frame.");
    }
    // Held for the whole construction, so no device event works on a half-built frame. The methods
    // called below take the frame lock again on the same thread, so the device's mutex has to be
    // recursive.
    std::lock_guard lock(*device->GetLock());
    auto frame = std::make_shared<BRALFrame>(context, generator->frameId(device->GetUUID()), device,
                                             instance, idGenerator);
    generator.reset();
    // The proxy, the bindings and the channels use shared_from_this(), which works only once a
    // shared pointer owns the frame; the constructor therefore cannot build them. BuildChannels()
    // adds the "channels" binding, so it comes after BuildBindings(), which clears the list, and
    // before WatchAll(), which subscribes to what the list holds.
    frame->NewEventProxy();
    try {
        frame->BuildBindings();
        frame->BuildChannels(false);
        frame->WatchAll();
        // recallJSON() replaces the whole stored block, and this mark with it.
        frame->storedJSON_["__origin__"] = "discovery";
        // The starting value that refreshBridged() compares with; without it the first comparison
        // would not be with the device's real state.
        frame->bridged_ = frame->ComputeBridged();
    } catch (const BremOcaPropertyException& e) {
        frame->RaisePropertyFailure(e);
    }
    return frame;
}

// ---- Listener and watching ----

void BRALFrame::setEventListener(std::weak_ptr<Common::IEventHandler> listener) {
    auto lock = Lock();
    SetListener(listener);
    for (const auto& channel : channels()) channel->setEventListener(listener);
}

void BRALFrame::subscribe(const std::string& name) {
    Watch(name);
}

void BRALFrame::unsubscribe(const std::string& name) {
    Unwatch(name);
}

// ---- Instance, managers, features ----

std::weak_ptr<Common::IDeviceInstance> BRALFrame::instance() const {
    // Takes stateMutex_ alone, so it can be called with or without the frame lock. The reference
    // is weak: callers must lock it and expect null after the instance has gone.
    std::lock_guard lock(stateMutex_);
    return instance_;
}

boost::uuids::uuid BRALFrame::instanceId() const {
    std::lock_guard lock(stateMutex_);
    return instanceId_;
}

std::vector<std::shared_ptr<IBRALChannel>> BRALFrame::channels() const {
    std::lock_guard lock(stateMutex_);
    return channels_;
}

std::shared_ptr<Common::IDeviceInstance> BRALFrame::LockedInstance(const char* goneMessage) const {
    auto locked = instance().lock();
    if (!locked) throw BRALFrameException(id_, goneMessage);
    return locked;
}

std::shared_ptr<OCAModel::IOcaDeviceManager> BRALFrame::DeviceManager() const {
    auto bound = LockedInstance("Invalid frame while reading device manager.");
    auto manager = std::dynamic_pointer_cast<OCAModel::IOcaDeviceManager>(
        objectOf(*bound, kDeviceManagerId).lock());
    if (!manager) {
        throw BRALFrameException(id_,
                                 "Invalid device manager while attempting to read device manager.");
    }
    return manager;
}

std::shared_ptr<OCAModel::IOcaFirmwareManager> BRALFrame::FirmwareManager(
    Common::IDevice& device) const {
    // The first incoming instance is preferred, and the bound instance serves only when there is
    // none. An incoming instance without a firmware manager raises the exception below; the bound
    // one is not tried then.
    std::shared_ptr<Common::IDeviceInstance> source;
    const auto incoming = device.GetInstances(Common::InstanceClassification::Incoming);
    if (!incoming.empty()) source = incoming.front().instance;
    if (!source) source = instance().lock();
    std::shared_ptr<OCAModel::IOcaFirmwareManager> manager;
    if (source) manager = firmwareManagerOf(*source);
    if (!manager) throw BRALFrameException(id_, "Invalid frame while reading firmware manager.");
    return manager;
}

bool BRALFrame::Supports(const std::string& roleSuffix, const char* goneMessage) {
    // The answer depends on whether the bound instance has an object with that role, so it can
    // change when another instance is activated. A vanished instance raises `goneMessage` instead
    // of counting as "not supported".
    auto lock = Lock();
    auto bound = LockedInstance(goneMessage);
    return findByRoleSuffix(*bound, roleSuffix) != nullptr;
}

bool BRALFrame::supportsFuseLimiter() {
    return Supports("Dev.PSU.FuseLim", "Invalid frame while reading channels.");
}

bool BRALFrame::supportsPowerPool() {
    return Supports("Dev.Channels.PowerPool.Mode",
                    "Invalid frame while attempting to read PowerPool support.");
}

bool BRALFrame::supportsBridge() {
    // Channel 0 stands for all channels here and in supportsToneGuard(): a device whose channel 0
    // lacks the role counts as not supporting the feature.
    return Supports("Dev.Channels.0.Bridged",
                    "Invalid frame while attempting to read bridge mode support.");
}

bool BRALFrame::supportsToneGuard() {
    return Supports("Dev.Channels.0.ToneGuard",
                    "Invalid frame while attempting to read tone guard mode support.");
}

// ---- Building ----

void BRALFrame::NewEventProxy() {
    // The proxy is bound to the instance id of this moment, so a new instance needs a new proxy.
    // Letting go of the old one runs its destructor, once nobody else holds it, and that ends the
    // subscriptions made for the previous instance.
    eventProxy_ = std::make_shared<BRALDeviceInstanceEventProxy>(
        context_, deviceId_, instanceId(),
        std::weak_ptr<IBRALDeviceEventHandler>(shared_from_this()));
}

void BRALFrame::BuildBindings() {
    // The list is filled from scratch, and its order is the order in which toJSON() reads and
    // update() writes. Clearing it also drops the "channels" binding, which only BuildChannels()
    // puts back.
    properties_.clear();
    auto bound = LockedInstance("Invalid frame while reading device manager.");
    const auto roles = RoleMap::build(*bound);
    // Weak, because the frame owns its bindings; a shared reference back would keep both alive for
    // ever.
    const std::weak_ptr<IBRALFrame> self = shared_from_this();
    const auto add = [this](std::shared_ptr<IBremOcaProperty> property) {
        properties_.push_back(std::move(property));
    };
    add(std::make_shared<BremOcaDeviceNameProperty>("name", objectOf(*bound, kDeviceManagerId),
                                                    self));
    add(std::make_shared<PowerStateProperty>("power_status", objectOf(*bound, kPowerManagerId)));
    add(std::make_shared<StaticTextProperty>("frame_type", "vosk"));
    add(std::make_shared<Uint8SensorProperty>("temperature_psm",
                                              roles->find("Dev.PSU.Status.TempLevel")));
    add(std::make_shared<Uint8SensorProperty>("temperature_slot",
                                              roles->find("Dev.Status.TempLevel")));
    add(std::make_shared<BremOcaStatusSensorProperty>("mon_frame_status",
                                                      roles->find("Dev.Status.Status")));
    add(std::make_shared<StringSensorProperty>("mon_frame_reason",
                                               roles->find("Dev.Status.StatusReason")));
    // Bindings of an optional feature are added only when the device has it, so their names are
    // missing from the JSON otherwise and update() ignores them.
    if (supportsFuseLimiter()) {
        add(std::make_shared<FloatActuatorProperty>("fuse_current_limit",
                                                    roles->find("Dev.PSU.FuseLim.NomCurrent")));
        add(std::make_shared<SwitchProperty>("fuse_type",
                                             roles->find("Dev.PSU.FuseLim.DesiredType")));
        add(std::make_shared<FloatSensorProperty>("fuse_actual_limit",
                                                  roles->find("Dev.PSU.FuseLim.ActualCurrent")));
    }
    const bool powerPool = supportsPowerPool();
    if (powerPool) {
        add(std::make_shared<SwitchProperty>("flexi_mode",
                                             roles->find("Dev.Channels.PowerPool.Mode")));
    }
    // This one is present on every frame, as "1" or "0", so a reader can tell a device without the
    // power pool from a missing value.
    add(std::make_shared<StaticTextProperty>("flexi_enabled", powerPool ? "1" : "0"));
    if (powerPool) add(std::make_shared<StaticTextProperty>("flexi_mains_voltage", "230"));
    add(std::make_shared<BooleanActuatorProperty>("selected", roles->find("Dev.Selected")));
    // Kept out of properties_, so that toJSON() does not show it and update() cannot trigger a
    // reset. WatchAll() and propertyChanged() treat it separately.
    softResetProperty_ =
        std::make_shared<BooleanActuatorProperty>("soft_reset", roles->find("Dev.Reset.Soft"));
}

// Rebuilds the whole channel list from the members of the device's "Dev.Channels" block. With
// `keep`, what the present channels store is carried over to the new channels whose block has the
// same object number; a block that was not there before starts without stored data. A device
// without that block, or one that fails to list its members, ends up with no channels.
void BRALFrame::BuildChannels(bool keep, std::shared_ptr<RoleMap> roles) {
    auto bound = instance().lock();
    auto generator = idGenerator_.lock();
    if (!bound || !generator) {
        throw BRALFrameException(
            id_, "Invalid frame and/or channel id generator while attempting to add channels.");
    }
    changes_->note();
    std::map<std::string, nlohmann::json> kept;
    if (keep) {
        for (const auto& channel : channels()) {
            kept[std::to_string(channel->blockObjectNumber())] = channel->storeJSON();
        }
    }
    {
        // From here until the new list is put in place, channels() returns an empty list.
        // stateMutex_ is held only for the two short changes of the list, not during the calls to
        // the device.
        std::lock_guard state(stateMutex_);
        channels_.clear();
    }

    auto channelsBlock =
        std::dynamic_pointer_cast<OCAModel::IOcaBlock>(findByRoleSuffix(*bound, "Dev.Channels"));
    std::vector<std::pair<unsigned long long, std::shared_ptr<OCAModel::IOcaBlock>>> blocks;
    if (channelsBlock) {
        std::vector<OCAModel::OcaObjectIdentification> members;
        if (channelsBlock->GetMembers(members) != OCAModel::OcaStatusOK) members.clear();
        for (const auto& member : members) {
            auto block =
                std::dynamic_pointer_cast<OCAModel::IOcaBlock>(objectOf(*bound, member).lock());
            std::string role;
            // Members that are no blocks, or whose role cannot be read or carries no channel
            // number, are left out without an error.
            if (!block || block->GetRole(role) != OCAModel::OcaStatusOK) continue;
            if (const auto number = channelNumber(role)) blocks.emplace_back(*number, block);
        }
        // Sorts by number and not by role text: 10, 2 and 1 become 1, 2, 10, where sorting the
        // text would put 10 before 2. Blocks with equal numbers stay in member order.
        std::stable_sort(blocks.begin(), blocks.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }

    // Built only when a channel needs it and the caller brought none, and then shared by all
    // channels of this build.
    if (!roles && !blocks.empty()) roles = RoleMap::build(*bound);
    const auto listener = Listener();
    std::vector<std::shared_ptr<IBRALChannel>> built;
    std::int32_t position = 0;
    for (const auto& [number, block] : blocks) {
        // The identifier follows the position in the sorted list, not the channel number: blocks
        // 0, 2 and 5 get the positions 0, 1 and 2.
        auto channel = BRALChannel::create(
            shared_from_this(), generator->channelId(deviceId_, position++), block, roles);
        channel->setEventListener(listener);
        if (keep) {
            const auto found = kept.find(std::to_string(block->GetObjectNumber()));
            if (found != kept.end()) channel->recallJSON(found->second);
        }
        built.push_back(std::move(channel));
    }
    {
        std::lock_guard state(stateMutex_);
        channels_ = std::move(built);
    }

    // The previous "channels" binding is removed first. With two of that name, FindProperty()
    // would return the older one, which refers to the former block.
    properties_.erase(std::remove_if(properties_.begin(), properties_.end(),
                                     [](const auto& p) { return p->propertyName() == "channels"; }),
                      properties_.end());
    properties_.push_back(std::make_shared<BremOcaChannelsBlockProperty>(
        "channels", std::weak_ptr<OCAModel::IOcaRoot>(channelsBlock),
        std::weak_ptr<IBRALFrame>(shared_from_this())));
}

void BRALFrame::WatchAll() {
    // Subscribes by name, so the list must be complete and its names distinct. A binding without
    // an object is skipped by the proxy.
    for (const auto& property : properties_) subscribe(property->propertyName());
    eventProxy_->subscribeDeviceEvents();
    // softReset() learns of its completion only through this watch; without it every reset would
    // run into the timeout.
    eventProxy_->watch(softResetProperty_);
}

bool BRALFrame::ComputeBridged() {
    // One bridged channel makes the frame bridged. A channel whose value is missing or no boolean
    // counts as not bridged.
    for (const auto& channel : channels()) {
        const auto bridged = memberOf(channel->bridgedJSON(), "bridged");
        if (bridged.is_boolean() && bridged.get<bool>()) return true;
    }
    return false;
}

// ---- State ----

bool BRALFrame::isSynced() {
    auto lock = Lock();
    // Every state but OutOfSync counts as synced, so an offline or virtual device does too.
    return context_.devices->GetDeviceState(deviceId_) != DeviceState::OutOfSync;
}

void BRALFrame::setDirty(bool dirty) {
    if (!dirty) {
        dirty_.store(false);
        return;
    }
    // Only the step from clean to dirty is announced. Further calls with true stay silent until
    // setDirty(false) clears the flag.
    if (dirty_.exchange(true)) return;
    std::function<void()> notifier;
    {
        // The notifier is copied and then called without stateMutex_, because it may call back
        // into instance() or channels(), which lock the same mutex.
        std::lock_guard state(stateMutex_);
        notifier = dirtyNotifier_;
    }
    if (notifier) {
        notifier();
    } else {
        Send(BRALEvent::projectDirty());
    }
}

void BRALFrame::setDirtyNotifier(std::function<void()> notifier) {
    std::lock_guard state(stateMutex_);
    dirtyNotifier_ = std::move(notifier);
}

void BRALFrame::refreshBridged() {
    auto lock = Lock();
    // Sends an event only when the result differs from the last known one: if a second channel is
    // bridged while the first still is, the frame stays true and nothing is sent.
    const bool bridged = ComputeBridged();
    if (bridged == bridged_) return;
    bridged_ = bridged;
    nlohmann::json object = nlohmann::json::object();
    object["id"] = id_;
    object["bridged"] = bridged;
    SendChange(object);
}

// ---- JSON ----

bool BRALFrame::IdentityJSON(nlohmann::json& out, bool withDicoVersion) {
    auto lock = Lock();
    // The state is read once, so that the serial number, "synced" and the network status describe
    // the same moment. A device the manager does not know gives false, which the callers turn into
    // a null description.
    DeviceState state;
    try {
        state = context_.devices->GetDeviceState(deviceId_);
    } catch (const DeviceLayer::IDeviceManager::DeviceNotFoundException&) {
        return false;
    }
    auto manager = DeviceManager();
    std::string serial;
    // A device that is not ready or virtual is not asked for its serial number; "device_id" is
    // then an empty text, as it is when the read fails.
    if (state != DeviceState::NotReady && state != DeviceState::Virtual) {
        if (manager->GetSerialNumber(serial) != OCAModel::OcaStatusOK) serial.clear();
    }
    out["device_id"] = serial;

    const auto versions = componentVersions(*FirmwareManager(*lock.device()));
    // "serial_number" comes from the firmware component list and is independent of "device_id"
    // above. A missing component gives an empty text, not "0".
    const auto serialComponent = componentMajor(versions, FirmwareComponent::SerialNumber);
    out["serial_number"] = serialComponent ? std::to_string(*serialComponent) : std::string();
    out["id"] = id_;
    out["synced"] = state != DeviceState::OutOfSync;

    OCAModel::OcaModelDescription description;
    if (manager->GetModelDescription(description) != OCAModel::OcaStatusOK) description = {};
    out["model"] = BRALDeviceModelMap::modelNumber(description.Name);
    out["model_name"] = description.Name;
    if (withDicoVersion) {
        out["dico_version"] = componentMajor(versions, FirmwareComponent::DataModel).value_or(0u);
    }

    // Virtual and Offline give "offline". Incompatible gives "error" when controller and DSP
    // firmware match each other and "incompatible" when they do not. The remaining states,
    // NotReady and OutOfSync among them, give "online".
    std::string network = "online";
    if (state == DeviceState::Virtual || state == DeviceState::Offline) {
        network = "offline";
    } else if (state == DeviceState::Incompatible) {
        network = controllerMatchesDsp(versions) ? "error" : "incompatible";
    }
    out["mon_network_status"] = network;
    return true;
}

nlohmann::json BRALFrame::toJSON() {
    auto lock = Lock();
    try {
        nlohmann::json result = nlohmann::json::object();
        if (!IdentityJSON(result, true)) return nullptr;
        // Also renews the value that refreshBridged() compares with, so a change already shown in
        // this description is not sent again by itself.
        bridged_ = ComputeBridged();
        result["bridged"] = bridged_;
        // Later writers win: bindings, then the monitoring summary, then the stored keys, which
        // replace a binding's value of the same name.
        for (const auto& property : properties_) property->toJSON(result);
        const auto monitoring = monitoringJSON();
        for (const auto& [key, value] : monitoring.items()) result[key] = value;
        CopyStoredKeys(storedJSON_, result, storedKeys());
        return result;
    } catch (const BremOcaPropertyException& e) {
        RaisePropertyFailure(e);
    }
}

void BRALFrame::appendJSONText(std::string& out) {
    auto lock = Lock();
    AppendKeptJSONText(out, listingText_, KeptKey(), [this] { return toJSON(); });
}

std::optional<TextKey> BRALFrame::KeptKey() const {
    // The text may be reused only while the change count, the device state and the instance's
    // value revision are what they were when it was made. The state belongs to the key because
    // IdentityJSON() derives "synced" and the network status from it. Without a count, an instance
    // or a known device there is no key, and the text is built anew each time.
    const auto changes = changes_->current();
    const auto bound = instance().lock();
    if (!changes || !bound) return std::nullopt;
    TextKey key;
    key.changes = *changes;
    try {
        key.state = static_cast<int>(context_.devices->GetDeviceState(deviceId_));
    } catch (const DeviceLayer::IDeviceManager::DeviceNotFoundException&) {
        return std::nullopt;
    }
    key.revision = bound->GetValueRevision();
    return key;
}

nlohmann::json BRALFrame::summaryJSON() {
    auto lock = Lock();
    try {
        nlohmann::json result = nlohmann::json::object();
        if (!IdentityJSON(result, false)) return nullptr;
        // The summary carries the identifier as "frame_id", so the "id" that IdentityJSON() wrote
        // is taken out.
        result.erase("id");
        result["frame_id"] = id_;
        if (auto name = FindProperty("name")) {
            const auto value = BindingJSON(*name);
            if (value.contains("name")) result["frame_name"] = value["name"];
        }
        return result;
    } catch (const BremOcaPropertyException& e) {
        RaisePropertyFailure(e);
    }
}

nlohmann::json BRALFrame::monitoringJSON() {
    auto lock = Lock();
    nlohmann::json aggregate = nlohmann::json::object();
    // All members start as null, so they are present even when the frame has no channels or none
    // of them reports a status.
    for (const auto& group : kMonitoringGroups) {
        aggregate[group.frameStatus] = nullptr;
        aggregate[group.frameReason] = nullptr;
    }
    for (const auto& channel : channels()) {
        const auto monitoring = channel->monitoringJSON();
        for (const auto& group : kMonitoringGroups) {
            const auto status = memberOf(monitoring, group.channelStatus);
            // The worst status wins, and on a tie the earlier channel keeps its place. With the
            // channel statuses 0, 2 and 2, the ranks are 2, 4 and 4: the frame shows 2 with the
            // reason of the second channel, because the third is not strictly higher.
            if (monitoringRank(status) > monitoringRank(aggregate[group.frameStatus])) {
                aggregate[group.frameStatus] = status;
                aggregate[group.frameReason] = memberOf(monitoring, group.channelReason);
            }
        }
    }
    return aggregate;
}

void BRALFrame::update(const nlohmann::json& json) {
    auto lock = Lock();
    changes_->note();
    if (!json.is_object()) return;
    try {
        // Walks the bindings and not the JSON, so unknown names are ignored and writes happen in
        // list order. A failing binding ends the loop: values written before it stay on the
        // device, and the stored keys below are not taken over.
        for (const auto& property : properties_) {
            const auto& name = property->propertyName();
            if (!json.contains(name)) continue;
            property->fromJSON(json);
            // Power state is switched without marking the project as changed; other bindings mark
            // it even when the value written equals the old one.
            if (name != "power_status") setDirty(true);
        }
    } catch (const BremOcaPropertyException& e) {
        RaisePropertyFailure(e);
    }
    CopyStoredKeys(json, storedJSON_, storedKeys(), [this] { setDirty(true); });
}

nlohmann::json BRALFrame::settingJSON(const std::string& name) {
    // The actuators' values, and the device name of the device manager.
    return SettingJSON(name, [](const OCAModel::IOcaRoot* object) {
        return dynamic_cast<const OCAModel::IOcaActuator*>(object) ||
               dynamic_cast<const OCAModel::IOcaDeviceManager*>(object);
    });
}

nlohmann::json BRALFrame::storeJSON() {
    auto lock = Lock();
    // Works on a copy, so the identifier and the channel data do not enter storedJSON_ itself.
    nlohmann::json stored = storedJSON_;
    // The identifier goes with the data, so that a recalled project numbers the frame as before.
    stored["id"] = id_;
    nlohmann::json channelData = nlohmann::json::object();
    for (const auto& channel : channels()) {
        auto block = channel->block().lock();
        std::string role;
        if (!block || block->GetRole(role) != OCAModel::OcaStatusOK) continue;
        // Keyed by the block's role, which recallJSON() looks up again. A channel whose block is
        // gone or whose role cannot be read is left out.
        channelData[role] = channel->storeJSON();
    }
    stored["channels"] = std::move(channelData);
    return stored;
}

void BRALFrame::recallJSON(const nlohmann::json& json) {
    auto lock = Lock();
    changes_->note();
    // The stored data is replaced, not merged: keys missing from `json` are gone afterwards, and a
    // value that is no object leaves the block empty. Unlike update(), this neither writes to the
    // bindings nor marks the project as changed.
    storedJSON_ = nlohmann::json::object();
    if (!json.is_object()) return;
    CopyStoredKeys(json, storedJSON_, storedKeys());
    const auto channelData = json.find("channels");
    if (channelData == json.end()) return;
    if (channelData->is_array()) {
        // An imported project lists its channels in order: the k-th entry belongs to the k-th
        // channel by channel number, as the identifiers reserved for them do.
        const auto ordered = channels();
        // Stops at the shorter of the two lists. With four channels and two entries, the first two
        // channels are recalled and the others stay as they are; surplus entries are ignored.
        for (std::size_t k = 0; k < ordered.size() && k < channelData->size(); ++k) {
            ordered[k]->recallJSON((*channelData)[k]);
        }
        return;
    }
    if (!channelData->is_object()) return;
    for (const auto& channel : channels()) {
        auto block = channel->block().lock();
        std::string role;
        if (!block || block->GetRole(role) != OCAModel::OcaStatusOK) continue;
        const auto found = channelData->find(role);
        if (found != channelData->end()) channel->recallJSON(*found);
    }
}

// ---- Soft reset ----

void BRALFrame::softReset() {
    {
        // Cleared before the write, so that a completion reported right after it is not wiped out
        // and a completion of an earlier reset does not count.
        std::lock_guard reset(resetMutex_);
        resetCompleted_ = false;
    }
    {
        // The frame lock is held only for the write. propertyChanged() needs it to report the
        // completion, so waiting with it held would always end in the timeout; for the same reason
        // callers must not hold it when they call softReset().
        auto lock = Lock();
        auto actuator = std::dynamic_pointer_cast<OCAModel::IOcaBooleanActuator>(
            softResetProperty_->object().lock());
        if (!actuator)
            throw BRALFrameException(id_, std::string(kPropertyMissing) + "(soft_reset)");
        // Whether the device accepted the write shows in whether it reports back.
        actuator->SetSetting(true);
    }
    std::unique_lock reset(resetMutex_);
    // The condition covers a completion that came before the wait began as well as wake-ups
    // without cause. The timeout is read under resetMutex_, which setSoftResetTimeout() also
    // takes.
    if (!resetDone_.wait_for(reset, softResetTimeout_, [this] { return resetCompleted_; })) {
        throw BRALFrameException(id_, "Frame reset operation has timed out.");
    }
    reset.unlock();
    // Reached only after a confirmed reset; one that timed out leaves the dirty flag alone.
    setDirty(true);
}

std::chrono::milliseconds BRALFrame::softResetTimeout() const {
    std::lock_guard reset(resetMutex_);
    return softResetTimeout_;
}

void BRALFrame::setSoftResetTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard reset(resetMutex_);
    softResetTimeout_ = timeout;
}

// ---- Device events ----

void BRALFrame::propertyChanged(const std::weak_ptr<IBremOcaProperty>& weakProperty,
                                const std::shared_ptr<Common::IEvent>& event) {
    OnDeviceEvent([&](FrameLock&) {
        auto property = weakProperty.lock();
        if (!property) return;
        if (property == softResetProperty_) {
            try {
                // The reset is done when the value reads false again. The change to true that
                // softReset() itself causes is ignored here.
                if (!std::static_pointer_cast<BooleanActuatorProperty>(property)->value()) {
                    {
                        // Set under resetMutex_, so the change cannot fall between the waiting
                        // thread's check and its sleep, where the notification would be lost.
                        std::lock_guard reset(resetMutex_);
                        resetCompleted_ = true;
                    }
                    resetDone_.notify_all();
                }
            } catch (const BremOcaPropertyException&) {
                // Unreadable: not done yet.
            }
            return;
        }
        if (!Listener().expired()) {
            if (property->propertyName() == "channels") {
                std::uint32_t changeType = 0;
                if (auto instanceEvent =
                        std::dynamic_pointer_cast<Common::IDeviceInstanceEvent>(event)) {
                    if (auto data =
                            std::dynamic_pointer_cast<OCAModel::OcaPropertyChangedEventData>(
                                instanceEvent->GetEventData().lock())) {
                        changeType = data->ChangeType;
                    }
                }
                // Only an item added or deleted changes which channels exist, and stored data is
                // carried over. An event without readable data keeps the type 0 and rebuilds
                // nothing.
                if (changeType == kItemAdded || changeType == kItemDeleted) BuildChannels(true);
            }
            SendChange(ChangeOf(*property));
        }
        // Outside the listener check, so the project is marked as changed even when nobody
        // listens. Sensor changes do not mark it.
        if (BindsActuator(*property)) setDirty(true);
    });
}

void BRALFrame::deviceUpdated() {
    OnDeviceEvent([&](FrameLock&) {
        // Checked first, because the full description is costly to build and would have no
        // receiver. A device unknown to the manager gives null, and then nothing is sent.
        if (Listener().expired()) return;
        const auto description = toJSON();
        if (!description.is_null()) SendChange(description);
    });
}

void BRALFrame::instanceActivated() {
    OnDeviceEvent([&](FrameLock& lock) {
        const auto active = lock.device()->GetActiveInstance();
        {
            // Instance and identifier change together under one lock, and before anything is
            // rebuilt: NewEventProxy() and BuildBindings() read them back through instanceId() and
            // instance().
            std::lock_guard state(stateMutex_);
            instance_ = active.instance;
            instanceId_ = active.instanceId;
        }
        // The order matters: the new proxy must exist before WatchAll() subscribes through it, and
        // BuildBindings() clears the list to which BuildChannels() then adds. An exception in
        // between ends the sequence and is reported to the listener as an event.
        NewEventProxy();
        BuildBindings();
        BuildChannels(true);
        WatchAll();
        const auto listener = Listener();
        for (const auto& channel : channels()) channel->setEventListener(listener);
        // Sends the complete description of the new instance, since any value may differ from that
        // of the previous one. The frame lock is taken a second time here.
        deviceUpdated();
    });
}

}  // namespace BRAL
