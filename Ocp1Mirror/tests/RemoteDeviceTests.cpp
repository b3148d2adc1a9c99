/*
 * Runs a mirror against a simulated amplifier over a real connection and compares the two sides.
 * ServedAmplifier provides the device side (`instance_` behind `server_`), and the Mirror fixture
 * opens a RemoteDevice to its endpoint from a second io_context with its own thread. Writes
 * through the mirror return a status to the calling test, while changes made at the device arrive
 * asynchronously, so tests wait for them with `eventually`. What subscribers are told is collected
 * by Changes, which is shared between threads and therefore locked.
 */
#include <gtest/gtest.h>

#include "IOcaActuators.hpp"
#include "IOcaBlock.hpp"
#include "IOcaManagers.hpp"
#include "IOcaSensors.hpp"
#include "LocalSubscriptionManager.hpp"
#include "Ocp1Mirror/RemoteDevice.hpp"
#include "ServedAmplifier.hpp"

namespace Ocp1Mirror {
namespace {

using namespace std::chrono_literals;
using Ocp1Device::Testing::ServedAmplifier;

// Collects the property changes a local subscriber is told.
class Changes : public OCAModel::IOcaEventHandler {
  public:
    // `delay`: how long the subscriber takes over each change, as a busy one does; `also`: what
    // it does with each change, as it is told.
    explicit Changes(std::chrono::milliseconds delay = {},
                     std::function<void(const OCAModel::OcaPropertyChangedEventData&)> also = {})
        : IOcaEventHandler({1, 2, 8}, 1), delay_(delay), also_(std::move(also)) {}
    // The tests use this handler only for OnEvent; the interface's other members get fixed answers
    // and leave their output arguments untouched.
    OCAModel::OcaONo GetObjectNumber() override { return 0; }
    OCAModel::OcaStatus GetLockable(bool&) override { return 8; }
    OCAModel::OcaStatus Lock() override { return 8; }
    OCAModel::OcaStatus Unlock() override { return 8; }
    OCAModel::OcaStatus GetRole(std::string&) override { return 8; }
    OCAModel::OcaStatus GetLabel(std::string&) override { return 8; }
    OCAModel::OcaStatus SetLabel(const std::string&) override { return 8; }
    OCAModel::OcaStatus GetOwner(OCAModel::OcaONo&) override { return 8; }
    void OnEvent(const OCAModel::OcaBlob&, std::weak_ptr<OCAModel::OcaEventData> data) override {
        // The event data is held weakly and by its base type. Data that has gone and data of
        // another event kind both give null here and are ignored; otherwise `locked` keeps the
        // data alive through the delay below.
        const auto locked =
            std::dynamic_pointer_cast<OCAModel::OcaPropertyChangedEventData>(data.lock());
        if (!locked) return;
        // The delay and `also_` run before the mutex is taken, so Seen() never waits for a slow
        // subscriber. It also means that a change shows up in Seen() only after `also_` has
        // finished with it.
        std::this_thread::sleep_for(delay_);
        if (also_) also_(*locked);
        std::lock_guard lock(mutex_);
        seen_.push_back(*locked);
    }
    // Returns a copy, because OnEvent may append to the list while the test is still looking at
    // the result.
    std::vector<OCAModel::OcaPropertyChangedEventData> Seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    const std::chrono::milliseconds delay_;
    const std::function<void(const OCAModel::OcaPropertyChangedEventData&)> also_;
    std::mutex mutex_;
    std::vector<OCAModel::OcaPropertyChangedEventData> seen_;
};

// The mirror runs on an io_context of its own, as it does in another process than the device.
class Mirror : public ServedAmplifier {
  protected:
    explicit Mirror(const std::string& model = "TX 6:9S") : ServedAmplifier({}, model) {
        // The thread serves clientIo_ before Open is called. The members are already constructed
        // at this point, so clientWork_ keeps run() from returning while there is nothing to do.
        clientThread_ = std::thread([this] { clientIo_.run(); });
        MirrorOptions options;
        // Bounds every call to the device in these tests; the silent device test waits this long
        // for its Timeout, and the flood test relies on it being far shorter than the subscriber's
        // 2 s.
        options.callTimeout = 500ms;
        auto [device, error] = RemoteDevice::Open(clientIo_, server_->endpoint(), options,
                                                  [this](const std::string& why) {
                                                      // The reason is stored under the mutex because the
                                                      // test thread polls it through lost().
                                                      std::lock_guard lock(mutex_);
                                                      lost_ = why;
                                                  });
        // An EXPECT, since the ASSERT macros return from the function and cannot be used in a
        // constructor. When opening fails, mirror_ stays null.
        EXPECT_EQ(error, "");
        mirror_ = device;
    }
    ~Mirror() override {
        // The mirror is released while its io_context still runs. The thread must then be joined
        // before the members go: the callback given to Open uses mutex_ and lost_, and destroying
        // a joinable std::thread ends the process. The base class, with the server, is destroyed
        // after all this.
        mirror_.reset();
        clientWork_.reset();
        clientIo_.stop();
        clientThread_.join();
    }

