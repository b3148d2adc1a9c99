#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Device.hpp"
#include "DeviceInstanceHandle.hpp"
#include "DeviceInstanceUpdateWorker.hpp"
#include "FakeDeviceInstance.hpp"
#include "FakeDeviceManager.hpp"
#include "LogCapture.hpp"
#include "UniqueDeviceInstanceUpdateQueue.hpp"

namespace {

using Common::DeviceStateCode;
using Common::InstanceClassification;
using Common::InstanceState;
using DeviceLayer::Device;
using DeviceLayer::DeviceInstanceHandle;
using DeviceLayer::DeviceInstanceUpdateWorker;
using DeviceLayer::UniqueDeviceInstanceUpdateQueue;
using DeviceLayerTests::fake;
using DeviceLayerTests::FakeDeviceInstanceFactory;
using DeviceLayerTests::FakeDeviceManager;
using DeviceLayerTests::LogCapture;
using DeviceLayerTests::StateChangeRecorder;

class DeviceInstanceUpdateWorkerTest : public ::testing::Test {
  protected:
    void CreateWorker(std::size_t threads) {
        worker_ = DeviceInstanceUpdateWorker::Create(threads, manager_, recorder_);
        worker_->SetQueue(queue_);
    }

    // A device with a ready active instance, held by the managed or the unmanaged repository.
    std::shared_ptr<Device> AddDevice(const std::string& identifier, bool managed) {
        auto device =
            Device::Create(factory_, std::make_shared<std::recursive_mutex>(), identifier);
        (managed ? manager_.Managed() : manager_.Unmanaged()).AddDevice(device);
        return device;
    }

    void Push(const std::shared_ptr<Device>& device,
              const std::shared_ptr<Common::IDeviceInstance>& instance) {
        queue_->Push(
            std::make_shared<DeviceInstanceHandle>(device->GetUUID(), device->GetLock(), instance));
    }

    std::shared_ptr<FakeDeviceInstanceFactory> factory_ =
        std::make_shared<FakeDeviceInstanceFactory>("amp");
    FakeDeviceManager manager_;
    StateChangeRecorder recorder_;
    std::shared_ptr<UniqueDeviceInstanceUpdateQueue> queue_ =
        std::make_shared<UniqueDeviceInstanceUpdateQueue>();
    // Declared last: destroyed (and thereby stopped) before what its threads use.
    std::shared_ptr<DeviceInstanceUpdateWorker> worker_;
};

TEST_F(DeviceInstanceUpdateWorkerTest, StartWithoutQueueLogsAnErrorAndStartsNothing) {
    LogCapture log;
    worker_ = DeviceInstanceUpdateWorker::Create(2, manager_, recorder_);
    worker_->Start();
    EXPECT_EQ(log.Count("error", "Unable to start DeviceInstanceUpdateWorker without a queue."),
              1u);
    EXPECT_EQ(log.Count("info", "Start DeviceInstanceUpdateWorker."), 0u);
    // Not running: a queue may still be set, and it is worked on once started.
    worker_->SetQueue(queue_);
    const auto device = AddDevice("amp", true);
    const auto active = device->GetActiveInstance();
    Push(device, active.instance);
    worker_->Start();
    worker_->Stop();
    EXPECT_EQ(fake(active)->UpdateCount(), 1);
}

TEST_F(DeviceInstanceUpdateWorkerTest, StartTwiceWarnsAndDoesNotAddThreads) {
    // The threads of this process. A thread that ended a moment ago may still be listed, so a
    // count can only fall by itself, never grow.
    const auto threads = [] {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& task :
             std::filesystem::directory_iterator("/proc/self/task")) {
            ++count;
        }
        return count;
    };
    LogCapture log;
    CreateWorker(3);
    worker_->Start();
    const auto started = threads();
    worker_->Start();
    EXPECT_LE(threads(), started);
    worker_->Stop();
    EXPECT_EQ(log.Count("info", "Start DeviceInstanceUpdateWorker."), 1u);
    EXPECT_EQ(log.Count("warning", "DeviceInstanceUpdateWorker already started."), 1u);
    EXPECT_EQ(log.Count("info", "DeviceInstanceUpdateWorker stopped."), 1u);
}

