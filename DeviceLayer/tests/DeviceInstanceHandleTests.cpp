/*
 * Checks the three duties of a device instance handle: locking the device for as long as the
 * locked object lives, refusing an instance that has ended, and comparing by device and instance.
 * The fixture owns the only lasting strong reference to the instance, so resetting instance_ ends
 * it. Lock state is probed from a second thread.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "DeviceInstanceHandle.hpp"
#include "FakeDeviceInstance.hpp"
#include "device/ZeltoIDGenerator.hpp"

namespace {

using DeviceLayer::DeviceInstanceHandle;
using DeviceLayerTests::FakeDeviceInstance;

// Whether another thread finds the mutex locked.
bool lockedElsewhere(std::recursive_mutex& mutex) {
    bool locked = false;
    // A recursive mutex lets its owner lock it again, so a probe on the calling thread would
    // succeed even while the mutex is held.
    std::thread other([&] {
        locked = !mutex.try_lock();
        // A successful probe must be undone by the thread that made it, before that thread ends.
        if (!locked) mutex.unlock();
    });
    other.join();
    return locked;
}

class DeviceInstanceHandleTest : public ::testing::Test {
  protected:
    std::shared_ptr<std::recursive_mutex> lock_ = std::make_shared<std::recursive_mutex>();
    boost::uuids::uuid device_ = Common::deviceIdFromText("serial-1");
    std::shared_ptr<Common::IDeviceInstance> instance_ =
        std::make_shared<FakeDeviceInstance>("serial-1", Common::InstanceState::Ready);
    // Built from the members above, so it must stay declared after them.
    DeviceInstanceHandle handle_{device_, lock_, instance_};
};

TEST_F(DeviceInstanceHandleTest, LockHoldsTheDeviceLockUntilReleased) {
    auto locked = handle_.Lock();
    EXPECT_EQ(locked->GetInstance(), instance_);
    EXPECT_TRUE(lockedElsewhere(*lock_));
    // Drops the last reference to the locked object, on the thread that took the lock.
    locked.reset();
    EXPECT_FALSE(lockedElsewhere(*lock_));
}

TEST_F(DeviceInstanceHandleTest, LockOfAGoneInstanceRaisesAndLeavesTheLockFree) {
    instance_.reset();
    EXPECT_THROW(handle_.Lock(), Common::IDeviceInstanceHandle::NoDeviceInstanceException);
    // A lock left behind by the failed call would show here as held by the test thread.
    EXPECT_FALSE(lockedElsewhere(*lock_));
}

TEST_F(DeviceInstanceHandleTest, HandleDoesNotKeepTheInstanceAlive) {
    std::weak_ptr<Common::IDeviceInstance> watch = instance_;
    instance_.reset();
    EXPECT_TRUE(watch.expired());
}

// A handle of another kind.
class ForeignHandle : public Common::IDeviceInstanceHandle {
  public:
    std::shared_ptr<Common::ILockedDeviceInstance> Lock() override { return nullptr; }
    // Claims equality with everything, so the false expected below has to come from
    // DeviceInstanceHandle's own check of the other handle's kind.
    bool Equals(const IDeviceInstanceHandle&) const override { return true; }
};

TEST_F(DeviceInstanceHandleTest, EqualsNamesTheSameDeviceAndInstance) {
    // All instances share the same identifier and state, so only their identity can tell them
    // apart.
    auto other = std::make_shared<FakeDeviceInstance>("serial-1", Common::InstanceState::Ready);
    auto gone = std::make_shared<FakeDeviceInstance>("serial-1", Common::InstanceState::Ready);
    auto alsoGone = std::make_shared<FakeDeviceInstance>("serial-1", Common::InstanceState::Ready);
    // Has a different mutex yet must compare equal: the lock takes no part in equality.
    const DeviceInstanceHandle same(device_, std::make_shared<std::recursive_mutex>(), instance_);
    const DeviceInstanceHandle otherDevice(Common::deviceIdFromText("x"), lock_, instance_);
    const DeviceInstanceHandle otherInstance(device_, lock_, other);
    const DeviceInstanceHandle goneHandle(device_, lock_, gone);
    const DeviceInstanceHandle alsoGoneHandle(device_, lock_, alsoGone);
    const DeviceInstanceHandle alsoGoneOtherDevice(Common::deviceIdFromText("x"), lock_, alsoGone);
    // Ended only after the handles were built, so these handles refer to instances that once
    // existed. Two such handles of one device are expected to be equal, although their instances
    // were different.
    gone.reset();
    alsoGone.reset();

    struct Case {
        const char* name;
        const DeviceInstanceHandle& a;
        const Common::IDeviceInstanceHandle& b;
        bool equal;
    };
    const ForeignHandle foreign;
    const Case cases[] = {
        {"itself", handle_, handle_, true},
        {"same device and instance", handle_, same, true},
        {"other device", handle_, otherDevice, false},
        {"other instance", handle_, otherInstance, false},
        {"live and gone instance", handle_, goneHandle, false},
        {"gone and live instance", goneHandle, handle_, false},
        {"both instances gone", goneHandle, alsoGoneHandle, true},
        {"both gone, other device", goneHandle, alsoGoneOtherDevice, false},
        {"handle of another kind", handle_, foreign, false},
    };
    // Rows hold references to the handles above; the name identifies a failing row.
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.Equals(c.b), c.equal) << c.name;
    }
}

TEST(DeviceInstanceHandle, NeedsADeviceLock) {
    EXPECT_THROW(DeviceInstanceHandle(Common::randomUuid(), nullptr, {}), std::invalid_argument);
}

}  // namespace
