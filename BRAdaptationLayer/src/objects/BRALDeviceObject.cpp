/*
 * Carries out the binding work common to frames and channels. Bindings are searched by name in
 * list order, which relies on the frame lock being held. Failures of a binding are caught here and
 * raised again as the exception of this object's kind, carrying its id. The JSON of a single
 * binding serves both the reading of settings and the payload of change events.
 */
#include "objects/BRALDeviceObject.hpp"

#include "BRALExceptions.hpp"
#include "IOcaActuators.hpp"
#include "IOcaRoot.hpp"

namespace BRAL {

BRALDeviceObject::BRALDeviceObject(Kind kind, std::string id, std::weak_ptr<Common::IDevice> device,
                                   std::shared_ptr<FrameChanges> changes)
    : kind_(kind), id_(std::move(id)), device_(std::move(device)), changes_(std::move(changes)) {}

FrameLock BRALDeviceObject::Lock() const {
    return FrameLock(device_, id_);
}

nlohmann::json BRALDeviceObject::ChangePath() const {
    return {{"type", kind_ == Kind::Frame ? "frames" : "channels"}, {"id", id_}};
}

void BRALDeviceObject::SendChange(const nlohmann::json& object) const {
    Send(BRALEvent::change(ChangePath(), object));
}

std::string BRALDeviceObject::OwnerName() const {
    return (kind_ == Kind::Frame ? "Frame " : "Channel ") + id_;
}

std::shared_ptr<IBremOcaProperty> BRALDeviceObject::FindProperty(const std::string& name) const {
    for (const auto& property : properties_) {
        if (property->propertyName() == name) return property;
    }
    return nullptr;
}

void BRALDeviceObject::Watch(const std::string& name) {
    ChangeWatch(name, &BRALDeviceInstanceEventProxy::watch);
}

void BRALDeviceObject::Unwatch(const std::string& name) {
    // An unwatched binding no longer reports its changes, so the count of changes can miss them
    // and a kept text could be taken for current when it is not.
    changes_->stopKeeping();
    ChangeWatch(name, &BRALDeviceInstanceEventProxy::unwatch);
}

void BRALDeviceObject::ChangeWatch(
    const std::string& name,
    void (BRALDeviceInstanceEventProxy::*change)(const std::shared_ptr<IBremOcaProperty>&)) {
    auto lock = Lock();
    // Without a proxy, or with a name that no binding has, nothing happens. Errors of the
    // subscription other than binding failures reach the caller unchanged.
    if (!eventProxy_) return;
    try {
        if (auto property = FindProperty(name)) ((*eventProxy_).*change)(property);
    } catch (const BremOcaPropertyException& e) {
        Raise(e.message() + "(" + name + ")");
    }
}

nlohmann::json BRALDeviceObject::SettingJSON(
    const std::string& name, const std::function<bool(const OCAModel::IOcaRoot*)>& isSetting) {
    auto lock = Lock();
    auto property = FindProperty(name);
    if (!property) return nullptr;
    // A static value has no object, so `isSetting` has to cope with null.
    const auto object = property->object().lock();
    if (!isSetting(object.get())) return nullptr;
    try {
        return BindingJSON(*property);
    } catch (const BremOcaPropertyException& e) {
        RaisePropertyFailure(e);
    }
}

nlohmann::json BRALDeviceObject::BindingJSON(IBremOcaProperty& property) {
    nlohmann::json value = nlohmann::json::object();
    property.toJSON(value);
    return value;
}

nlohmann::json BRALDeviceObject::ChangeOf(IBremOcaProperty& property) const {
    auto object = BindingJSON(property);
    object["id"] = id_;
    return object;
}

bool BRALDeviceObject::BindsActuator(const IBremOcaProperty& property) {
    return std::dynamic_pointer_cast<OCAModel::IOcaActuator>(property.object().lock()) != nullptr;
}

// Keys absent from `from` leave `to` as it was: with the keys room and rack, {"room": "A"} sets
// room and keeps an existing rack. `copied` runs even when the new value equals the old one.
void BRALDeviceObject::CopyStoredKeys(const nlohmann::json& from, nlohmann::json& to,
                                      const std::vector<std::string>& keys,
                                      const std::function<void()>& copied) {
    if (!from.is_object()) return;
    for (const auto& key : keys) {
        const auto found = from.find(key);
        if (found == from.end()) continue;
        if (!to.is_object()) to = nlohmann::json::object();
        to[key] = *found;
        if (copied) copied();
    }
}

std::string BRALDeviceObject::FailureText(const BremOcaPropertyException& e) {
    return e.message() + "(" + e.name() + ")";
}

void BRALDeviceObject::RaisePropertyFailure(const BremOcaPropertyException& e) const {
    Raise(FailureText(e));
}

void BRALDeviceObject::Raise(const std::string& message) const {
    if (kind_ == Kind::Frame) throw BRALFrameException(id_, message);
    throw BRALChannelException(id_, message);
}

}  // namespace BRAL
