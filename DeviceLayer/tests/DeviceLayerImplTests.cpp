/*
 * Drives a DeviceLayerImpl through its public calls and checks device lists, states, instances,
 * log output and published events. A report creates an unmanaged device, managing moves it to the
 * other repository, and a further report in Normal adds an incoming instance, which resolving or
 * unmanaging then activates. Fake factories supply the instances, and a recording subscription
 * manager keeps the events in order. The operation mode decides whether requested updates run,
 * wait or are dropped, so many tests first take and release the initialization lock. The last two
 * tests use the layer from several threads at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "DeviceLayerImpl.hpp"
#include "FakeDeviceInstance.hpp"
#include "LogCapture.hpp"
#include "Logger.hpp"
#include "RecordingSubscriptionManager.hpp"
#include "data/JsonNesting.hpp"
#include "device/IDeviceInstance.hpp"
#include "device/ZeltoIDGenerator.hpp"

using namespace DeviceLayer;
using namespace DeviceLayerTests;
using Common::InstanceClassification;
using Common::InstanceState;

namespace {

// GoogleTest builds a new fixture object for each test, so devices, events and operation mode
// start fresh. The log level is the exception: it is set through static Logger calls, and the
// tests that change it set it back.
class DeviceLayerCoreTest : public ::testing::Test {
  protected:
    // Instances of the "PA-V" factory start in state Virtual, which CreateVirtualDevice relies on
    // in these tests. The layer is not brought to Normal here, so a test that needs Normal has to
    // get there itself.
    void SetUp() override {
        layer->RegisterFactory(amplifiers);
        virtuals->SetInitialState(InstanceState::Virtual);
        layer->RegisterFactory(virtuals);
    }

    // Brings the layer to Normal with a running worker.
    void toNormal() { layer->AcquireInitializationLock(); }

    // Precondition: the handle is still alive, because the result of Lock() is dereferenced
    // unchecked. The cast gives null for an instance that is not a FakeDeviceInstance. The
    // returned pointer shares ownership, so the fake can still be inspected after the layer has
    // dropped its device.
    static std::shared_ptr<FakeDeviceInstance> instanceOf(
        const std::shared_ptr<Common::IDeviceInstanceHandle>& handle) {
        return std::dynamic_pointer_cast<FakeDeviceInstance>(handle->Lock()->GetInstance());
    }

    // A managed device with a ready active instance and a ready incoming one (out of sync).
    std::shared_ptr<Common::IDevice> outOfSyncDevice(const std::string& identifier) {
        // The first report creates the device with its active instance. The order of the following
        // steps matters: the second report yields an incoming instance only when the device is
        // managed and the layer is in Normal; otherwise the active instance is reused.
        layer->ReportDevice("PA-1", identifier);
        const auto uuid = Common::deviceIdFromText(identifier);
        layer->ManageDevice(uuid);
        // The lock object is a discarded temporary, so it is released at the end of the statement
        // inside toNormal, and that release is what leads to Normal.
        toNormal();
        layer->ReportDevice("PA-1", identifier);
        auto device = layer->GetDevice(uuid);
        // EXPECT rather than ASSERT, because ASSERT macros return without a value and cannot be
        // used in a function that returns one.
        EXPECT_EQ(device->GetState(), Common::DeviceStateCode::OutOfSync);
        return device;
    }

    // Declared before the layer, which is constructed with it. Members are destroyed in reverse
    // order, so the recorder outlives the layer.
    RecordingSubscriptionManager events;
    std::shared_ptr<FakeDeviceInstanceFactory> amplifiers =
        std::make_shared<FakeDeviceInstanceFactory>("PA-1", "amp-from-factory");
    // The second argument is the identifier of the virtual device: its UUID equals
    // deviceIdFromText("virtual-amp").
    std::shared_ptr<FakeDeviceInstanceFactory> virtuals =
        std::make_shared<FakeDeviceInstanceFactory>("PA-V", "virtual-amp");
    std::unique_ptr<DeviceLayerImpl> layer = std::make_unique<DeviceLayerImpl>(events);
};

// The UUID is derived from the identifier text, so both reports lead to the same device. The
// second report must not add an instance either, since an unmanaged device has nothing to be out
// of sync with.
TEST_F(DeviceLayerCoreTest, ReportingTheSameIdentifierTwiceGivesOneUnmanagedDevice) {
    auto first = layer->ReportDevice("PA-1", "amp-1");
    auto second = layer->ReportDevice("PA-1", "amp-1");
    const auto uuid = Common::deviceIdFromText("amp-1");
    EXPECT_EQ(layer->GetDeviceUUIDs(), std::vector<boost::uuids::uuid>{uuid});
    EXPECT_EQ(layer->GetUnmanagedDeviceUUIDs(), std::vector<boost::uuids::uuid>{uuid});
    EXPECT_TRUE(layer->GetManagedDeviceUUIDs().empty());
    // The handles are compared by Equals, so the test does not demand that both reports return the
    // same handle object.
    EXPECT_TRUE(first->Equals(*second));
    EXPECT_EQ(layer->GetDevice(uuid)->GetInstances().size(), 1U);
    EXPECT_EQ(layer->GetDeviceState(uuid), DeviceState::Unmanaged);
}

// A refused call must leave no trace: no half-created device after an unknown type, and no event
// after any of the failures.
TEST_F(DeviceLayerCoreTest, UnknownTypesAndDevicesAreRefused) {
    EXPECT_THROW(layer->ReportDevice("nope", "amp-1"),
                 IDeviceInstanceFactoryRegistry::DeviceInstanceFactoryNotFoundException);
    EXPECT_THROW(layer->CreateVirtualDevice("nope"),
                 IDeviceInstanceFactoryRegistry::DeviceInstanceFactoryNotFoundException);
    EXPECT_TRUE(layer->GetDeviceUUIDs().empty());

    const auto unknown = Common::deviceIdFromText("ghost");
    EXPECT_THROW(layer->GetDevice(unknown), IDeviceManager::DeviceNotFoundException);
    EXPECT_THROW(layer->GetDeviceState(unknown), IDeviceManager::DeviceNotFoundException);
    EXPECT_THROW(layer->ManageDevice(unknown), IDeviceManager::DeviceNotFoundException);
    // UnmanageDevice reports an unknown device with the exception type of the repository, while
    // the calls above use that of the device manager. Callers that tolerate a missing device have
    // to catch both.
    EXPECT_THROW(layer->UnmanageDevice(unknown), IDeviceRepository::DeviceNotFoundException);
    EXPECT_TRUE(events.Events().empty());
}

TEST_F(DeviceLayerCoreTest, ManagedDeviceGetsAnIncomingInstanceOnlyOutsideInitialization) {
    const auto uuid = Common::deviceIdFromText("amp-1");
    auto active = instanceOf(layer->ReportDevice("PA-1", "amp-1"));
    layer->ManageDevice(uuid);
    {
        // The guard keeps the layer initializing until the closing brace. Within that time a
        // report of a managed device hands back the active instance, so reports during start-up do
        // not put devices out of sync.
        auto recall = layer->AcquireInitializationLock();
        auto handle = layer->ReportDevice("PA-1", "amp-1");
        EXPECT_EQ(instanceOf(handle), active);
        EXPECT_EQ(layer->GetDevice(uuid)->GetInstances().size(), 1U);
    }
    // The guard is gone and the layer is in Normal, so the same call now creates a second
    // instance, classified as Incoming, and the device turns OutOfSync.
    auto handle = layer->ReportDevice("PA-1", "amp-1");
    auto device = layer->GetDevice(uuid);
    EXPECT_NE(instanceOf(handle), active);
    EXPECT_EQ(device->GetInstance(instanceOf(handle)).classification,
              InstanceClassification::Incoming);
    EXPECT_EQ(layer->GetDeviceState(uuid), DeviceState::OutOfSync);
}

TEST_F(DeviceLayerCoreTest, ManagingMovesTheDeviceAndPublishesAnUpdate) {
    layer->ReportDevice("PA-1", "amp-1");
    const auto uuid = Common::deviceIdFromText("amp-1");
    layer->ManageDevice(uuid);
    layer->ManageDevice(uuid);  // already managed: nothing more happens
    EXPECT_EQ(layer->GetManagedDeviceUUIDs(), std::vector<boost::uuids::uuid>{uuid});
    EXPECT_TRUE(layer->GetUnmanagedDeviceUUIDs().empty());
    // The record was not cleared after the report, so a size of one shows two things: neither the
    // report nor the second ManageDevice published anything.
    const auto published = events.Events();
    ASSERT_EQ(published.size(), 1U);
    EXPECT_EQ(published[0].name, "DeviceManager.DeviceUpdate");
    // The kind goes with the event: these tests expect 1 for a discovery, 2 for a device update
    // and 3 for an instance activation.
    EXPECT_EQ(published[0].identifierKind, 2);
    EXPECT_EQ(published[0].identifierDevice, uuid);
    EXPECT_EQ(layer->GetDeviceState(uuid), DeviceState::InSync);
}

// Creating and dropping a virtual device both publish DeviceDiscovery, told apart by the found
// flag: true on creation, false on removal. The drop publishes no DeviceUpdate, unlike the
// unmanaging of a live device.
TEST_F(DeviceLayerCoreTest, UnmanagingAVirtualDeviceDropsIt) {
    auto device = layer->CreateVirtualDevice("PA-V");
    const auto uuid = device->GetUUID();
    EXPECT_EQ(uuid, Common::deviceIdFromText("virtual-amp"));
    EXPECT_EQ(layer->GetDeviceState(uuid), DeviceState::Virtual);

    layer->UnmanageDevice(uuid);
    EXPECT_TRUE(layer->GetDeviceUUIDs().empty());
    const auto published = events.Events();
    ASSERT_EQ(published.size(), 2U);
    EXPECT_EQ(published[0].name, "DeviceManager.DeviceDiscovery");
    EXPECT_TRUE(published[0].found);
    EXPECT_EQ(published[0].identifierKind, 1);
    EXPECT_EQ(published[1].name, "DeviceManager.DeviceDiscovery");
    EXPECT_FALSE(published[1].found);
    EXPECT_EQ(published[1].device, uuid);
}

// A live device goes back to the unmanaged repository instead of being dropped, and its active
// instance is told so, which the fake shows through IsUnmanaged. Subscribers get a DeviceUpdate,
// not a discovery with found set to false.
TEST_F(DeviceLayerCoreTest, UnmanagingALiveDeviceKeepsItUnmanaged) {
    auto active = instanceOf(layer->ReportDevice("PA-1", "amp-1"));
    const auto uuid = Common::deviceIdFromText("amp-1");
    layer->ManageDevice(uuid);
    events.Take();

    layer->UnmanageDevice(uuid);
    EXPECT_EQ(layer->GetUnmanagedDeviceUUIDs(), std::vector<boost::uuids::uuid>{uuid});
    EXPECT_TRUE(active->IsUnmanaged());
    const auto published = events.Events();
    ASSERT_EQ(published.size(), 1U);
    EXPECT_EQ(published[0].name, "DeviceManager.DeviceUpdate");
}

TEST_F(DeviceLayerCoreTest, UnmanagingAnOutOfSyncDeviceTakesOverTheDevicesConfiguration) {
    auto device = outOfSyncDevice("amp-1");
    // Copied before the call, because unmanaging makes this instance the active one and it can
    // then no longer be fetched as the incoming one.
    const auto incoming = device->GetReadyIncomingInstance();
    events.Take();
    layer->UnmanageDevice(device->GetUUID());
    EXPECT_EQ(device->GetActiveInstance().instance, incoming.instance);
    const auto published = events.Events();
    ASSERT_EQ(published.size(), 2U);
    // The order is part of the expectation: the activation of the new instance is published before
    // the update that reports the device as unmanaged.
    EXPECT_EQ(published[0].name, "DeviceManager.DeviceInstanceActivation");
    EXPECT_EQ(published[1].name, "DeviceManager.DeviceUpdate");
}

TEST_F(DeviceLayerCoreTest, ResolveOutOfSyncKeepsOrTakesOverTheConfiguration) {
    // Both resolutions end with the incoming instance active and the old one gone; they differ in
    // whose settings survive. With 0 the incoming instance receives "service settings" from the
    // old active one, with 1 it keeps its own "device settings". Each round uses its own
    // identifier, amp-0 and amp-1, because both run on the same layer.
    for (int resolution : {0, 1}) {
        const std::string identifier = "amp-" + std::to_string(resolution);
        auto device = outOfSyncDevice(identifier);
        // Both are held by value, so their ids and instances can still be compared after the
        // active instance has been replaced.
        const auto active = device->GetActiveInstance();
        const auto incoming = device->GetReadyIncomingInstance();
        fake(active)->SetSettings(Common::bytesFromText("service settings"));
        fake(incoming)->SetSettings(Common::bytesFromText("device settings"));
        events.Take();

        layer->ResolveOutOfSync(device->GetUUID(),
                                static_cast<DeviceLayer::OutOfSyncResolution>(resolution));

        const auto now = device->GetActiveInstance();
        EXPECT_EQ(now.instance, incoming.instance);
        EXPECT_EQ(now.instanceId, incoming.instanceId);
        EXPECT_EQ(Common::textFromBytes(fake(now)->Settings()),
                  resolution == 0 ? "service settings" : "device settings");
        // The former active instance must be removed from the device, otherwise two would remain
        // after the conflict is settled.
        EXPECT_EQ(device->GetInstances().size(), 1U);
        const auto published = events.Events();
        ASSERT_EQ(published.size(), 1U);
        EXPECT_EQ(published[0].name, "DeviceManager.DeviceInstanceActivation");
        EXPECT_EQ(published[0].identifierKind, 3);
        EXPECT_EQ(published[0].active, incoming.instanceId);
        EXPECT_EQ(published[0].previous, active.instanceId);
    }
}

// An unsupported resolution must throw before anything is changed: the active instance stays and
// both instances remain. The value is checked only when there is something to resolve, which is
// why 7 passes without an exception for the unknown device further down.
TEST_F(DeviceLayerCoreTest, ResolveOutOfSyncRefusesOtherResolutionsAndIgnoresUnknownDevices) {
    auto device = outOfSyncDevice("amp-1");
    const auto active = device->GetActiveInstance();
    events.Take();
    try {
        layer->ResolveOutOfSync(device->GetUUID(),
                                static_cast<DeviceLayer::OutOfSyncResolution>(2));
        // Reached only if the call returned normally. FAIL records the failure and leaves the test
        // function, so the checks below do not run.
        FAIL() << "resolution 2 accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported OOS resolution.");
    }
    EXPECT_EQ(device->GetActiveInstance().instance, active.instance);
    EXPECT_EQ(device->GetInstances().size(), 2U);

    // Nothing to resolve: unknown device, or a device without a ready incoming instance.
    layer->ResolveOutOfSync(Common::deviceIdFromText("ghost"),
                            static_cast<DeviceLayer::OutOfSyncResolution>(7));
    // Reported once and then managed, so amp-2 has an active instance but no incoming one. A valid
    // resolution then has no effect and publishes nothing.
    layer->ReportDevice("PA-1", "amp-2");
    layer->ManageDevice(Common::deviceIdFromText("amp-2"));
    // Clears the event of ManageDevice, so that the final check sees only what ResolveOutOfSync
    // publishes.
    events.Take();
    layer->ResolveOutOfSync(Common::deviceIdFromText("amp-2"),
                            DeviceLayer::OutOfSyncResolution::TakeDeviceSettings);
    EXPECT_TRUE(events.Events().empty());
}

// Being unmanaged hides the state of the instance: whatever the active instance reports, the
// public state is Unmanaged until the device is managed. From then on it is derived from the
// active instance, with Ready shown as InSync as long as no incoming instance disagrees.
TEST_F(DeviceLayerCoreTest, PublicStateFollowsTheActiveInstance) {
    struct Case {
        InstanceState active;
        DeviceState expected;
    };
    const std::vector<Case> cases = {{InstanceState::Ready, DeviceState::InSync},
                                     {InstanceState::Offline, DeviceState::Offline},
                                     {InstanceState::Virtual, DeviceState::Virtual},
                                     {InstanceState::NotReady, DeviceState::NotReady},
                                     {InstanceState::Incompatible, DeviceState::Incompatible}};
    int n = 0;
    for (const auto& c : cases) {
        // A new identifier per case, amp-0 to amp-4, gives each case a device that has not been
        // managed yet.
        const std::string identifier = "amp-" + std::to_string(n++);
        auto active = instanceOf(layer->ReportDevice("PA-1", identifier));
        const auto uuid = Common::deviceIdFromText(identifier);
        active->SetState(c.active);
        EXPECT_EQ(layer->GetDeviceState(uuid), DeviceState::Unmanaged);
        layer->ManageDevice(uuid);
        EXPECT_EQ(layer->GetDeviceState(uuid), c.expected) << identifier;
    }
}

TEST_F(DeviceLayerCoreTest, UpdatesRequestedWhileInitializingRunWhenNormalIsReached) {
    auto handle = layer->ReportDevice("PA-1", "amp-1");
    auto instance = instanceOf(handle);
    {
        // Updates are held back while this guard lives. Its release at the closing brace runs
        // them, so two requests for the same instance end in one update.
        auto recall = layer->AcquireInitializationLock();
        layer->InvalidateDevice(handle);
        layer->InvalidateDevice(handle);  // the queue keeps one request per instance
        EXPECT_EQ(instance->UpdateCount(), 0);
    }
    // Reaching Normal drains the initialization queue before the call returns.
    EXPECT_EQ(instance->UpdateCount(), 1);
    EXPECT_EQ(layer->GetOperationMode(), OperationMode::Normal);
}

// Disposing differs from the other modes in that requests are not kept for later. The test holds
// its own pointer to the fake instance, so the update count can still be read once the layer has
// dropped its devices.
TEST_F(DeviceLayerCoreTest, UpdatesRequestedWhileDisposingAreDropped) {
    auto handle = layer->ReportDevice("PA-1", "amp-1");
    auto instance = instanceOf(handle);
    toNormal();
    layer->DisposeDevices();
    EXPECT_EQ(layer->GetOperationMode(), OperationMode::Disposing);
    EXPECT_TRUE(layer->GetDeviceUUIDs().empty());
    // Taking and releasing the update lock after this request would apply anything still pending.
    // A count of 0 after that shows the request was discarded, not just delayed.
    layer->InvalidateDevice(handle);
    { auto pause = layer->AcquireUpdateLock(); }
    EXPECT_EQ(instance->UpdateCount(), 0);
}

TEST_F(DeviceLayerCoreTest, InvalidatingAnExpiredHandleOnlyWarns) {
    LogCapture log;
    std::weak_ptr<Common::IDeviceInstanceHandle> expired;
    {
        auto handle = layer->ReportDevice("PA-1", "amp-1");
        // The weak pointer outlives the handle, which ends with this block because the layer does
        // not keep it alive. The device itself still exists in the layer; only the way to it
        // through this handle is gone.
        expired = handle;
    }
    // Must neither throw nor crash, since a caller may hold a handle longer than it is valid. One
    // warning is the whole effect.
    layer->InvalidateDevice(expired);
    EXPECT_EQ(log.Count("warning", "Invalidate expired device not possible."), 1U);
}

// The update lock applies what was requested before it is granted, holds back what is requested
// while it is held, and applies that once it is dropped, back in Normal.
TEST_F(DeviceLayerCoreTest, TheUpdateLockAppliesPendingUpdatesAndHoldsNewOnes) {
    auto handle = layer->ReportDevice("PA-1", "amp-1");
    auto instance = instanceOf(handle);
    toNormal();
    {
        // Requested in Normal, where a worker may apply it at any moment. Either the worker has
        // done so or taking the lock does, so the count is 1 as soon as the lock is held.
        layer->InvalidateDevice(handle);
        auto pause = layer->AcquireUpdateLock();
        EXPECT_EQ(layer->GetOperationMode(), OperationMode::NotStarted);
        EXPECT_EQ(instance->UpdateCount(), 1);
        // The lock is held, so this request stays queued and the count remains 1. Releasing the
        // lock applies it before the checks below, which therefore need no waiting and see 2.
        layer->InvalidateDevice(handle);
        EXPECT_EQ(instance->UpdateCount(), 1);
    }
    EXPECT_EQ(layer->GetOperationMode(), OperationMode::Normal);
    EXPECT_EQ(instance->UpdateCount(), 2);
}

// Switching to the mode the layer is in changes nothing: in NotStarted, updates requested stay
// where they are.
TEST_F(DeviceLayerCoreTest, SwitchingToTheCurrentModeDoesNothing) {
    auto handle = layer->ReportDevice("PA-1", "amp-1");
    auto instance = instanceOf(handle);
    toNormal();
    // Held to the end of the test, so the layer stays in NotStarted while the switch is tried.
    auto pause = layer->AcquireUpdateLock();
    layer->InvalidateDevice(handle);
    // A switch that ran its usual steps here could drain the queue and raise the count to 1. The
    // request has to stay queued until the lock is released.
    layer->SwitchOperationMode(OperationMode::NotStarted);
    EXPECT_EQ(instance->UpdateCount(), 0);
    EXPECT_EQ(layer->GetOperationMode(), OperationMode::NotStarted);
}

// Calls the state callback directly, with the old active instance and state followed by the new
// ones. This covers transitions without having to bring a real device into them.
TEST_F(DeviceLayerCoreTest, StateChangesBecomeEvents) {
    auto device = layer->CreateVirtualDevice("PA-V");
    const auto uuid = device->GetUUID();
    const auto active = device->GetActiveInstance().instanceId;
    const auto other = Common::randomUuid();
    events.Take();
    using Code = Common::DeviceStateCode;

    // Neither the instance nor the state differs, so nothing may be published.
    layer->OnDeviceStateChanged(device, active, Code::Virtual, active, Code::Virtual);
    EXPECT_TRUE(events.Events().empty());
    // Both differ here, and each difference gives its own event: the changed instance an
    // activation naming the previous id, the changed state an update. The activation comes first.
    layer->OnDeviceStateChanged(device, other, Code::Virtual, active, Code::InSync);
    auto published = events.Take();
    ASSERT_EQ(published.size(), 2U);
    EXPECT_EQ(published[0].name, "DeviceManager.DeviceInstanceActivation");
    EXPECT_EQ(published[0].previous, other);
    EXPECT_EQ(published[1].name, "DeviceManager.DeviceUpdate");

    // An unmanaged device that went offline is forgotten.
    layer->UnmanageDevice(uuid);  // virtual: dropped already
    layer->ReportDevice("PA-1", "amp-1");
    auto live = layer->GetDevice(Common::deviceIdFromText("amp-1"));
    events.Take();
    const auto liveActive = live->GetActiveInstance().instanceId;
    // The same callback for an unmanaged device that turns Offline removes it from the layer and
    // publishes a discovery with found set to false, in place of an update. The local pointer
    // keeps the device object alive during the call.
    layer->OnDeviceStateChanged(live, liveActive, Code::InSync, liveActive, Code::Offline);
    published = events.Take();
    ASSERT_EQ(published.size(), 1U);
    EXPECT_EQ(published[0].name, "DeviceManager.DeviceDiscovery");
    EXPECT_FALSE(published[0].found);
    EXPECT_TRUE(layer->GetDeviceUUIDs().empty());
}

// The owner is found through the instance object, over managed and unmanaged devices. Two devices
// exist, so returning just the first one would fail one of the checks.
TEST_F(DeviceLayerCoreTest, GetDeviceOfInstanceFindsTheOwner) {
    auto instance = instanceOf(layer->ReportDevice("PA-1", "amp-1"));
    auto device = layer->CreateVirtualDevice("PA-V");
    EXPECT_EQ(layer->GetDeviceOfInstance(*instance)->GetUUID(), Common::deviceIdFromText("amp-1"));
    EXPECT_EQ(layer->GetDeviceOfInstance(*device->GetActiveInstance().instance), device);
    // Built outside any factory and added to no device, so the search runs through the existing
    // devices without a match and throws.
    FakeDeviceInstance stranger("stranger", InstanceState::Ready);
    EXPECT_THROW(layer->GetDeviceOfInstance(stranger), IDeviceManager::DeviceNotFoundException);
}

TEST_F(DeviceLayerCoreTest, ComponentSettingsSetTheLogLevel) {
    EXPECT_EQ(layer->name(), "DeviceLayerImpl");
    EXPECT_TRUE(layer->store().empty());
    EXPECT_TRUE(layer->captureState().empty());
    struct Case {
        std::string settings;
        bool infoPasses;
        bool tracePasses;
    };
    // The order of the cases matters, because each starts with the level the previous one left.
    // The missing key and the empty block expect info to pass only because the case before them
    // set "info".
    const std::vector<Case> cases = {
        {R"({"log_level":"warning"})", false, false},
        {R"({"log_level":"info"})", true, false},
        {R"({"other":1})", true, false},           // no key: unchanged
        {"", true, false},                         // empty block: ignored
        {R"({"log_level":"Debug"})", true, true},  // unknown text: everything
        {R"({"log_level":"error"})", false, false},
    };
    for (const auto& c : cases) {
        layer->recall(Common::bytesFromText(c.settings));
        // Started after the recall, so the capture covers the probes and not what the layer may
        // log while reading its settings.
        LogCapture log;
        ZLOG(Logger::LogLevel::Info) << "info probe";
        ZLOG(Logger::LogLevel::Trace) << "trace probe";
        EXPECT_EQ(log.Count("info", "info probe"), c.infoPasses ? 1U : 0U) << c.settings;
        EXPECT_EQ(log.Count("trace", "trace probe"), c.tracePasses ? 1U : 0U) << c.settings;
    }
    // Text that is not empty but not valid JSON is an error for the caller, unlike the empty
    // block, which is ignored.
    EXPECT_THROW(layer->recall(Common::bytesFromText("{not json")), std::exception);
    // The level belongs to the whole process and outlives the layer, so it is opened up again for
    // the tests that follow.
    Logger::setLogLevel(Logger::LogLevel::Trace);
}

// A log level that is no text is read from its JSON form, written level by level: settings
// nested deeper than the bound are refused unread.
TEST_F(DeviceLayerCoreTest, ComponentSettingsAreReadUpToTheNestingBound) {
    // The enclosing object counts as one level and the arrays supply the rest: a depth of 3 gives
    // {"log_level":[[]]}. The depth must be at least 1, as the unsigned subtraction would wrap
    // around at 0.
    const auto settings = [](std::size_t depth) {
        return Common::bytesFromText(R"({"log_level":)" + std::string(depth - 1, '[') +
                                     std::string(depth - 1, ']') + "}");
    };
    struct Case {
        std::size_t depth;
        bool read;
    };
    // The first two depths sit on both sides of the bound, the last accepted and the first
    // refused. A million levels shows that refusing does not itself depend on walking down the
    // nesting.
    for (const auto& c : {Case{Common::kMaxDataNesting, true},
                          Case{Common::kMaxDataNesting + 1, false}, Case{1'000'000, false}}) {
        SCOPED_TRACE(c.depth);
        // Starts each round with info messages blocked. The probe below then tells whether the
        // nested value was read: it passes after an accepted value and stays blocked after a
        // refused one, which must leave the level alone.
        layer->recall(Common::bytesFromText(R"({"log_level":"error"})"));
        if (c.read) {
            layer->recall(settings(c.depth));
        } else {
            EXPECT_THROW(layer->recall(settings(c.depth)), std::invalid_argument);
        }
        // A level the layer does not know lets everything pass.
        LogCapture log;
        ZLOG(Logger::LogLevel::Info) << "info probe";
        EXPECT_EQ(log.Count("info", "info probe"), c.read ? 1U : 0U);
    }
    Logger::setLogLevel(Logger::LogLevel::Trace);
}

// Managing and unmanaging moves a device between the two repositories; a lookup from another
// thread at any moment of the move (an update worker, a report of the extension) must find it.
// Missing it there drops the update for good, and a report would build a second device.
TEST_F(DeviceLayerCoreTest, ADeviceMovingBetweenRepositoriesIsAlwaysFound) {
    // The device is reported once, so it has a single instance and the moves below involve no
    // incoming one.
    layer->ReportDevice("PA-1", "amp-1");
    toNormal();
    const auto uuid = Common::deviceIdFromText("amp-1");
    const auto original = layer->GetDevice(uuid);

    // The mover goes on until both sides have done their share, however the threads are
    // scheduled: the lookups overlap the moves.
    constexpr int kRounds = 2000;
    // Each thread reads a variable the other one writes, so both have to be atomic.
    std::atomic<int> lookups{0};
    std::atomic<bool> done{false};
    std::thread mover([&] {
        // Stops only when both counts have reached 2000. If the mover has finished 2000 rounds
        // while the other thread has done 500 lookups, it goes on moving until the rest are done,
        // so no lookup runs against a device at rest.
        for (int i = 0; i < kRounds || lookups < kRounds; ++i) {
            layer->ManageDevice(uuid);
            layer->UnmanageDevice(uuid);
        }
        done = true;
    });
    // Plain integers suffice, as only this thread touches them. A lookup that finds a different
    // object counts in other, which would mean a second device had been built for the same UUID.
    int missed = 0, other = 0, listedTwice = 0;
    while (!done) {
        ++lookups;
        try {
            if (layer->GetDevice(uuid) != original) ++other;
        } catch (const IDeviceManager::DeviceNotFoundException&) {
            ++missed;
        }
        const auto uuids = layer->GetDeviceUUIDs();
        // Counts any result but one: 0 when the listing misses the device between the
        // repositories, 2 when it sees it in both.
        if (std::count(uuids.begin(), uuids.end(), uuid) != 1) ++listedTwice;
    }
    // The mover uses locals of this test by reference, so it has to end before they go out of
    // scope.
    mover.join();
    EXPECT_GE(lookups, kRounds);
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(listedTwice, 0);
    EXPECT_EQ(layer->GetDevice(uuid), original);
}

// Reports, invalidations, manage/unmanage and mode switches from several threads at once: the
// layer must neither deadlock nor lose a device.
TEST_F(DeviceLayerCoreTest, ConcurrentUseStaysConsistent) {
    constexpr int kDevices = 6;
    constexpr int kIterations = 150;
    std::vector<std::string> identifiers;
    for (int i = 0; i < kDevices; ++i) identifiers.push_back("amp-" + std::to_string(i));
    for (const auto& id : identifiers) layer->ReportDevice("PA-1", id);
    toNormal();

    std::atomic<int> failures{0};
    // Runs one step repeatedly on randomly picked devices. Each thread has its own generator with
    // a fixed seed, so the sequence of picks repeats from run to run, while the interleaving of
    // the threads does not.
    auto worker = [&](int seed, auto&& step) {
        std::mt19937 random(seed);
        for (int i = 0; i < kIterations; ++i) {
            try {
                // Not finding a device is tolerated in both exception types, because
                // UnmanageDevice throws the one of the repository. Anything else counts as a
                // failure, and the loop goes on so that the other threads keep their load.
                step(identifiers[random() % kDevices], random);
            } catch (const IDeviceManager::DeviceNotFoundException&) {
            } catch (const IDeviceRepository::DeviceNotFoundException&) {
            } catch (const std::exception& e) {
                ++failures;
                ADD_FAILURE() << e.what();
            }
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(worker, 1, [&](const std::string& id, std::mt19937&) {
        // The handle stays in a local variable until the invalidation is done, because an expired
        // one would only produce a warning.
        auto handle = layer->ReportDevice("PA-1", id);
        layer->InvalidateDevice(handle);
    });
    threads.emplace_back(worker, 2, [&](const std::string& id, std::mt19937& random) {
        const auto uuid = Common::deviceIdFromText(id);
        // A second draw from the same generator: the first chose the device, this one chooses the
        // direction of the move.
        if (random() % 2) {
            layer->ManageDevice(uuid);
        } else {
            layer->UnmanageDevice(uuid);
        }
    });
    threads.emplace_back(worker, 3, [&](const std::string&, std::mt19937& random) {
        // Each guard ends with its branch, so every iteration enters a mode and leaves it again
        // while the other threads are working.
        if (random() % 2) {
            auto recall = layer->AcquireInitializationLock();
        } else {
            auto pause = layer->AcquireUpdateLock();
        }
    });
    threads.emplace_back(worker, 4, [&](const std::string& id, std::mt19937&) {
        const auto uuid = Common::deviceIdFromText(id);
        (void)layer->GetDeviceState(uuid);
        // Often there is nothing to resolve, which is no error. When there is, the active instance
        // is replaced while reports and moves are going on.
        layer->ResolveOutOfSync(uuid, DeviceLayer::OutOfSyncResolution::TakeDeviceSettings);
        (void)layer->GetDeviceUUIDs();
    });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);

    // Goes through initialization once more now that the test threads have ended, so that updates
    // still queued are run before the final state is checked.
    toNormal();
    // Every device is known exactly once, in one of the two repositories, with one active
    // instance.
    auto uuids = layer->GetDeviceUUIDs();
    // Both lists are sorted, since a device may have ended in either repository and the order of
    // the listing is not the point. Comparing whole lists catches a lost, a doubled and a foreign
    // device alike.
    std::sort(uuids.begin(), uuids.end());
    std::vector<boost::uuids::uuid> expected;
    for (const auto& id : identifiers) expected.push_back(Common::deviceIdFromText(id));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(uuids, expected);
    for (const auto& uuid : expected) {
        auto device = layer->GetDevice(uuid);
        // Counts active instances only, because a device may rightly still have an incoming one
        // from the last reports.
        EXPECT_EQ(device->GetInstances(InstanceClassification::Active).size(), 1U);
    }
    EXPECT_EQ(layer->GetOperationMode(), OperationMode::Normal);
}

}  // namespace