TEST_F(DeviceInstanceUpdateWorkerTest, SwitchingQueuesWhileRunningIsRefused) {
    CreateWorker(2);
    worker_->Start();
    try {
        worker_->SetQueue(std::make_shared<UniqueDeviceInstanceUpdateQueue>());
        FAIL() << "queue switched while running";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Switching queues while running is not supported!");
    }
    worker_->Stop();
    // Stopped, it takes another queue and works on that one.
    auto other = std::make_shared<UniqueDeviceInstanceUpdateQueue>();
    worker_->SetQueue(other);
    const auto device = AddDevice("amp", true);
    const auto active = device->GetActiveInstance();
    other->Push(std::make_shared<DeviceInstanceHandle>(device->GetUUID(), device->GetLock(),
                                                       active.instance));
    worker_->Start();
    worker_->Stop();
    EXPECT_EQ(fake(active)->UpdateCount(), 1);
}

TEST_F(DeviceInstanceUpdateWorkerTest, UpdateOfAnIncomingInstanceIsReportedWithStatesAndActive) {
    struct Case {
        const char* name;
        bool managed;
        bool activated;
        DeviceStateCode state;
    };
    // The incoming instance becomes ready and does not fit the active one.
    const Case cases[] = {
        {"managed device keeps its configuration", true, false, DeviceStateCode::OutOfSync},
        {"unmanaged device takes the device's", false, true, DeviceStateCode::InSync},
    };
    CreateWorker(4);
    worker_->Start();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto device = AddDevice(c.name, c.managed);
        const auto active = device->GetActiveInstance();
        const auto incoming = device->CreateInstance(InstanceClassification::Incoming, 100);
        fake(incoming)->SetState(InstanceState::NotReady);
        fake(incoming)->SetStateAfterUpdate(InstanceState::Ready);

        Push(device, incoming.instance);
        ASSERT_TRUE(recorder_.WaitForCount(i + 1));

        const auto change = recorder_.Changes()[i];
        EXPECT_EQ(change.device.lock(), device);
        EXPECT_EQ(change.previousState, DeviceStateCode::InSync);
        EXPECT_EQ(change.previousActive, active.instanceId);
        EXPECT_EQ(change.state, c.state);
        EXPECT_EQ(change.active, c.activated ? incoming.instanceId : active.instanceId);
        EXPECT_EQ(device->GetActiveInstance().instanceId, change.active);
    }
    worker_->Stop();
}

TEST_F(DeviceInstanceUpdateWorkerTest, StopProcessesEveryQueuedHandle) {
    CreateWorker(DeviceInstanceUpdateWorker::kDefaultThreadCount);
    std::vector<std::shared_ptr<Device>> devices;
    for (int i = 0; i < 100; ++i) devices.push_back(AddDevice("amp " + std::to_string(i), true));
    // Started and stopped at once, with the queue full: the threads are told to stop while
    // they still take handles.
    for (int round = 1; round <= 5; ++round) {
        for (const auto& device : devices) Push(device, device->GetActiveInstance().instance);
        worker_->Start();
        worker_->Stop();
        EXPECT_TRUE(queue_->IsEmpty());
        for (const auto& device : devices) {
            ASSERT_EQ(fake(device->GetActiveInstance())->UpdateCount(), round);
        }
        EXPECT_EQ(recorder_.Count(), devices.size() * round);
    }
}

