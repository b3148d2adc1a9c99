/*
 * Exercises a device's list of instances: creating, classifying, activating, removing and looking
 * up entries, and the state code derived from them. Each test starts from a fresh device with one
 * active instance and drives it through its public calls, while the fake factory and instances
 * supply identifiers and states. The main rules are that one active entry remains, that creating
 * an incoming entry leaves only the newest incoming one, and that a refused call changes nothing.
 */
#include <gtest/gtest.h>

#include <boost/uuid/uuid.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Device.hpp"
#include "FakeDeviceInstance.hpp"
#include "device/ZeltoIDGenerator.hpp"

namespace {

using Common::DeviceInstanceEntry;
using Common::DeviceStateCode;
using Common::IDevice;
using Common::InstanceClassification;
using DeviceLayer::Device;
using DeviceLayerTests::fake;
using DeviceLayerTests::FakeDeviceInstanceFactory;

constexpr auto kActive = InstanceClassification::Active;
constexpr auto kIncoming = InstanceClassification::Incoming;
constexpr auto kUnclassified = InstanceClassification::Unclassified;

// Keeps the list order, so comparisons with an expected vector check order as well as membership.
std::vector<boost::uuids::uuid> instanceIds(const std::vector<DeviceInstanceEntry>& entries) {
    std::vector<boost::uuids::uuid> ids;
    for (const auto& entry : entries) ids.push_back(entry.instanceId);
    return ids;
}

// Runs `action` and returns the message of the exception of type E it raised.
template <typename E>
std::optional<std::string> messageOf(const std::function<void()>& action) {
    // An exception of another type is not caught and fails the test. No exception gives nullopt,
    // which differs from any expected message.
    try {
        action();
    } catch (const E& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

// A device of type "amp" whose instances report the identifier "serial-1", created with its
// one active instance.
class DeviceTest : public ::testing::Test {
  protected:
    std::shared_ptr<FakeDeviceInstanceFactory> factory_ =
        std::make_shared<FakeDeviceInstanceFactory>("amp", "serial-1");
    std::shared_ptr<std::recursive_mutex> lock_ = std::make_shared<std::recursive_mutex>();
    std::shared_ptr<Device> device_ = Device::Create(factory_, lock_);

    // Asks the device anew at each call, so a test that needs the earlier active entry after a
    // change has to copy it first.
    DeviceInstanceEntry active() { return device_->GetActiveInstance(); }
};

TEST_F(DeviceTest, CreationListsOneActiveInstanceWithTheDeviceLock) {
    const auto entries = device_->GetInstances();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].classification, kActive);
    EXPECT_EQ(entries[0].lock, lock_);
    // The instance ID is random, unlike the device UUID, which is derived from text and comes out
    // the same for the same identifier.
    EXPECT_EQ(entries[0].instanceId.version(), boost::uuids::uuid::version_random_number_based);
    EXPECT_NE(fake(entries[0]), nullptr);
    EXPECT_EQ(device_->GetTypeID(), "amp");
    EXPECT_EQ(device_->GetLock(), lock_);
}

TEST_F(DeviceTest, UuidComesFromTheActiveInstanceOrFromTheGivenIdentifier) {
    EXPECT_EQ(device_->GetUUID(), Common::deviceIdFromText("serial-1"));
    // The third argument replaces the identifier that the active instance reports, here serial-1,
    // as the source of the UUID.
    const auto discovered = Device::Create(factory_, lock_, "discovered-7");
    EXPECT_EQ(discovered->GetUUID(), Common::deviceIdFromText("discovered-7"));
    EXPECT_NE(discovered->GetActiveInstance().instanceId, active().instanceId);
}

TEST_F(DeviceTest, CreationWithoutFactoryOrLockIsRefused) {
    const std::shared_ptr<FakeDeviceInstanceFactory> none;
    EXPECT_EQ(messageOf<IDevice::DeviceException>([&] { Device::Create(none, lock_); }),
              "Cannot create device, invalid factory.");
    EXPECT_EQ(messageOf<IDevice::DeviceException>([&] { Device::Create(none, lock_, "x"); }),
              "Cannot create device, invalid factory.");
    EXPECT_EQ(messageOf<IDevice::DeviceException>([&] { Device::Create(factory_, nullptr); }),
              "Cannot create device, invalid lock.");
}

TEST_F(DeviceTest, CreateInstanceErrorsLeaveTheDeviceUnchanged) {
    struct Case {
        const char* name;
        InstanceClassification classification;
        std::function<void()> arrange;
        const char* message;
    };
    // The cases share one device and their order matters: the second makes the factory return
    // null, the last drops the factory. With those two swapped, SetReturnNone would be called
    // through a null pointer.
    const Case cases[] = {
        {"unclassified", kUnclassified, [] {},
         "Cannot create unclassified instance, maximum count exceeded."},
        {"factory returns no instance", kIncoming, [this] { factory_->SetReturnNone(true); },
         "Cannot create instance, factory returned none."},
        {"factory gone", kIncoming, [this] { factory_.reset(); },
         "Cannot create instance, invalid factory."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = instanceIds(device_->GetInstances());
        c.arrange();
        EXPECT_EQ(messageOf<IDevice::DeviceException>(
                      [&] { device_->CreateInstance(c.classification, 100); }),
                  c.message);
        EXPECT_EQ(instanceIds(device_->GetInstances()), before);
    }
}

// The times 100 and 200 decide which incoming entry stays. The local copy of the first entry keeps
// its instance alive, so HasInstance can still be asked about it.
TEST_F(DeviceTest, IncomingInstancesArePrunedToTheNewestOne) {
    const auto first = device_->CreateInstance(kIncoming, 100);
    const auto second = device_->CreateInstance(kIncoming, 200);
    EXPECT_EQ(second.classification, kIncoming);
    EXPECT_EQ(instanceIds(device_->GetInstances()),
              (std::vector{active().instanceId, second.instanceId}));
    EXPECT_FALSE(device_->HasInstance(*first.instance));
}

// With equal times the order of creation decides; comparing times alone could keep the wrong one
// of the two.
TEST_F(DeviceTest, IncomingInstanceCreatedInTheSameSecondReplacesTheEarlierOne) {
    device_->CreateInstance(kIncoming, 100);
    const auto second = device_->CreateInstance(kIncoming, 100);
    const auto incoming = device_->GetInstances(kIncoming);
    ASSERT_EQ(incoming.size(), 1u);
    EXPECT_EQ(incoming[0].instanceId, second.instanceId);
}

TEST_F(DeviceTest, IncomingInstanceNeverDisplacesTheActiveOne) {
    const auto original = active();
    // A ready incoming instance could take over, yet creation alone must not activate it. The
    // state is set first because the factory applies it only to instances it creates later.
    factory_->SetInitialState(Common::InstanceState::Ready);
    device_->CreateInstance(kIncoming, 100);
    EXPECT_EQ(active().instanceId, original.instanceId);
    EXPECT_EQ(active().instance, original.instance);
}

// Unclassified entries cannot be created directly, so this one is created as incoming and then
// reclassified. The next creation clears it out.
TEST_F(DeviceTest, CreatingAnIncomingInstanceDropsUnclassifiedOnes) {
    const auto parked = device_->CreateInstance(kIncoming, 100);
    device_->ClassifyInstance(parked.instance, kUnclassified);
    device_->CreateInstance(kIncoming, 200);
    EXPECT_TRUE(device_->GetInstances(kUnclassified).empty());
    EXPECT_FALSE(device_->HasInstance(*parked.instance));
}

TEST_F(DeviceTest, ActivatingTheIncomingInstanceRemovesThePreviousActiveOne) {
    // A weak pointer, because a shared one held by the test would keep the previous instance alive
    // and hide whether the device let go of it.
    std::weak_ptr<Common::IDeviceInstance> previous = active().instance;
    const auto incoming = device_->CreateInstance(kIncoming, 100);
    device_->ActivateInstance(incoming.instanceId);
    const auto entries = device_->GetInstances();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].instanceId, incoming.instanceId);
    EXPECT_EQ(entries[0].classification, kActive);
    // The entry keeps its original creation time when it becomes active; activation does not stamp
    // a new one.
    EXPECT_EQ(entries[0].creationTime, 100);
    // Nothing but the device held it, so the previous instance has ended.
    EXPECT_TRUE(previous.expired());
}

