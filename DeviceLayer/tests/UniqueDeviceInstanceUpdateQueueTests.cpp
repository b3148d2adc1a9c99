/*
 * Checks that a queue of device instance handles keeps equal waiting handles once, pops them in
 * push order, tells a listener about additions and refuses null. The fixture builds handles from a
 * device id, a shared mutex and an instance, so two separately made handles can be equal in value
 * yet be different objects. Tests push through the fixture's queue and mostly read the result by
 * draining it, which relies on Pop giving null once nothing is left.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "DeviceInstanceHandle.hpp"
#include "FakeDeviceInstance.hpp"
#include "UniqueDeviceInstanceUpdateQueue.hpp"
#include "device/ZeltoIDGenerator.hpp"

namespace {

using DeviceLayer::DeviceInstanceHandle;
using DeviceLayer::UniqueDeviceInstanceUpdateQueue;
using DeviceLayerTests::FakeDeviceInstance;
using Handle = std::shared_ptr<Common::IDeviceInstanceHandle>;

class CountingListener : public DeviceLayer::IDeviceInstanceUpdateQueue::IListener {
  public:
    void OnQueueChanged() override { ++calls; }
    int calls = 0;
};

class UniqueDeviceInstanceUpdateQueueTest : public ::testing::Test {
  protected:
    // Also stored in instances_, so the instance lives until the fixture is destroyed, whatever
    // the handles keep of it.
    std::shared_ptr<Common::IDeviceInstance> newInstance() {
        auto instance = std::make_shared<FakeDeviceInstance>("x", Common::InstanceState::Ready);
        instances_.push_back(instance);
        return instance;
    }
    Handle handle(const std::shared_ptr<Common::IDeviceInstance>& instance,
                  const boost::uuids::uuid& device) {
        return std::make_shared<DeviceInstanceHandle>(device, lock_, instance);
    }
    // Stops at the first null from Pop, so the queue is empty afterwards.
    std::vector<Handle> drain() {
        std::vector<Handle> handles;
        while (auto next = queue_.Pop()) handles.push_back(next);
        return handles;
    }

    std::shared_ptr<std::recursive_mutex> lock_ = std::make_shared<std::recursive_mutex>();
    std::vector<std::shared_ptr<Common::IDeviceInstance>> instances_;
    boost::uuids::uuid device_ = Common::deviceIdFromText("serial-1");
    UniqueDeviceInstanceUpdateQueue queue_;
};

TEST_F(UniqueDeviceInstanceUpdateQueueTest, EmptyQueuePopsNothing) {
    EXPECT_TRUE(queue_.IsEmpty());
    EXPECT_EQ(queue_.Pop(), nullptr);
}

TEST_F(UniqueDeviceInstanceUpdateQueueTest, WaitingInstanceIsQueuedOnceAndOrderIsKept) {
    const auto a = newInstance();
    const auto b = newInstance();
    const Handle first = handle(a, device_);
    const Handle second = handle(b, device_);
    // Same instance as `first` under another device id: the id counts in the comparison too, so
    // this one is not a duplicate.
    const Handle otherDevice = handle(a, Common::deviceIdFromText("serial-2"));
    queue_.Push(first);
    queue_.Push(first);
    queue_.Push(second);
    queue_.Push(handle(a, device_));  // an equal handle
    queue_.Push(otherDevice);
    EXPECT_FALSE(queue_.IsEmpty());
    // Five pushes leave three handles. The elements are shared pointers, compared by address, so
    // this also shows that the object pushed first stays and the later equal one is dropped.
    EXPECT_EQ(drain(), (std::vector{first, second, otherDevice}));
    EXPECT_TRUE(queue_.IsEmpty());
}

TEST_F(UniqueDeviceInstanceUpdateQueueTest, HandleTakenFromTheQueueMayBeQueuedAgain) {
    const auto a = newInstance();
    queue_.Push(handle(a, device_));
    const Handle taken = queue_.Pop();
    ASSERT_NE(taken, nullptr);
    // Only waiting handles block an equal one; once popped, a handle no longer counts as a
    // duplicate.
    queue_.Push(handle(a, device_));
    EXPECT_EQ(drain().size(), 1u);
}

TEST_F(UniqueDeviceInstanceUpdateQueueTest, ListenerHearsOfEveryAddedHandleOnly) {
    auto listener = std::make_shared<CountingListener>();
    queue_.SetListener(listener);
    const auto a = newInstance();
    queue_.Push(handle(a, device_));
    queue_.Push(handle(a, device_));
    queue_.Push(handle(newInstance(), device_));
    // Three pushes, but the second equals the waiting first one and adds nothing, hence two calls.
    EXPECT_EQ(listener->calls, 2);

    // The queue does not keep its listener alive, and a gone listener is no error.
    std::weak_ptr<CountingListener> watch = listener;
    listener.reset();
    EXPECT_TRUE(watch.expired());
    queue_.Push(handle(newInstance(), device_));

    auto replacement = std::make_shared<CountingListener>();
    queue_.SetListener(replacement);
    queue_.Push(handle(newInstance(), device_));
    EXPECT_EQ(replacement->calls, 1);
    // Two handles from the first three pushes, one pushed while no listener was alive and one
    // after the replacement: 2 + 1 + 1 = 4.
    EXPECT_EQ(drain().size(), 4u);
}

TEST_F(UniqueDeviceInstanceUpdateQueueTest, NullHandleIsRefused) {
    // Null has to stay out because Pop uses it to say that the queue is empty; drain() would stop
    // early at a stored one.
    EXPECT_THROW(queue_.Push(nullptr), std::invalid_argument);
    EXPECT_TRUE(queue_.IsEmpty());
}

}  // namespace
