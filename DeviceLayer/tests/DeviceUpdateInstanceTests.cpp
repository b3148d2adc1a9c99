/*
 * Checks what a device does with an instance once that instance has updated itself. UpdateInstance
 * runs the instance's Update under the device lock and then, going by the state before and after,
 * activates, removes or leaves an incoming instance. The fakes fix the outcome through a state to
 * take on, an answer for Matches, or a hook run inside Update, so these have to be set before
 * UpdateInstance is called.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "Device.hpp"
#include "FakeDeviceInstance.hpp"

namespace {

using Common::DeviceStateCode;
using Common::InstanceClassification;
using Common::InstanceState;
using DeviceLayer::Device;
using DeviceLayerTests::fake;
using DeviceLayerTests::FakeDeviceInstanceFactory;

enum class Outcome { Activated, Removed, StaysIncoming };

// activeMatches is what the active instance answers when asked whether the incoming one fits. It
// matters for a managed device whose incoming instance turns Ready.
struct UpdateCase {
    const char* name;
    InstanceState before;
    InstanceState after;
    bool unmanaged;
    bool activeMatches;
    Outcome expected;
};

// A device with a ready active instance and one incoming instance.
class DeviceUpdateInstanceTest : public ::testing::Test {
  protected:
    std::shared_ptr<FakeDeviceInstanceFactory> factory_ =
        std::make_shared<FakeDeviceInstanceFactory>("amp", "serial-1");
    std::shared_ptr<std::recursive_mutex> lock_ = std::make_shared<std::recursive_mutex>();
};

// Turning Ready activates the instance on an unmanaged device, but on a managed one only if the
// active instance matches. Offline removes it in both. Incompatible removes it only on an
// unmanaged device. A state that did not change triggers nothing: Ready to Ready leaves the
// instance incoming even when unmanaged.
TEST_F(DeviceUpdateInstanceTest, IncomingInstanceIsActivatedOrRemovedByItsNewState) {
    using S = InstanceState;
    const UpdateCase cases[] = {
        {"ready, fits a managed device", S::NotReady, S::Ready, false, true, Outcome::Activated},
        {"ready, does not fit a managed device", S::NotReady, S::Ready, false, false,
         Outcome::StaysIncoming},
        {"ready, unmanaged device", S::NotReady, S::Ready, true, false, Outcome::Activated},
        {"offline, managed device", S::NotReady, S::Offline, false, true, Outcome::Removed},
        {"offline, unmanaged device", S::Ready, S::Offline, true, true, Outcome::Removed},
        {"incompatible, managed device", S::NotReady, S::Incompatible, false, true,
         Outcome::StaysIncoming},
        {"incompatible, unmanaged device", S::NotReady, S::Incompatible, true, true,
         Outcome::Removed},
        {"not ready again", S::Ready, S::NotReady, true, true, Outcome::StaysIncoming},
        {"state unchanged", S::Ready, S::Ready, true, true, Outcome::StaysIncoming},
        {"virtual", S::NotReady, S::Virtual, true, true, Outcome::StaysIncoming},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = Device::Create(factory_, lock_);
        // A copy, because after an activation the device no longer lists this instance and the
        // checks below still need it.
        const auto active = device->GetActiveInstance();
        fake(active)->SetMatches(c.activeMatches);
        const auto incoming = device->CreateInstance(InstanceClassification::Incoming, 100);
        fake(incoming)->SetState(c.before);
        fake(incoming)->SetStateAfterUpdate(c.after);

        device->UpdateInstance(incoming.instance, c.unmanaged);

        EXPECT_EQ(fake(incoming)->UpdateCount(), 1);
        switch (c.expected) {
            case Outcome::Activated:
                EXPECT_EQ(device->GetActiveInstance().instanceId, incoming.instanceId);
                EXPECT_FALSE(device->HasInstance(*active.instance));
                break;
            case Outcome::Removed:
                EXPECT_FALSE(device->HasInstance(*incoming.instance));
                EXPECT_EQ(device->GetActiveInstance().instanceId, active.instanceId);
                break;
            case Outcome::StaysIncoming:
                // GetInstance raises when the entry is gone, so this also proves that it was not
                // removed.
                EXPECT_EQ(device->GetInstance(incoming.instanceId).classification,
                          InstanceClassification::Incoming);
                EXPECT_EQ(device->GetActiveInstance().instanceId, active.instanceId);
                break;
        }
    }
}

TEST_F(DeviceUpdateInstanceTest, ManagedDeviceAsksTheActiveInstanceWhetherTheIncomingOneFits) {
    auto device = Device::Create(factory_, lock_);
    const auto active = device->GetActiveInstance();
    const auto incoming = device->CreateInstance(InstanceClassification::Incoming, 100);
    fake(incoming)->SetState(InstanceState::NotReady);
    fake(incoming)->SetStateAfterUpdate(InstanceState::Ready);

    device->UpdateInstance(incoming.instance, false);

    // The active instance is asked and the incoming one is passed in, not the other way round. The
    // fake answers no unless told otherwise, so the instance stays incoming.
    EXPECT_EQ(fake(active)->MatchedWith(), incoming.instance.get());
    // It did not fit: the device now reports being out of sync.
    EXPECT_EQ(device->GetState(), DeviceStateCode::OutOfSync);
}

TEST_F(DeviceUpdateInstanceTest, ActiveInstanceChangesOnlyItsState) {
    auto device = Device::Create(factory_, lock_);
    const auto active = device->GetActiveInstance();
    // Going Offline would remove an incoming instance; the active one has to stay in the list.
    fake(active)->SetStateAfterUpdate(InstanceState::Offline);
    device->UpdateInstance(active.instance, true);
    EXPECT_EQ(fake(active)->UpdateCount(), 1);
    EXPECT_EQ(device->GetActiveInstance().instanceId, active.instanceId);
    EXPECT_EQ(device->GetState(), DeviceStateCode::Offline);
}

TEST_F(DeviceUpdateInstanceTest, InstanceThatLeavesTheDeviceDuringItsUpdateIsLeftAlone) {
    auto device = Device::Create(factory_, lock_);
    const auto active = device->GetActiveInstance();
    const auto incoming = device->CreateInstance(InstanceClassification::Incoming, 100);
    fake(incoming)->SetState(InstanceState::NotReady);
    fake(incoming)->SetStateAfterUpdate(InstanceState::Ready);
    // While updating, the extension reports the device again, which brings a newer incoming
    // instance and prunes the one being updated.
    std::shared_ptr<Common::IDeviceInstance> newer;
    // The thread already holds the device lock when the hook runs; the lock is recursive, so the
    // same thread can take it again. The new time 200 beats 100, which drops the instance in the
    // middle of its update.
    fake(incoming)->SetUpdateHook(
        [&] { newer = device->CreateInstance(InstanceClassification::Incoming, 200).instance; });

    // Turning Ready on an unmanaged device would otherwise activate the instance, so the device
    // must notice that it has left the list meanwhile.
    device->UpdateInstance(incoming.instance, true);

    EXPECT_FALSE(device->HasInstance(*incoming.instance));
    EXPECT_EQ(device->GetActiveInstance().instanceId, active.instanceId);
    EXPECT_EQ(device->GetInstance(newer).classification, InstanceClassification::Incoming);
}

TEST_F(DeviceUpdateInstanceTest, UpdateRunsUnderTheDeviceLock) {
    auto device = Device::Create(factory_, lock_);
    const auto active = device->GetActiveInstance();
    bool lockedElsewhere = false;
    fake(active)->SetUpdateHook([&] {
        // Needs another thread: the owner of a recursive mutex can lock it again, so trying it on
        // this thread would succeed and prove nothing.
        std::thread other([&] { lockedElsewhere = !lock_->try_lock(); });
        other.join();
    });
    device->UpdateInstance(active.instance, true);
    EXPECT_TRUE(lockedElsewhere);
}

TEST_F(DeviceUpdateInstanceTest, ErrorOfTheExtensionPassesThroughAndReleasesTheLock) {
    auto device = Device::Create(factory_, lock_);
    const auto active = device->GetActiveInstance();
    fake(active)->SetUpdateHook([] { throw std::runtime_error("extension failed"); });
    EXPECT_THROW(device->UpdateInstance(active.instance, true), std::runtime_error);
    bool free = false;
    std::thread other([&] {
        free = lock_->try_lock();
        // A mutex must not stay locked by a thread that has ended.
        if (free) lock_->unlock();
    });
    other.join();
    EXPECT_TRUE(free);
}

}  // namespace