TEST_F(DeviceTest, ActivatingTheActiveInstanceChangesNothing) {
    const auto incoming = device_->CreateInstance(kIncoming, 100);
    const auto before = device_->GetInstances();
    // Must not be treated as a replacement of the active instance, so the incoming entry stays as
    // well.
    device_->ActivateInstance(active().instance);
    const auto after = device_->GetInstances();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].instanceId, before[i].instanceId);
        EXPECT_EQ(after[i].classification, before[i].classification);
        EXPECT_EQ(after[i].creationTime, before[i].creationTime);
    }
}

TEST_F(DeviceTest, CreatingAnActiveInstanceReplacesTheActiveOneAndKeepsTheIncoming) {
    const auto previous = active();
    const auto incoming = device_->CreateInstance(kIncoming, 100);
    const auto created = device_->CreateInstance(kActive, 300);
    EXPECT_EQ(created.classification, kActive);
    EXPECT_EQ(created.creationTime, 300);
    EXPECT_EQ(active().instanceId, created.instanceId);
    // The list was previous, incoming. Without previous and with the new entry at the end it is
    // incoming, created.
    EXPECT_EQ(instanceIds(device_->GetInstances()),
              (std::vector{incoming.instanceId, created.instanceId}));
    EXPECT_FALSE(device_->HasInstance(*previous.instance));
}