TEST_F(DeviceInstanceUpdateWorkerTest, HandlesOfGoneDevicesAndInstancesAreSkippedSilently) {
    LogCapture log;
    CreateWorker(2);
    // Instance gone: removed from its device, nobody holds it.
    const auto device = AddDevice("amp", true);
    auto gone = device->CreateInstance(InstanceClassification::Incoming, 100).instance;
    Push(device, gone);
    device->RemoveInstance(gone);
    gone.reset();
    // Instance alive but no longer listed by its device.
    const auto unlisted = device->CreateInstance(InstanceClassification::Incoming, 200);
    Push(device, unlisted.instance);
    device->RemoveInstance(unlisted.instance);
    // Device known to nobody.
    const auto stranger =
        Device::Create(factory_, std::make_shared<std::recursive_mutex>(), "stranger");
    Push(stranger, stranger->GetActiveInstance().instance);
    // And one that is processed.
    Push(device, device->GetActiveInstance().instance);

    worker_->Start();
    worker_->Stop();

    EXPECT_EQ(recorder_.Count(), 1u);
    EXPECT_EQ(fake(unlisted)->UpdateCount(), 0);
    EXPECT_EQ(fake(stranger->GetActiveInstance())->UpdateCount(), 0);
    EXPECT_EQ(fake(device->GetActiveInstance())->UpdateCount(), 1);
    for (const auto& record : log.Records()) {
        EXPECT_NE(record.level, "error") << record.message;
        EXPECT_NE(record.level, "warning") << record.message;
    }
}

// A handle of another kind.
class ForeignHandle : public Common::IDeviceInstanceHandle {
  public:
    std::shared_ptr<Common::ILockedDeviceInstance> Lock() override {
        throw std::logic_error("not expected to be locked");
    }
    bool Equals(const IDeviceInstanceHandle&) const override { return false; }
};

TEST_F(DeviceInstanceUpdateWorkerTest, ErrorWhileProcessingIsLoggedAndTheWorkerGoesOn) {
    LogCapture log;
    // One thread: an error that ended it would leave the later handles unprocessed.
    CreateWorker(1);
    const auto failing = AddDevice("failing", true);
    fake(failing->GetActiveInstance())->SetUpdateHook([] {
        throw std::runtime_error("amplifier unreachable");
    });
    const auto healthy = AddDevice("healthy", true);
    queue_->Push(std::make_shared<ForeignHandle>());
    Push(failing, failing->GetActiveInstance().instance);
    Push(healthy, healthy->GetActiveInstance().instance);

    worker_->Start();
    ASSERT_TRUE(recorder_.WaitForCount(1));
    worker_->Stop();

    EXPECT_EQ(recorder_.Changes().at(0).device.lock(), healthy);
    EXPECT_EQ(fake(healthy->GetActiveInstance())->UpdateCount(), 1);
    EXPECT_EQ(log.CountContaining("error", "amplifier unreachable"), 1u);
    EXPECT_EQ(log.CountContaining("error",
                                  "DeviceInstanceUpdateWorker::ProcessDeviceInstanceUpdate: "
                                  "Unexpected instance handle type"),
              1u);
    // The failed update released the device lock.
    std::thread other([&] {
        std::unique_lock lock(*failing->GetLock(), std::try_to_lock);
        EXPECT_TRUE(lock.owns_lock());
    });
    other.join();
}

TEST_F(DeviceInstanceUpdateWorkerTest, InstanceQueuedWhileBeingUpdatedIsUpdatedAgainInTurn) {
    CreateWorker(1);
    const auto device = AddDevice("amp", true);
    const auto active = device->GetActiveInstance();
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    fake(active)->SetUpdateHook([&] {
        if (calls.fetch_add(1) == 0) {
            entered.set_value();
            released.wait();
        }
    });

    worker_->Start();
    Push(device, active.instance);
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The first handle was taken from the queue, so an equal one is queued again; a third equal
    // one finds the second waiting and is dropped.
    Push(device, active.instance);
    Push(device, active.instance);
    release.set_value();
    worker_->Stop();

    EXPECT_EQ(fake(active)->UpdateCount(), 2);
    EXPECT_EQ(recorder_.Count(), 2u);
}

