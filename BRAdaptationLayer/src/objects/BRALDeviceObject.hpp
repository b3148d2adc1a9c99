#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BRALEvent.hpp"
#include "objects/BRALDeviceInstanceEventProxy.hpp"
#include "objects/DeviceEventGuard.hpp"
#include "objects/FrameChanges.hpp"
#include "objects/FrameLock.hpp"
#include "objects/IBremOcaProperty.hpp"
#include "objects/ListenerSlot.hpp"

namespace Common {
class IDevice;
}

namespace OCAModel {
class IOcaRoot;
}

namespace BRAL {

// What a frame and a channel share: the frame lock (the mutex of their device), the listener
// their events go to, their bindings by name and the event proxy that watches them. Failures
// name the object: a frame's raise BRALFrameException, a channel's BRALChannelException, and
// the events of a frame have the path {"type": "frames", "id": id}, a channel's "channels".
class BRALDeviceObject {
  public:
    enum class Kind { Frame, Channel };

  protected:
    // `changes` is the frame's count of changes, which its channels share.
    BRALDeviceObject(Kind kind, std::string id, std::weak_ptr<Common::IDevice> device,
                     std::shared_ptr<FrameChanges> changes);
    ~BRALDeviceObject() = default;

    // Raises "Frame no longer exist" when the device is gone.
    FrameLock Lock() const;

    std::weak_ptr<Common::IEventHandler> Listener() const { return listener_.get(); }
    void SetListener(std::weak_ptr<Common::IEventHandler> listener) {
        listener_.set(std::move(listener));
    }
    void Send(const std::shared_ptr<BRALEvent>& event) const { listener_.send(event); }
    // {"type": "frames" or "channels", "id": id}
    nlohmann::json ChangePath() const;
    // One change of this object: {"events": [{"path": ChangePath(), "obj": object}]}.
    void SendChange(const nlohmann::json& object) const;

    // Runs what this object does for a device event, under the frame lock; its failures become
    // events for the listener (guardDeviceEvent) and never reach the delivering thread.
    template <class Body>
    void OnDeviceEvent(Body&& body) {
        guardDeviceEvent(OwnerName(), Listener(), [&] {
            auto lock = Lock();
            changes_->note();
            body(lock);
        });
    }

    // Under the frame lock: appends this object's JSON text to `out`, the kept one while it was
    // made at `key`, otherwise `build()`'s, then kept. Without a key nothing is kept.
    template <class Build>
    static void AppendKeptJSONText(std::string& out, KeptText& kept,
                                   const std::optional<TextKey>& key, Build&& build) {
        if (key) {
            if (const auto* text = kept.find(*key)) {
                out += *text;
                return;
            }
        }
        auto text = compactJSON(build());
        if (key) kept.keep(*key, text);
        out += text;
    }

    // With the frame lock held: the first binding of that name, or null.
    std::shared_ptr<IBremOcaProperty> FindProperty(const std::string& name) const;
    // Under the frame lock: the event proxy starts or stops watching the binding of that name.
    void Watch(const std::string& name);
    void Unwatch(const std::string& name);
    // Under the frame lock: the binding of that name put to JSON when `isSetting` accepts its
    // object (and the binding exists), otherwise null.
    nlohmann::json SettingJSON(const std::string& name,
                               const std::function<bool(const OCAModel::IOcaRoot*)>& isSetting);

    // The binding put to JSON on its own: {name: value}.
    static nlohmann::json BindingJSON(IBremOcaProperty& property);
    // What a change event of the binding carries: {name: value, "id": id}.
    nlohmann::json ChangeOf(IBremOcaProperty& property) const;
    // Whether the binding's object is an actuator: a change of it is a change of the project.
    static bool BindsActuator(const IBremOcaProperty& property);
    // The members of `from` named by `keys`, in that order, set in `to` (made an object when it
    // is none); `copied` is called after each.
    static void CopyStoredKeys(const nlohmann::json& from, nlohmann::json& to,
                               const std::vector<std::string>& keys,
                               const std::function<void()>& copied = {});

    // The text of a binding failure: message + "(" + binding name + ")".
    static std::string FailureText(const BremOcaPropertyException& e);
    // This object's exception with that text.
    [[noreturn]] void RaisePropertyFailure(const BremOcaPropertyException& e) const;
    // This object's exception.
    [[noreturn]] void Raise(const std::string& message) const;

    const Kind kind_;
    const std::string id_;
    const std::weak_ptr<Common::IDevice> device_;
    const std::shared_ptr<FrameChanges> changes_;

    // Under the frame lock.
    std::vector<std::shared_ptr<IBremOcaProperty>> properties_;
    std::shared_ptr<BRALDeviceInstanceEventProxy> eventProxy_;

  private:
    std::string OwnerName() const;
    // Starts or stops watching the binding of that name.
    void ChangeWatch(const std::string& name, void (BRALDeviceInstanceEventProxy::*change)(
                                                  const std::shared_ptr<IBremOcaProperty>&));

    ListenerSlot listener_;
};

}  // namespace BRAL