// The steps build on each other: the refused calls must leave both entries in place for the later
// ones, and the last step makes the incoming entry the active one.
TEST_F(DeviceTest, ClassifyInstance) {
    const auto original = active();
    const auto incoming = device_->CreateInstance(kIncoming, 100);

    // Taking the classification away would leave the device without an active instance, so both
    // the pointer form and the UUID form refuse it.
    EXPECT_EQ(messageOf<IDevice::DeviceException>(
                  [&] { device_->ClassifyInstance(original.instance, kIncoming); }),
              "Invalid re-classification of currently active instance.");
    EXPECT_EQ(messageOf<IDevice::DeviceException>(
                  [&] { device_->ClassifyInstance(original.instanceId, kUnclassified); }),
              "Invalid re-classification of currently active instance.");
    // Unchanged classification: nothing happens, even for the active instance.
    device_->ClassifyInstance(original.instance, kActive);
    EXPECT_EQ(messageOf<IDevice::DeviceInstanceNotFoundException>(
                  [&] { device_->ClassifyInstance(Common::randomUuid(), kIncoming); }),
              "Device instance not found.");

    // An explicit reclassification may leave an unclassified entry in the list.
    device_->ClassifyInstance(incoming.instanceId, kUnclassified);
    EXPECT_EQ(instanceIds(device_->GetInstances(kUnclassified)), std::vector{incoming.instanceId});
    // These are the active entry and the unclassified one: reclassifying does not prune, unlike
    // creating an incoming instance.
    EXPECT_EQ(device_->GetInstances().size(), 2u);

    // Classifying as active activates it.
    device_->ClassifyInstance(incoming.instance, kActive);
    EXPECT_EQ(instanceIds(device_->GetInstances()), std::vector{incoming.instanceId});
    EXPECT_EQ(active().instanceId, incoming.instanceId);
}

TEST_F(DeviceTest, RemoveInstance) {
    const auto original = active();
    const auto incoming = device_->CreateInstance(kIncoming, 100);
    // Made by the factory directly, so the device has no entry for it.
    const auto stranger = factory_->CreateInstance();

    EXPECT_EQ(
        messageOf<IDevice::DeviceException>([&] { device_->RemoveInstance(original.instance); }),
        "Cannot remove active instance.");
    EXPECT_EQ(
        messageOf<IDevice::DeviceException>([&] { device_->RemoveInstance(original.instanceId); }),
        "Cannot remove active instance.");
    // Removing something the device does not hold is quietly ignored, whereas GetInstance and
    // ActivateInstance raise DeviceInstanceNotFoundException for it.
    device_->RemoveInstance(stranger);
    device_->RemoveInstance(Common::randomUuid());
    EXPECT_EQ(device_->GetInstances().size(), 2u);

    device_->RemoveInstance(incoming.instanceId);
    EXPECT_EQ(instanceIds(device_->GetInstances()), std::vector{original.instanceId});
    const auto again = device_->CreateInstance(kIncoming, 200);
    device_->RemoveInstance(again.instance);
    EXPECT_EQ(instanceIds(device_->GetInstances()), std::vector{original.instanceId});
}

TEST_F(DeviceTest, ResetToActiveInstanceKeepsOnlyTheActiveEntry) {
    const auto incoming = device_->CreateInstance(kIncoming, 100);
    device_->ClassifyInstance(incoming.instance, kUnclassified);
    device_->CreateInstance(kIncoming, 200);
    device_->ResetToActiveInstance();
    EXPECT_EQ(instanceIds(device_->GetInstances()), std::vector{active().instanceId});
}