TEST_F(DeviceInstanceUpdateWorkerTest, UpdatesOfOneDeviceDoNotOverlap) {
    CreateWorker(4);
    const auto device = AddDevice("amp", true);
    const auto active = device->GetActiveInstance();
    const auto incoming = device->CreateInstance(InstanceClassification::Incoming, 100);
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    std::atomic<int> concurrent{0};
    std::atomic<int> mostConcurrent{0};
    const auto hook = [&] {
        const int now = concurrent.fetch_add(1) + 1;
        if (now > mostConcurrent.load()) mostConcurrent = now;
        if (calls.fetch_add(1) == 0) {
            entered.set_value();
            released.wait();
        }
        concurrent.fetch_sub(1);
    };
    fake(active)->SetUpdateHook(hook);
    fake(incoming)->SetUpdateHook(hook);

    worker_->Start();
    Push(device, active.instance);
    Push(device, incoming.instance);
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The other handle is taken by another thread, which must wait for the device lock.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!queue_->IsEmpty() && std::chrono::steady_clock::now() < bound) {
        std::this_thread::yield();
    }
    release.set_value();
    worker_->Stop();

    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(mostConcurrent.load(), 1);
}

// A queue that lets a push land right after the first emptiness check that finds it empty, as if
// the extension had invalidated an instance at that moment.
class RacingQueue : public DeviceLayer::IDeviceInstanceUpdateQueue {
  public:
    void Arm(std::shared_ptr<Common::IDeviceInstanceHandle> handle) {
        pending_ = std::move(handle);
    }

    void Push(const std::shared_ptr<Common::IDeviceInstanceHandle>& handle) override {
        inner_.Push(handle);
    }
    bool IsEmpty() override {
        const bool empty = inner_.IsEmpty();
        if (empty && pending_) inner_.Push(std::exchange(pending_, nullptr));
        return empty;
    }
    std::shared_ptr<Common::IDeviceInstanceHandle> Pop() override { return inner_.Pop(); }
    void SetListener(const std::weak_ptr<IListener>& listener) override {
        inner_.SetListener(listener);
    }

  private:
    UniqueDeviceInstanceUpdateQueue inner_;
    std::shared_ptr<Common::IDeviceInstanceHandle> pending_;
};

TEST_F(DeviceInstanceUpdateWorkerTest, PushBetweenTheEmptinessCheckAndTheWaitIsNotLost) {
    worker_ = DeviceInstanceUpdateWorker::Create(1, manager_, recorder_);
    auto queue = std::make_shared<RacingQueue>();
    worker_->SetQueue(queue);
    const auto device = AddDevice("amp", true);
    queue->Arm(std::make_shared<DeviceInstanceHandle>(device->GetUUID(), device->GetLock(),
                                                      device->GetActiveInstance().instance));
    worker_->Start();
    // The only wake-up for the handle came before the thread waited; no other push follows.
    EXPECT_TRUE(recorder_.WaitForCount(1, std::chrono::seconds(20)));
    worker_->Stop();
}

TEST_F(DeviceInstanceUpdateWorkerTest, EveryPushWakesAWaitingThread) {
    CreateWorker(2);
    std::vector<std::shared_ptr<Device>> devices;
    for (int i = 0; i < 4; ++i) devices.push_back(AddDevice("amp " + std::to_string(i), true));
    worker_->Start();
    // Each push comes when the threads have just gone back to waiting. A wake-up lost between a
    // thread's check of the queue and its wait would leave a handle unprocessed.
    for (std::size_t i = 0; i < 300; ++i) {
        const auto& device = devices[i % devices.size()];
        Push(device, device->GetActiveInstance().instance);
        ASSERT_TRUE(recorder_.WaitForCount(i + 1, std::chrono::seconds(30))) << "push " << i;
    }
    worker_->Stop();
}

TEST_F(DeviceInstanceUpdateWorkerTest, DestroyingARunningWorkerDrainsAndEndsIt) {
    CreateWorker(3);
    const auto device = AddDevice("amp", true);
    worker_->Start();
    Push(device, device->GetActiveInstance().instance);
    worker_.reset();
    EXPECT_EQ(recorder_.Count(), 1u);
}

}  // namespace
