/*
 * Stands in for a network device by forwarding object lookups to whatever device BindRemote
 * supplied; the identifier and the type are all it stores. Update turns the connection test into
 * the state that GetInstanceState later returns, so a dropped connection shows only after the next
 * Update. One mutex guards the bound members and is held just to copy or assign them, while calls
 * into the device and the connection test run outside it.
 */
#include "GenericInstance.hpp"

#include <nlohmann/json.hpp>

#include "data/JsonNesting.hpp"
#include "system/IExtension.hpp"

namespace VoskExtension {

// The local shared_ptr keeps the device alive during the lookup even if BindRemote replaces it
// meanwhile. The caller gets a weak pointer and so owns nothing.
std::weak_ptr<OCAModel::IOcaRoot> GenericInstance::GetObject(OCAModel::OcaObjectIdentification id) {
    std::shared_ptr<OCAModel::IOcaDevice> remote;
    {
        std::lock_guard lock(mutex_);
        remote = remote_;
    }
    if (!remote) {
        throw ObjectNotFoundException("No object " + std::to_string(id.ONo) + " in device.");
    }
    return remote->GetObject(id);
}

std::uint64_t GenericInstance::GetValueRevision() {
    std::shared_ptr<OCAModel::IOcaDevice> remote;
    {
        std::lock_guard lock(mutex_);
        remote = remote_;
    }
    return remote ? remote->GetValueRevision() : 0;
}

std::string GenericInstance::GetDeviceIdentifier() {
    std::lock_guard lock(mutex_);
    return identifier_;
}

void GenericInstance::Update() {
    std::function<bool()> connected;
    {
        std::lock_guard lock(mutex_);
        connected = connected_;
    }
    // No test means the instance was never bound to hardware, which is Virtual rather than
    // Offline.
    const auto state = !connected    ? Common::InstanceState::Virtual
                       : connected() ? Common::InstanceState::Ready
                                     : Common::InstanceState::Offline;
    std::lock_guard lock(mutex_);
    state_ = state;
}

// The type alone decides: two instances with different identifiers still match.
bool GenericInstance::Matches(Common::IDeviceInstance& other) {
    const auto* theirs = dynamic_cast<GenericInstance*>(&other);
    return theirs && theirs->TypeId() == TypeId();
}

Common::InstanceState GenericInstance::GetInstanceState() {
    std::lock_guard lock(mutex_);
    return state_;
}

Common::Bytes GenericInstance::Store() {
    // The mutex must not be held here, since GetDeviceIdentifier locks it itself and std::mutex is
    // not recursive.
    const nlohmann::json block = {{"format", kStoreFormat},
                                  {"version", kStoreVersion},
                                  {"identifier", GetDeviceIdentifier()},
                                  {"type", TypeId()}};
    return Common::bytesFromText(block.dump());
}

void GenericInstance::Recall(const Common::Bytes& data) {
    if (!Common::jsonNestingWithin(
            std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
            Common::kMaxDataNesting)) {
        throw Common::ExtensionException("Device block is nested too deeply.");
    }
    nlohmann::json block;
    try {
        block = nlohmann::json::parse(data.begin(), data.end());
    } catch (const nlohmann::json::exception& e) {
        throw Common::ExtensionException(std::string("Device block is no JSON: ") + e.what());
    }
    std::string identifier;
    try {
        // Missing keys read as "" and 0, which equal neither constant. A key of the wrong JSON
        // type makes value() throw, and the handler below reports that as an unknown format too.
        if (!block.is_object() || block.value("format", std::string()) != kStoreFormat ||
            block.value("version", 0) != kStoreVersion) {
            throw Common::ExtensionException("Device block has an unknown format.");
        }
        if (block.value("type", std::string()) != TypeId()) {
            throw Common::ExtensionException("Device block of another device type.");
        }
        identifier = block.value("identifier", std::string());
    } catch (const nlohmann::json::exception&) {
        throw Common::ExtensionException("Device block has an unknown format.");
    }
    if (identifier.empty()) throw Common::ExtensionException("Device block has no identifier.");
    // The member is assigned last, after every check, which is what leaves the instance unchanged
    // by a refused block.
    std::lock_guard lock(mutex_);
    identifier_ = identifier;
}

void GenericInstance::BindRemote(std::shared_ptr<OCAModel::IOcaDevice> device,
                                 const std::string& identifier, std::function<bool()> connected) {
    // Device, test and identifier change under one lock, so no reader pairs a new device with the
    // old test. The state stays as it was until Update runs.
    std::lock_guard lock(mutex_);
    remote_ = std::move(device);
    connected_ = std::move(connected);
    identifier_ = identifier;
}

}  // namespace VoskExtension