    // Looks up the mirror's copy of an object; null when the object found does not implement `I`.
    template <class I>
    std::shared_ptr<I> mirrored(const std::string& role) {
        return std::dynamic_pointer_cast<I>(mirror_->FindByRole(role));
    }
    // Looks up the device's own object, bypassing the connection, so a test can see what the
    // device really holds.
    template <class I>
    std::shared_ptr<I> simulated(const std::string& role) {
        return std::dynamic_pointer_cast<I>(instance_->FindByRole(role));
    }
    // Subscribes `changes` to the property changes of `object` with the mirror's subscription
    // manager; the status.
    OCAModel::OcaStatus subscribe(const std::shared_ptr<OCAModel::IOcaRoot>& object,
                                  const std::shared_ptr<Changes>& changes) {
        // GetObject gives a weak pointer, and the cast of an expired one is null. That case is
        // reported as a status, so the caller's check for 0 fails instead of the test crashing.
        const auto manager = std::dynamic_pointer_cast<OCAModel::IOcaSubscriptionManager>(
            mirror_->GetObject(OCAModel::OcaSubscriptionManagerIdentification()).lock());
        if (!manager) return OCAModel::OcaStatusNotImplemented;
        return manager->AddSubscription(
            {object->GetObjectNumber(), OCAModel::OcaPropertyChangedEventID()}, changes, {});
    }
    // Empty until the mirror has reported the loss of its connection.
    std::optional<std::string> lost() {
        std::lock_guard lock(mutex_);
        return lost_;
    }

