#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "device/DeviceInstanceEntry.hpp"
#include "device/IDeviceInstance.hpp"
#include "device/IDeviceInstanceFactory.hpp"

namespace DeviceLayerTests {

using Common::InstanceState;

// A device instance whose state, update outcome and settings the test controls. Configure it
// before other threads use it; Update and the state may then run on worker threads.
class FakeDeviceInstance : public Common::IDeviceInstance {
  public:
    FakeDeviceInstance(std::string identifier, InstanceState state)
        : identifier_(std::move(identifier)), state_(state) {}

    std::weak_ptr<OCAModel::IOcaRoot> GetObject(OCAModel::OcaObjectIdentification) override {
        throw ObjectNotFoundException();
    }
    std::string GetDeviceIdentifier() override { return identifier_; }
    void Update() override {
        updates_.fetch_add(1);
        if (updateHook_) updateHook_();
        if (hasStateAfterUpdate_) state_ = stateAfterUpdate_;
    }
    bool Matches(IDeviceInstance& other) override {
        matchedWith_ = &other;
        return matches_;
    }
    void SetUnmanaged(bool unmanaged) override { unmanaged_ = unmanaged; }
    InstanceState GetInstanceState() override { return state_.load(); }
    Common::Bytes Store() override { return settings_; }
    void Recall(const Common::Bytes& data) override { settings_ = data; }

    void SetState(InstanceState state) { state_ = state; }
    // The state the instance reports after its next updates.
    void SetStateAfterUpdate(InstanceState state) {
        stateAfterUpdate_ = state;
        hasStateAfterUpdate_ = true;
    }
    // Runs inside Update, before the state changes; may throw, block or change the device.
    void SetUpdateHook(std::function<void()> hook) { updateHook_ = std::move(hook); }
    void SetMatches(bool matches) { matches_ = matches; }
    void SetSettings(const Common::Bytes& settings) { settings_ = settings; }

    int UpdateCount() const { return updates_.load(); }
    bool IsUnmanaged() const { return unmanaged_; }
    const Common::Bytes& Settings() const { return settings_; }
    // The instance most recently passed to Matches, or null.
    const IDeviceInstance* MatchedWith() const { return matchedWith_; }

  private:
    std::string identifier_;
    std::atomic<InstanceState> state_;
    InstanceState stateAfterUpdate_ = InstanceState::NotReady;
    bool hasStateAfterUpdate_ = false;
    std::function<void()> updateHook_;
    bool matches_ = false;
    bool unmanaged_ = false;
    const IDeviceInstance* matchedWith_ = nullptr;
    std::atomic<int> updates_{0};
    Common::Bytes settings_;
};

// Creates FakeDeviceInstances that all report the same device identifier.
class FakeDeviceInstanceFactory : public Common::IDeviceInstanceFactory {
  public:
    explicit FakeDeviceInstanceFactory(std::string typeId, std::string identifier = "fake-device")
        : typeId_(std::move(typeId)), identifier_(std::move(identifier)) {}

    std::shared_ptr<Common::IDeviceInstance> CreateInstance() override {
        if (returnNone_) return nullptr;
        return std::make_shared<FakeDeviceInstance>(identifier_, initialState_);
    }
    std::string GetTypeID() override { return typeId_; }

    // The state of the instances created from now on.
    void SetInitialState(InstanceState state) { initialState_ = state; }
    // Makes CreateInstance return null, as a faulty extension might.
    void SetReturnNone(bool returnNone) { returnNone_ = returnNone; }

  private:
    std::string typeId_;
    std::string identifier_;
    InstanceState initialState_ = InstanceState::Ready;
    bool returnNone_ = false;
};

// The fake behind an entry.
inline std::shared_ptr<FakeDeviceInstance> fake(const Common::DeviceInstanceEntry& entry) {
    auto instance = std::dynamic_pointer_cast<FakeDeviceInstance>(entry.instance);
    if (!instance) throw std::logic_error("entry without a fake instance");
    return instance;
}

}  // namespace DeviceLayerTests