TEST_F(DeviceTest, LookupsFindEntriesByInstanceIdentityOrUuid) {
    const auto incoming = device_->CreateInstance(kIncoming, 100);
    EXPECT_EQ(device_->GetInstance(incoming.instance).instanceId, incoming.instanceId);
    EXPECT_EQ(device_->GetInstance(*incoming.instance).instanceId, incoming.instanceId);
    EXPECT_EQ(device_->GetInstance(incoming.instanceId).instance, incoming.instance);
    EXPECT_TRUE(device_->HasInstance(*incoming.instance));

    // It reports the same identifier as the device's own instances, so finding it would mean that
    // the lookup compares identifiers instead of objects.
    const auto stranger = factory_->CreateInstance();
    EXPECT_FALSE(device_->HasInstance(*stranger));
    const std::function<void()> lookups[] = {
        [&] { device_->GetInstance(stranger); },
        [&] { device_->GetInstance(*stranger); },
        [&] { device_->GetInstance(Common::randomUuid()); },
        [&] { device_->ActivateInstance(stranger); },
        [&] { device_->ActivateInstance(Common::randomUuid()); },
        [&] { device_->UpdateInstance(stranger, true); },
    };
    for (const auto& lookup : lookups) {
        EXPECT_EQ(messageOf<IDevice::DeviceInstanceNotFoundException>(lookup),
                  "Device instance not found.");
    }
}

TEST_F(DeviceTest, ReadyIncomingInstance) {
    // Affects only the incoming instance, as the fixture has already created the active one as
    // Ready. The exception below therefore also shows that a ready active instance is not returned
    // in its place.
    factory_->SetInitialState(Common::InstanceState::NotReady);
    const auto incoming = device_->CreateInstance(kIncoming, 100);
    EXPECT_THROW(device_->GetReadyIncomingInstance(), IDevice::DeviceInstanceNotFoundException);
    // Readiness is asked at the time of the call, so a change of state is enough and no update is
    // needed.
    fake(incoming)->SetState(Common::InstanceState::Ready);
    EXPECT_EQ(device_->GetReadyIncomingInstance().instanceId, incoming.instanceId);
}

struct StateCase {
    const char* name;
    Common::InstanceState active;
    std::optional<Common::InstanceState> incoming;
    DeviceStateCode expected;
};

// The incoming instance is looked at first: Ready gives OutOfSync and Incompatible gives
// Incompatible. The other incoming states tried here leave the answer to the active instance. For
// example, incoming Offline with active Virtual gives Virtual, and the out-of-range value 9 with
// active Offline gives Offline.
TEST_F(DeviceTest, StateCodeFollowsIncomingThenActiveInstance) {
    using S = Common::InstanceState;
    const StateCase cases[] = {
        {"active ready", S::Ready, std::nullopt, DeviceStateCode::InSync},
        {"active offline", S::Offline, std::nullopt, DeviceStateCode::Offline},
        {"active virtual", S::Virtual, std::nullopt, DeviceStateCode::Virtual},
        {"active incompatible", S::Incompatible, std::nullopt, DeviceStateCode::Incompatible},
        {"active not ready", S::NotReady, std::nullopt, DeviceStateCode::NotReady},
        {"both ready", S::Ready, S::Ready, DeviceStateCode::OutOfSync},
        {"incoming ready, active offline", S::Offline, S::Ready, DeviceStateCode::OutOfSync},
        {"incoming incompatible", S::Ready, S::Incompatible, DeviceStateCode::Incompatible},
        {"incoming not ready", S::Ready, S::NotReady, DeviceStateCode::InSync},
        {"incoming offline, active virtual", S::Virtual, S::Offline, DeviceStateCode::Virtual},
        {"incoming out of range", S::Offline, static_cast<S>(9), DeviceStateCode::Offline},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = Device::Create(factory_, lock_);
        fake(device->GetActiveInstance())->SetState(c.active);
        if (c.incoming) fake(device->CreateInstance(kIncoming, 100))->SetState(*c.incoming);
        EXPECT_EQ(device->GetState(), c.expected);
    }
}

TEST_F(DeviceTest, ActiveStateOutOfRangeIsAnError) {
    // Behind the active instance there is nothing to fall back to, so an unknown state raises an
    // error here, unlike one reported by the incoming instance.
    fake(active())->SetState(static_cast<Common::InstanceState>(5));
    EXPECT_EQ(messageOf<std::runtime_error>([&] { device_->GetState(); }),
              "Not implemented! InstanceState @Device::GetState()");
}

}  // namespace
