/*
 * Tests how ZeltoSubscriptionManager routes events to handlers and when it starts and ends the OCA
 * subscriptions behind them. The fixture builds a real Device whose instances come from a factory
 * that gives each one a fake OCA subscription manager. Subscribing to an instance event should put
 * a proxy into that fake; firing the fake calls the proxy, which publishes to the recording
 * handlers. Device-manager events skip the fake and are published directly. Handlers record the
 * names of what they hear, and the fake counts the additions and removals asked of it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "Device.hpp"
#include "FakeDeviceInstance.hpp"
#include "device/DeviceInstanceEvent.hpp"
#include "device/DeviceManagerEvents.hpp"
#include "device/ZeltoIDGenerator.hpp"
#include "subscriptions/ZeltoSubscriptionManager.hpp"

using namespace DeviceLayerTests;
using Common::ZeltoSubscriptionManager;

namespace {

// An instance's OCA subscription manager: remembers the subscriptions it was asked for and
// delivers events to them.
class FakeOcaSubscriptionManager : public OCAModel::IOcaSubscriptionManager {
  public:
    FakeOcaSubscriptionManager() : IOcaSubscriptionManager(OCAModel::OcaClassID{1, 3, 4}, 0) {}

    OCAModel::OcaONo GetObjectNumber() override { return 4; }
    OCAModel::OcaStatus GetLockable(bool&) override { return 8; }
    OCAModel::OcaStatus Lock() override { return 8; }
    OCAModel::OcaStatus Unlock() override { return 8; }
    OCAModel::OcaStatus GetRole(std::string&) override { return 8; }

    OCAModel::OcaStatus AddSubscription(const OCAModel::OcaEvent& event,
                                        std::weak_ptr<OCAModel::IOcaEventHandler> subscriber,
                                        const OCAModel::OcaBlob&) override {
        std::lock_guard lock(mutex);
        // Counts requests and does not filter duplicates, so a manager that subscribes twice for
        // the same event shows up as 2.
        ++added;
        subscriptions.emplace_back(event, subscriber);
        return 0;
    }
    OCAModel::OcaStatus RemoveSubscription(
        const OCAModel::OcaEvent& event,
        std::weak_ptr<OCAModel::IOcaEventHandler> subscriber) override {
        std::lock_guard lock(mutex);
        ++removed;
        // Weak pointers have no equality operator. If neither orders before the other they share
        // the same owner, and that comparison still works once the subscriber has expired, which
        // locking and comparing addresses would not.
        std::erase_if(subscriptions, [&](const auto& s) {
            return s.first == event && !s.second.owner_before(subscriber) &&
                   !subscriber.owner_before(s.second);
        });
        return 0;
    }

    // Delivers the event to every live subscriber of its kind, as the extension would.
    void Fire(const std::shared_ptr<OCAModel::OcaEventData>& data) {
        // Targets are copied under the lock and called after it is released. A handler may come
        // back into AddSubscription or RemoveSubscription while it runs, as happens when the last
        // handler has gone away, and the mutex is not recursive.
        std::vector<std::weak_ptr<OCAModel::IOcaEventHandler>> targets;
        {
            std::lock_guard lock(mutex);
            for (const auto& [event, subscriber] : subscriptions) {
                if (event == OCAModel::OcaEvent{data->EmitterONo, data->EventID}) {
                    targets.push_back(subscriber);
                }
            }
        }
        for (const auto& target : targets) {
            // A subscriber that expired is skipped, but its entry stays until it is removed by
            // request.
            if (auto handler = target.lock()) handler->OnEvent({}, data);
        }
    }

    std::mutex mutex;
    int added = 0;
    int removed = 0;
    std::vector<std::pair<OCAModel::OcaEvent, std::weak_ptr<OCAModel::IOcaEventHandler>>>
        subscriptions;
};

// An instance whose object tree holds just the subscription manager.
class OcaInstance : public FakeDeviceInstance {
  public:
    OcaInstance(std::string identifier, std::shared_ptr<FakeOcaSubscriptionManager> manager)
        : FakeDeviceInstance(std::move(identifier), Common::InstanceState::Ready),
          manager_(std::move(manager)) {}
    // Any other object is reported as not found, so a subscribe that needed more of the tree than
    // this would fail its test.
    std::weak_ptr<OCAModel::IOcaRoot> GetObject(OCAModel::OcaObjectIdentification id) override {
        if (id == OCAModel::OcaSubscriptionManagerIdentification()) return manager_;
        throw ObjectNotFoundException();
    }

  private:
    std::shared_ptr<FakeOcaSubscriptionManager> manager_;
};

// Keeps every manager it hands out, in order of creation. The shared ownership lets a test fire
// events and read counters whatever has become of the instance itself.
class OcaInstanceFactory : public Common::IDeviceInstanceFactory {
  public:
    std::shared_ptr<Common::IDeviceInstance> CreateInstance() override {
        managers.push_back(std::make_shared<FakeOcaSubscriptionManager>());
        return std::make_shared<OcaInstance>("amp", managers.back());
    }
    std::string GetTypeID() override { return "PA-1"; }
    std::vector<std::shared_ptr<FakeOcaSubscriptionManager>> managers;
};

class RecordingHandler : public Common::IEventHandler {
  public:
    // The event has to be alive for the length of the call. Its name is recorded before the hook
    // runs, so the call is counted even if the hook unsubscribes this handler.
    void handle(std::weak_ptr<Common::IEvent> event) override {
        auto locked = event.lock();
        ASSERT_TRUE(locked);
        names.push_back(locked->GetName());
        if (hook) hook();
    }
    std::vector<std::string> names;
    std::function<void()> hook;
};

// Used both to subscribe and to fire: the fake delivers only if emitter number and event ID both
// match.
const OCAModel::OcaEvent kChanged{1000, OCAModel::OcaEventID{1, 1}};

class SubscriptionManagerTest : public ::testing::Test {
  protected:
    // Creating the device makes the factory build its first instance, which gives
    // managers.front(). The device must also be entered in the map, since that is where the
    // subscription manager's lookup finds it.
    void SetUp() override {
        device =
            DeviceLayer::Device::Create(factory, std::make_shared<std::recursive_mutex>(), "amp-1");
        devices[device->GetUUID()] = device;
        instance = device->GetActiveInstance().instanceId;
    }

    Common::DeviceInstanceEventSubscriptionIdentifier changes() const {
        return {device->GetUUID(), instance, kChanged};
    }
    // The manager of the first instance created, that is the fixture device's initial one.
    // Instances made later in a test are not reached by oca() or fire().
    FakeOcaSubscriptionManager& oca() { return *factory->managers.front(); }
    void fire() {
        oca().Fire(std::make_shared<OCAModel::OcaEventData>(kChanged.EmitterONo, kChanged.EventID));
    }

    std::shared_ptr<OcaInstanceFactory> factory = std::make_shared<OcaInstanceFactory>();
    std::map<boost::uuids::uuid, std::shared_ptr<Common::IDevice>> devices;
    std::shared_ptr<Common::IDevice> device;
    boost::uuids::uuid instance{};
    // Declared last and therefore destroyed first, while the map its lookup reads still exists.
    // The lookup consults the map on each call, so a test can add devices after construction; for
    // an unknown uuid it throws, and Subscribe is expected to let that through.
    ZeltoSubscriptionManager manager{[this](const boost::uuids::uuid& uuid) {
        const auto found = devices.find(uuid);
        if (found == devices.end()) throw std::runtime_error("Device not found.");
        return found->second;
    }};
};

// Three subscribe calls by two handlers must give one OCA subscription and one delivery per
// handler. Removing the first handler leaves the OCA subscription in place, so the second event
// raises only the second handler's count to 2; removing the last handler ends it.
TEST_F(SubscriptionManagerTest, HandlersOfOneInstanceEventShareOneOcaSubscription) {
    auto first = std::make_shared<RecordingHandler>();
    auto second = std::make_shared<RecordingHandler>();
    manager.Subscribe(changes(), first);
    manager.Subscribe(changes(), second);
    manager.Subscribe(changes(), second);  // once per handler
    EXPECT_EQ(oca().added, 1);

    fire();
    EXPECT_EQ(first->names, std::vector<std::string>{"Device.Event"});
    EXPECT_EQ(second->names, std::vector<std::string>{"Device.Event"});

    manager.Unsubscribe(changes(), first);
    EXPECT_EQ(oca().removed, 0);
    fire();
    EXPECT_EQ(first->names.size(), 1U);
    EXPECT_EQ(second->names.size(), 2U);
    manager.Unsubscribe(changes(), second);
    EXPECT_EQ(oca().removed, 1);
    EXPECT_TRUE(oca().subscriptions.empty());
}

TEST_F(SubscriptionManagerTest, ProxyPublishesTheEventWithItsDeviceAndInstance) {
    struct Capture : Common::IEventHandler {
        void handle(std::weak_ptr<Common::IEvent> event) override {
            auto instanceEvent =
                std::dynamic_pointer_cast<Common::IDeviceInstanceEvent>(event.lock());
            ASSERT_TRUE(instanceEvent);
            device = instanceEvent->GetDeviceUUID();
            instance = instanceEvent->GetInstanceUUID();
            // The event holds its data weakly. Locking works here because fire() keeps the data
            // alive until delivery has returned.
            emitter = instanceEvent->GetEventData().lock()->EmitterONo;
        }
        boost::uuids::uuid device{}, instance{};
        // Starts at 0, so the 1000 expected later also proves that the handler ran.
        OCAModel::OcaONo emitter = 0;
    };
    auto capture = std::make_shared<Capture>();
    manager.Subscribe(changes(), capture);
    fire();
    EXPECT_EQ(capture->device, device->GetUUID());
    EXPECT_EQ(capture->instance, instance);
    EXPECT_EQ(capture->emitter, 1000U);

    // The proxy answers as an event handler of class 1.2.8.
    auto proxy = oca().subscriptions.front().second.lock();
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->GetClassID(), (OCAModel::OcaClassID{1, 2, 8}));
    EXPECT_EQ(proxy->GetClassVersion(), 1);
    std::string role;
    EXPECT_EQ(proxy->GetRole(role), 0);
    EXPECT_EQ(role, "Zelto.DeviceInstanceEventProxy");
    EXPECT_EQ(proxy->Lock(), 8);
}

// The proxy is called directly with an expired reference, because firing through the fake would
// keep the data alive. It has to drop the event, not publish one without data.
TEST_F(SubscriptionManagerTest, EventWhoseDataIsGoneIsNotPublished) {
    auto handler = std::make_shared<RecordingHandler>();
    manager.Subscribe(changes(), handler);
    auto proxy = oca().subscriptions.front().second.lock();
    std::weak_ptr<OCAModel::OcaEventData> gone;
    {
        // The inner scope ends the only ownership of the data, which leaves the weak pointer
        // expired before the call.
        auto data = std::make_shared<OCAModel::OcaEventData>(kChanged.EmitterONo, kChanged.EventID);
        gone = data;
    }
    proxy->OnEvent({}, gone);
    EXPECT_TRUE(handler->names.empty());
}

TEST_F(SubscriptionManagerTest, HandlerThatWentAwayIsDroppedAndTheOcaSubscriptionEnds) {
    auto handler = std::make_shared<RecordingHandler>();
    manager.Subscribe(changes(), handler);
    // Drops the last owning pointer, which works because the manager does not own its handlers.
    // The clean-up is checked after the next event, whose delivery finds the handler gone.
    handler.reset();
    fire();
    EXPECT_EQ(oca().removed, 1);
    EXPECT_TRUE(oca().subscriptions.empty());
}

// Covers both an instance event and a device-manager event for the same device, since losing the
// device has to end both.
TEST_F(SubscriptionManagerTest, LostDeviceForgetsAllItsSubscriptions) {
    auto handler = std::make_shared<RecordingHandler>();
    manager.Subscribe(changes(), handler);
    const Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier updates(device->GetUUID());
    manager.Subscribe(updates, handler);

    // The false says the device is no longer found, which is what makes this discovery event a
    // loss.
    auto lost =
        std::make_shared<Common::DeviceManagerDeviceDiscoveryEvent>(device->GetUUID(), false);
    manager.Publish(Common::DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier(), lost);

    // The fake still has its entry, as no removal was requested, so this checks that a late event
    // from the old instance reaches nobody.
    fire();
    manager.Publish(updates,
                    std::make_shared<Common::DeviceManagerDeviceUpdateEvent>(device->GetUUID()));
    EXPECT_TRUE(handler->names.empty());
    // The instance is gone with its device: it is not asked to end the subscription.
    EXPECT_EQ(oca().removed, 0);
}

TEST_F(SubscriptionManagerTest, ActivationForgetsThePreviousInstancesSubscriptions) {
    auto handler = std::make_shared<RecordingHandler>();
    manager.Subscribe(changes(), handler);
    // The arguments are the device, the newly active instance and the previous one. The fixture's
    // instance is passed as the previous, so its subscription is the one to go.
    auto activation = std::make_shared<Common::DeviceManagerDeviceInstanceActivationEvent>(
        device->GetUUID(), Common::randomUuid(), instance);
    manager.Publish(Common::DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier(),
                    activation);
    fire();
    EXPECT_TRUE(handler->names.empty());
}

// Guards against clearing too much: one instance of a device is retired and then the whole device
// is lost, while a second device has to keep hearing its events throughout.
TEST_F(SubscriptionManagerTest, ForgettingOneDeviceOrInstanceKeepsTheOthersSubscriptions) {
    // Another device, and another instance of the first: managers 1 and 2.
    const auto other =
        DeviceLayer::Device::Create(factory, std::make_shared<std::recursive_mutex>(), "amp-2");
    devices[other->GetUUID()] = other;
    const auto otherInstance = other->GetActiveInstance().instanceId;
    const auto incoming =
        device->CreateInstance(Common::InstanceClassification::Incoming, 1).instanceId;
    // One instance for each of the two devices plus the incoming one. The creation order is the
    // fixture device, the other device, the incoming instance.
    ASSERT_EQ(factory->managers.size(), 3u);
    struct Subscriber {
        boost::uuids::uuid device, instance;
        std::size_t manager;
        // Left out of the initializer list below, so each entry gets a handler of its own.
        std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
    };
    std::vector<Subscriber> subscribers = {{device->GetUUID(), instance, 0},
                                           {device->GetUUID(), incoming, 2},
                                           {other->GetUUID(), otherInstance, 1}};
    for (const auto& s : subscribers) {
        manager.Subscribe(
            Common::DeviceInstanceEventSubscriptionIdentifier{s.device, s.instance, kChanged},
            s.handler);
    }
    const auto fireAll = [&] {
        for (const auto& oca : factory->managers) {
            oca->Fire(
                std::make_shared<OCAModel::OcaEventData>(kChanged.EmitterONo, kChanged.EventID));
        }
    };
    // Totals so far, in the order of the subscribers: old instance, incoming instance, other
    // device. They are never reset, so a handler that is cut off keeps its last number.
    const auto heard = [&] {
        std::vector<std::size_t> counts;
        for (const auto& s : subscribers) counts.push_back(s.handler->names.size());
        return counts;
    };
    fireAll();
    EXPECT_EQ(heard(), (std::vector<std::size_t>{1, 1, 1}));
    // The incoming instance becomes the active one: only the previous one's subscriptions go.
    manager.Publish(Common::DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier(),
                    std::make_shared<Common::DeviceManagerDeviceInstanceActivationEvent>(
                        device->GetUUID(), incoming, instance));
    fireAll();
    // The old instance stays at 1 while the other two rise to 2.
    EXPECT_EQ(heard(), (std::vector<std::size_t>{1, 2, 2}));
    // The first device is lost: the other device keeps its subscriptions.
    manager.Publish(
        Common::DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier(),
        std::make_shared<Common::DeviceManagerDeviceDiscoveryEvent>(device->GetUUID(), false));
    fireAll();
    // Now the incoming instance also stands still, at 2, and the other device alone rises to 3.
    EXPECT_EQ(heard(), (std::vector<std::size_t>{1, 2, 3}));
}

TEST_F(SubscriptionManagerTest, DeviceManagerEventsReachTheirOwnSubscribers) {
    auto discovery = std::make_shared<RecordingHandler>();
    auto updatesOfOne = std::make_shared<RecordingHandler>();
    auto updatesOfOther = std::make_shared<RecordingHandler>();
    // These ids are not in the devices map, where the lookup would throw for them. Subscribing to
    // device-manager events therefore has to work without resolving the device.
    const auto one = Common::deviceIdFromText("one");
    const auto other = Common::deviceIdFromText("other");
    manager.Subscribe(Common::DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier(), discovery);
    manager.Subscribe(Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier(one),
                      updatesOfOne);
    manager.Subscribe(Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier(other),
                      updatesOfOther);
    manager.Subscribe(Common::DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier(),
                      std::weak_ptr<Common::IEventHandler>());  // empty: ignored

    manager.Publish(Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier(one),
                    std::make_shared<Common::DeviceManagerDeviceUpdateEvent>(one));
    manager.Publish(Common::DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier(),
                    std::make_shared<Common::DeviceManagerDeviceDiscoveryEvent>(one, true));
    EXPECT_EQ(updatesOfOne->names, std::vector<std::string>{"DeviceManager.DeviceUpdate"});
    EXPECT_TRUE(updatesOfOther->names.empty());
    EXPECT_EQ(discovery->names, std::vector<std::string>{"DeviceManager.DeviceDiscovery"});

    manager.RemoveAllSubscriptions();
    manager.Publish(Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier(one),
                    std::make_shared<Common::DeviceManagerDeviceUpdateEvent>(one));
    // Still the one event from before: the publication after RemoveAllSubscriptions reached
    // nobody.
    EXPECT_EQ(updatesOfOne->names.size(), 1U);
}

// The activations of one device reach that device's subscribers and those of every device's,
// and no other device's subscribers.
TEST_F(SubscriptionManagerTest, ActivationsReachTheirDevicesSubscribersOnly) {
    const auto one = Common::deviceIdFromText("one");
    const auto other = Common::deviceIdFromText("other");
    using Activations = Common::DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier;
    auto ofOne = std::make_shared<RecordingHandler>();
    auto ofOther = std::make_shared<RecordingHandler>();
    auto ofEvery = std::make_shared<RecordingHandler>();
    manager.Subscribe(Activations(one), ofOne);
    manager.Subscribe(Activations(other), ofOther);
    // An identifier without a device asks for the activations of every device.
    manager.Subscribe(Activations(), ofEvery);
    const auto activate = [&](const boost::uuids::uuid& device) {
        manager.Publish(Activations(device),
                        std::make_shared<Common::DeviceManagerDeviceInstanceActivationEvent>(
                            device, Common::randomUuid(), Common::randomUuid()));
    };
    activate(one);
    EXPECT_EQ(ofOne->names.size(), 1U);
    EXPECT_TRUE(ofOther->names.empty());
    EXPECT_EQ(ofEvery->names.size(), 1U);

    manager.Unsubscribe(Activations(one), ofOne);
    activate(one);
    activate(other);
    EXPECT_EQ(ofOne->names.size(), 1U);
    EXPECT_EQ(ofOther->names.size(), 1U);
    // One activation from before plus these two, one for each device, makes 3. Unsubscribing the
    // handler of one device must not disturb this one.
    EXPECT_EQ(ofEvery->names.size(), 3U);

    // A device that is lost takes its activation subscribers with it.
    manager.Publish(Common::DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier(),
                    std::make_shared<Common::DeviceManagerDeviceDiscoveryEvent>(other, false));
    activate(other);
    EXPECT_EQ(ofOther->names.size(), 1U);
    // The loss ends the subscription made for that device, whose handler stays at 1, but not the
    // one for every device, which goes from 3 to 4.
    EXPECT_EQ(ofEvery->names.size(), 4U);
}

// A handler that ends (an event stream whose client left) gives up everything it subscribed to;
// the others keep theirs, and an OCA subscription ends with its last handler.
TEST_F(SubscriptionManagerTest, UnsubscribeAllEndsEverySubscriptionOfOneHandler) {
    // The leaving handler holds three kinds of subscription and shares the discovery one with the
    // staying handler, so the removal must pick out the handler and not drop the identifier.
    auto leaving = std::make_shared<RecordingHandler>();
    auto staying = std::make_shared<RecordingHandler>();
    const auto one = Common::deviceIdFromText("one");
    const Common::DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier discovery;
    const Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier updates(one);
    manager.Subscribe(discovery, leaving);
    manager.Subscribe(updates, leaving);
    manager.Subscribe(changes(), leaving);
    manager.Subscribe(discovery, staying);
    ASSERT_EQ(oca().added, 1);

    manager.UnsubscribeAll(leaving);
    EXPECT_EQ(oca().removed, 1);
    EXPECT_TRUE(oca().subscriptions.empty());
    fire();
    manager.Publish(updates, std::make_shared<Common::DeviceManagerDeviceUpdateEvent>(one));
    manager.Publish(discovery,
                    std::make_shared<Common::DeviceManagerDeviceDiscoveryEvent>(one, true));
    EXPECT_TRUE(leaving->names.empty());
    EXPECT_EQ(staying->names, std::vector<std::string>{"DeviceManager.DeviceDiscovery"});

    // Subscribing again works as for a new handler.
    manager.Subscribe(changes(), leaving);
    EXPECT_EQ(oca().added, 2);
    fire();
    // Exactly one entry: the renewed subscription delivers, and nothing published while the
    // handler was away has been held back for it.
    EXPECT_EQ(leaving->names, std::vector<std::string>{"Device.Event"});
}

// Calls back into the manager from inside a delivery. This requires Publish not to hold a lock the
// nested calls need, nor to walk a list that they change.
TEST_F(SubscriptionManagerTest, HandlersMaySubscribeAndUnsubscribeWhileHandling) {
    const Common::DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier discovery;
    auto late = std::make_shared<RecordingHandler>();
    auto first = std::make_shared<RecordingHandler>();
    // Captures by reference on purpose: a copy of the shared pointer inside the handler's own hook
    // would make the handler own itself and never be freed.
    first->hook = [&] {
        manager.Subscribe(discovery, late);
        manager.Unsubscribe(discovery, first);
        manager.Subscribe(changes(), late);
    };
    manager.Subscribe(discovery, first);
    const auto event =
        std::make_shared<Common::DeviceManagerDeviceDiscoveryEvent>(device->GetUUID(), true);
    manager.Publish(discovery, event);
    manager.Publish(discovery, event);
    // The first handler hears the first event and is gone for the second. The late one joins
    // during the first event and hears just the second, so a handler added during a delivery is
    // not part of it. The single OCA addition confirms that the hook ran once.
    EXPECT_EQ(first->names.size(), 1U);
    EXPECT_EQ(late->names.size(), 1U);
    EXPECT_EQ(oca().added, 1);
}

// Fails at two different stages: first the device is found but has no such instance, then the
// device lookup itself throws.
TEST_F(SubscriptionManagerTest, FailedSubscribeKeepsNoRecord) {
    auto handler = std::make_shared<RecordingHandler>();
    const Common::DeviceInstanceEventSubscriptionIdentifier unknownInstance(
        device->GetUUID(), Common::randomUuid(), kChanged);
    EXPECT_THROW(manager.Subscribe(unknownInstance, handler),
                 Common::IDevice::DeviceInstanceNotFoundException);
    const Common::DeviceInstanceEventSubscriptionIdentifier unknownDevice(
        Common::deviceIdFromText("ghost"), instance, kChanged);
    EXPECT_THROW(manager.Subscribe(unknownDevice, handler), std::runtime_error);

    // Had the failed attempt left its record, this would only join it and never reach the
    // instance.
    devices[Common::deviceIdFromText("ghost")] = device;
    manager.Subscribe(unknownDevice, handler);
    EXPECT_EQ(oca().added, 1);
}

// Subscribe, Unsubscribe and Publish each have to throw for a type they do not know, with the
// exact message. A call that returns normally is recorded as a failure, and the loop goes on to
// the next.
TEST_F(SubscriptionManagerTest, UnknownIdentifierKindsAreRefused) {
    struct Strange : Common::ISubscriptionIdentifier {
        std::int32_t GetType() const override { return 9; }
    };
    auto handler = std::make_shared<RecordingHandler>();
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { manager.Subscribe(Strange(), handler); },
             [&] { manager.Unsubscribe(Strange(), handler); },
             [&] {
                 manager.Publish(
                     Strange(), std::make_shared<Common::DeviceManagerDeviceUpdateEvent>(instance));
             }}) {
        try {
            call();
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Missed new subscription id handler?");
        }
    }
}

// Publishers hold a device lock while they publish; subscribers reach the instance under the
// same lock. Neither may wait for the other.
TEST_F(SubscriptionManagerTest, PublishingUnderADeviceLockWhileSubscribingDoesNotDeadlock) {
    // Tells the subscribing loop when the publisher has finished; atomic because the two threads
    // share it without a lock.
    std::atomic<bool> done{false};
    std::thread publisher([&] {
        const Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier updates(
            device->GetUUID());
        auto event = std::make_shared<Common::DeviceManagerDeviceUpdateEvent>(device->GetUUID());
        for (int i = 0; i < 2000; ++i) {
            // Takes the device lock first and then enters the manager. A Subscribe that held the
            // manager's lock while reaching for the instance would take them in the opposite
            // order, and the two threads could block each other. That would show as a hanging
            // test, not as a failed expectation.
            std::lock_guard deviceLock(*device->GetLock());
            manager.Publish(updates, event);
        }
        done = true;
    });
    auto handler = std::make_shared<RecordingHandler>();
    int rounds = 0;
    // Runs for as long as the publisher does, so that the two overlap, and for at least 50 rounds
    // even if the publisher finishes early.
    while (!done || rounds < 50) {
        manager.Subscribe(changes(), handler);
        manager.Unsubscribe(changes(), handler);
        ++rounds;
    }
    publisher.join();
    // The handler is alone, so each round has to start and end its own OCA subscription. A lower
    // or higher count would mean that a round was lost or repeated under contention.
    EXPECT_EQ(oca().added, rounds);
    EXPECT_EQ(oca().removed, rounds);
}

}  // namespace