    boost::asio::io_context clientIo_;
    // Built from clientIo_, so it has to be declared after it; members are destroyed in reverse
    // order, which lets the guard go first.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> clientWork_ =
        boost::asio::make_work_guard(clientIo_);
    std::thread clientThread_;
    std::shared_ptr<RemoteDevice> mirror_;
    std::mutex mutex_;
    std::optional<std::string> lost_;
};

TEST_F(Mirror, HasTheDevicesTreeWithItsClassesRolesAndValues) {
    ASSERT_TRUE(mirror_);
    const auto root = std::dynamic_pointer_cast<OCAModel::IOcaBlock>(
        mirror_->GetObject(OCAModel::OcaObjectIdentification(100, {})).lock());
    ASSERT_TRUE(root);
    std::vector<OCAModel::OcaObjectIdentification> members, expected;
    ASSERT_EQ(root->GetMembers(members), 0u);
    // The expected members are read from the simulated device rather than listed here, so the test
    // follows the model. The comparison covers their order too.
    std::dynamic_pointer_cast<OCAModel::IOcaBlock>(
        instance_->GetObject(OCAModel::OcaObjectIdentification(100, {})).lock())
        ->GetMembers(expected);
    EXPECT_EQ(members, expected);

    // A sample of settings, status and gain objects in different parts of the tree; class and
    // object number must be the device's own, not numbers the mirror assigns.
    for (const char* role :
         {"Dev.Channels.0.Mute", "Dev.Channels.1.Attenuation", "Dev.Channels.0.PeakLimiter.Profile",
          "Dev.Status.Status", "Dev.Channels.0.Status.TempLevel", "Dev.Channels.0.AmpGain"}) {
        const auto copy = mirror_->FindByRole(role);
        const auto original = instance_->FindByRole(role);
        ASSERT_TRUE(copy && original) << role;
        EXPECT_EQ(copy->GetClassID(), original->GetClassID()) << role;
        EXPECT_EQ(copy->GetObjectNumber(), original->GetObjectNumber()) << role;
    }
    // Starts from 1, which is none of the expected values, so an output that GetGain left unset
    // would be noticed.
    float gain = 1, min = 1, max = 1;
    ASSERT_EQ(mirrored<OCAModel::IOcaGain>("Dev.Channels.1.Attenuation")->GetGain(gain, min, max),
              0u);
    EXPECT_EQ(std::make_tuple(gain, min, max), std::make_tuple(0.0f, -60.0f, 0.0f));
    std::vector<std::string> names;
    ASSERT_EQ(mirrored<OCAModel::IOcaSwitch>("Dev.Channels.0.PeakLimiter.Profile")
                  ->GetPositionNames(names),
              0u);
    EXPECT_EQ(names, (std::vector<std::string>{"Soft", "Medium", "Hard"}));
    std::string serial;
    const auto manager = std::dynamic_pointer_cast<OCAModel::IOcaDeviceManager>(
        mirror_->GetObject(OCAModel::OcaObjectIdentification(1, {})).lock());
    ASSERT_TRUE(manager);
    ASSERT_EQ(manager->GetSerialNumber(serial), 0u);
    EXPECT_EQ(serial, "SER-1");
}

TEST_F(Mirror, ReadsNeedNoRoundTripToTheDevice) {
    // Silenced only after the fixture has opened the mirror: from here on, a value can come only
    // from what the mirror already holds.
    server_->setSilent(true);
    // Starts as the opposite of the expected value, so that the false below must have been written
    // by GetSetting.
    bool mute = true;
    EXPECT_EQ(mirrored<OCAModel::IOcaBooleanActuator>("Dev.Channels.0.Mute")->GetSetting(mute), 0u);
    EXPECT_FALSE(mute);
}

TEST_F(Mirror, WritesGoToTheDeviceWhichDecides) {
    const auto gain = mirrored<OCAModel::IOcaGain>("Dev.Channels.0.Attenuation");
    ASSERT_EQ(gain->SetGain(-30.0f), 0u);
    float value = 0, min = 0, max = 0;
    // Read directly from the device without waiting: the write must have been applied there by the
    // time SetGain returned.
    simulated<OCAModel::IOcaGain>("Dev.Channels.0.Attenuation")->GetGain(value, min, max);
    EXPECT_EQ(value, -30.0f);
    gain->GetGain(value, min, max);
    EXPECT_EQ(value, -30.0f);
    // Refused by the device: the mirror keeps what the device has.
    EXPECT_EQ(gain->SetGain(12.0f),
              static_cast<OCAModel::OcaStatus>(Ocp1::Status::ParameterOutOfRange));
    gain->GetGain(value, min, max);
    EXPECT_EQ(value, -30.0f);
}

TEST_F(Mirror, ChangesAtTheDeviceReachTheMirrorAndItsSubscribers) {
    const auto changes = std::make_shared<Changes>();
    const auto mute = mirrored<OCAModel::IOcaBooleanActuator>("Dev.Channels.2.Mute");
    ASSERT_EQ(subscribe(mute, changes), 0u);
    // Changed at the device itself, so the new value has to travel as a notification to the mirror
    // and from there to the subscriber.
    ASSERT_TRUE(instance_->ChangeSetting("Dev.Channels.2.Mute", true));
    ASSERT_TRUE(eventually([&] { return !changes->Seen().empty(); }));
    const auto seen = changes->Seen().front();
    EXPECT_EQ(seen.EmitterONo, mute->GetObjectNumber());
    EXPECT_EQ(seen.PropertyID, (OCAModel::OcaPropertyID{5, 1}));
    EXPECT_TRUE(boost::any_cast<bool>(seen.PropertyValue));
    // Read without waiting: when a subscriber is told of a change, the mirror's own value must
    // already be the new one.
    bool value = false;
    mute->GetSetting(value);
    EXPECT_TRUE(value);
}

TEST_F(Mirror, AFloodOfChangesToASlowSubscriberHoldsUpNoCallAndEndsAtTheLatestValue) {
    const auto changes = std::make_shared<Changes>(5ms);
    const auto gain = mirrored<OCAModel::IOcaGain>("Dev.Channels.1.Attenuation");
    ASSERT_EQ(subscribe(gain, changes), 0u);
    // 400 changes at the device, each to another value, which the subscriber would take 2 s to
    // be told one by one. The answer to the write that follows comes after all of them on the
    // connection, and it must not wait until the subscriber has been told them.
    constexpr int kChanges = 400;
    for (int i = 1; i <= kChanges; ++i) {
        // Runs from -0.05 down to -20, within the gain's range of -60 to 0, and no two values are
        // equal, so each step is a real change.
        ASSERT_TRUE(instance_->ChangeSetting("Dev.Channels.1.Attenuation", -0.05 * i));
    }
    scheduler_->Flush();  // the device has queued every notification for the connection
    // Uses the same double product as the last step of the loop, -0.05 * 400, and narrows it to
    // the float that subscribers are told, so that the comparisons below can be exact.
    const float last = static_cast<float>(-0.05 * kChanges);
    const auto mute = mirrored<OCAModel::IOcaBooleanActuator>("Dev.Channels.1.Mute");
    EXPECT_EQ(mute->SetSetting(true), 0u);
    // At 5 ms a change, the subscriber gets through about 100 of them in the 500 ms a call may
    // take. Having seen all 400 would mean that the answer had waited for it.
    EXPECT_LT(changes->Seen().size(), static_cast<std::size_t>(kChanges));
    // Gives 0 before the first change, a value the loop never sets, so it cannot be mistaken for
    // `last`.
    const auto lastSeen = [&] {
        const auto seen = changes->Seen();
        return seen.empty() ? 0.0f : boost::any_cast<float>(seen.back().PropertyValue);
    };
    // The subscriber need not see all 400 values, only end at the newest one.
    ASSERT_TRUE(eventually([&] { return lastSeen() == last; })) << lastSeen();
    float value = 0, min = 0, max = 0;
    gain->GetGain(value, min, max);
    EXPECT_EQ(value, last);
    // Nothing older comes after the latest value.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(lastSeen(), last);
}

// A model whose channels measure impedance sweeps.
class SweepingMirror : public Mirror {
  protected:
    SweepingMirror() : Mirror("VRA 7777N") {}
};

TEST_F(SweepingMirror, ASweepIsInTheMirrorWhenTheEndOfItsJobIsTold) {
    const auto job = mirrored<OCAModel::IOcaSwitch>("Dev.Channels.0.ImpedanceSweep.Measurement");
    const auto data =
        mirrored<OCAModel::IOcaVoskImpedanceSweepDataSensor>("Dev.Channels.0.ImpedanceSweep.Data");
    ASSERT_TRUE(job && data);
    // What a subscriber that records the sweep when its job ends finds in the mirror.
    std::mutex mutex;
    std::optional<std::pair<OCAModel::OcaSensorReadingState, std::size_t>> found;
    // The function runs inside OnEvent, at the moment the change is told. Reading the sensor
    // there, rather than later from the test thread, is what proves the order: the sweep's data
    // has to be in the mirror before the end of the job is announced.
    const auto changes =
        std::make_shared<Changes>(0ms, [&](const OCAModel::OcaPropertyChangedEventData& change) {
            // Starting the job sets position 1, which may be told as well; only the return to 0
            // marks the end.
            if (boost::any_cast<std::uint16_t>(change.PropertyValue) != 0) return;  // not ended
            // Starts as Unknown, so a Valid result must have come from the sensor.
            auto state = OCAModel::OcaSensorReadingState::Unknown;
            std::vector<float> resistances, phases, frequencies;
            data->GetReadingState(state);
            data->GetReading(resistances, phases, frequencies);
            std::lock_guard lock(mutex);
            found = {state, frequencies.size()};
        });
    // Subscribed before the job starts, so that its end cannot be missed.
    ASSERT_EQ(subscribe(job, changes), 0u);
    ASSERT_EQ(job->SetPosition(1), 0u);  // start
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return found.has_value();
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(found->first, OCAModel::OcaSensorReadingState::Valid);
    EXPECT_GT(found->second, 0u);
}

TEST_F(Mirror, AWriteToASilentDeviceEndsWithinTheCallBound) {
    server_->setSilent(true);
    // The device sends no answer, so this status comes from the mirror's own call bound, the 500
    // ms set by the fixture.
    EXPECT_EQ(mirrored<OCAModel::IOcaBooleanActuator>("Dev.Channels.0.Mute")->SetSetting(true),
              static_cast<OCAModel::OcaStatus>(Ocp1::Status::Timeout));
}

TEST_F(Mirror, ADeviceThatLeavesIsToldOnceAndTheMirrorKeepsWhatItIsGiven) {
    const auto changes = std::make_shared<Changes>();
    const auto mute = mirrored<OCAModel::IOcaBooleanActuator>("Dev.Channels.0.Mute");
    const auto gain = mirrored<OCAModel::IOcaGain>("Dev.Channels.0.Attenuation");
    ASSERT_EQ(subscribe(mute, changes), 0u);
    server_->stop();
    // The loss is noticed asynchronously. The writes below must come after it, as they test how
    // the mirror behaves without a device.
    EXPECT_TRUE(eventually([&] { return lost().has_value(); }));
    EXPECT_FALSE(mirror_->Connected());
    // Kept for the device that went, as a unit that leaves keeps its settings with its
    // instance, and told to subscribers; its limits still hold.
    EXPECT_EQ(mute->SetSetting(true), 0u);
    bool value = false;
    mute->GetSetting(value);
    EXPECT_TRUE(value);
    // Even without a device, subscribers are told asynchronously, so the change is waited for.
    ASSERT_TRUE(eventually([&] { return !changes->Seen().empty(); }));
    EXPECT_TRUE(boost::any_cast<bool>(changes->Seen().back().PropertyValue));
    // No device is left to refuse the value, so the mirror itself has to apply the limit. The
    // accepted -20 that follows shows that the refusal was about the range and not about the lost
    // connection.
    EXPECT_EQ(gain->SetGain(12.0f),
              static_cast<OCAModel::OcaStatus>(Ocp1::Status::ParameterOutOfRange));
    EXPECT_EQ(gain->SetGain(-20.0f), 0u);
    float level = 0, min = 0, max = 0;
    gain->GetGain(level, min, max);
    EXPECT_EQ(level, -20.0f);
}

TEST(MirrorOpen, NothingListeningIsAnError) {
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::thread thread([&] { io.run(); });
    boost::asio::ip::tcp::endpoint nobody;
    {
        // Port 0 lets the system pick a free port. The acceptor closes at the end of this block,
        // which leaves an address where nothing listens.
        boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        nobody = probe.local_endpoint();
    }
    const auto [device, error] = RemoteDevice::Open(io, nobody, {}, nullptr);
    EXPECT_FALSE(device);
    EXPECT_NE(error, "");
    // The thread has to be joined before it and the io_context it runs are destroyed.
    work.reset();
    io.stop();
    thread.join();
}

}  // namespace
}  // namespace Ocp1Mirror
