// Golden outputs of the generic device interface: the exact bytes of every JSON answer and event
// for one simulated amplifier of each model, so that a change to the serialisation that alters a
// single byte (member order, number formatting, escaping) fails here. See GoldenFiles.hpp for how
// the files are written again and compared.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "API.hpp"
#include "DeviceManagerSource.hpp"
#include "FakeDevices.hpp"
#include "FakeOcaObjects.hpp"
#include "GoldenFiles.hpp"
#include "JSONSerializer.hpp"
#include "VoskExtension.hpp"
#include "ZeltoBackend.hpp"
#include "device/AmplifierModels.hpp"
#include "device/DeviceInstanceEvent.hpp"
#include "device/DeviceManagerEvents.hpp"
#include "device/IDeviceLayer.hpp"
#include "device/IDeviceManager.hpp"
#include "device/ZeltoIDGenerator.hpp"
#include "project/IProjectManager.hpp"
#include "streams/EventStreamFormat.hpp"
#include "system/IDeviceComponent.hpp"
#include "system/ISystemComponentLoader.hpp"

namespace {

using Common::ResultStatus;
using nlohmann::json;

// The store is built once, at first use, for the directory given by the macro ZELTO_GOLDEN_DIR.
// Every test compares through this one object.
const GoldenFiles::Store& Golden() {
    static const GoldenFiles::Store store(ZELTO_GOLDEN_DIR);
    return store;
}

// Checks the condition on the calling thread, then again about every 5 ms, and gives up with false
// after some 20 seconds. A condition that already holds returns true without sleeping. The
// deadline is only looked at between two checks, so a condition that blocks is not cut short. The
// steady clock keeps the limit independent of changes to the system time.
bool WaitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Texts that exercise the string escaping: umlauts, CJK, emoji, control characters, quote and
// backslash, and a byte sequence that is no UTF-8.
const std::vector<std::string> kTrickyTexts{
    "Kanal \xc3\x9c \xc3\xa4\xc3\xb6\xc3\x9f \xe9\x80\x9a\xe9\x81\x93 \xf0\x9f\x8e\x9b",
    std::string("ctl \x01\x1f\x7f tab\t nl\n q\" bs\\ sl/ ") + '\0' + "end",
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x94\x8a\xf0\x9f\x94\x87 \xe2\x82\xac",
};

// The amplifiers: one of each model, identifiers "golden-<model index>".
std::string Identifier(std::size_t model) {
    // The index is also the test parameter, so a test finds its amplifier from GetParam() alone:
    // model 2 is "golden-2".
    return "golden-" + std::to_string(model);
}

// The path carries the UUID made from the identifier by deviceIdFromText, the same function the
// tests use for GetDevice, so a request and a direct lookup mean the same device.
std::string DevicePath(const std::string& identifier) {
    return "/api/v1/devices/" + Common::uuidToText(Common::deviceIdFromText(identifier));
}

// A file name part for a model name: letters and digits kept, everything else '_'.
std::string FileName(std::string_view model) {
    std::string name;
    // std::isalnum is undefined for negative values, which a plain char can hold, hence the cast.
    // "TX 6:9S" becomes "TX_6_9S". Two models that differ only in such replaced characters would
    // get the same name and so share their golden files.
    for (const char c : model) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// A whole backend with simulated amplifiers, shared by the tests of a suite.
//
// The simulated sensors only change by the drift the extension schedules; settings with
// "drift_ms":0 stop it, including the step scheduled when the extension was made, so that
// nothing changes a reading.
class SimulatedBackend {
  public:
    // The devices are an array of objects with "identifier" and "model". The backend already
    // exists when this body runs, because its member initialiser comes first. The steps depend on
    // each other: the loader is registered, the component is fetched through it, and only then can
    // settings and devices be recalled on it.
    explicit SimulatedBackend(const json& devices) {
        auto& projects = *backend->projectManager();
        // The name "vosk" must match the one asked for below. The second function, which receives
        // an extension, does nothing, so this loader never tears down the extension that
        // Instance() gives.
        projects.registerComponentLoader(
            "vosk", std::make_shared<Common::ExtensionComponentLoader>(
                        [] { return VoskExtension::VoskExtension::Instance(); },
                        [](std::shared_ptr<Common::IExtension>) {}));
        extension =
            std::dynamic_pointer_cast<VoskExtension::VoskExtension>(projects.component("vosk"));
        // The settings are passed as the bytes of a JSON text, with the simulated amplifiers
        // listed inside the "simulation" member beside the drift setting.
        extension->recall(Common::bytesFromText(
            json{{"network", "127.0.0.1"}, {"simulation", {{"drift_ms", 0}, {"devices", devices}}}}
                .dump()));
        extension->recallDevices(*backend->deviceComponentHost(), {});
        // Waits until the extension has done what it was given so far. The interface may still not
        // answer for a device after this, so the tests poll with WaitFor before they read.
        extension->Flush();
    }

    Common::IBackendAPI& api() { return *backend->api(); }

    // Declared before the extension, so on destruction the reference to the extension is released
    // first and the backend second.
    std::shared_ptr<Common::ZeltoBackend> backend = Common::createBackend();
    std::shared_ptr<VoskExtension::VoskExtension> extension;
};

// The object numbers of an answer of the object listing, with their roles.
std::vector<std::pair<std::uint32_t, std::string>> Objects(const std::string& listing) {
    // Keeps the order of the listing, which the golden file of the single objects relies on.
    std::vector<std::pair<std::uint32_t, std::string>> objects;
    for (const auto& object : json::parse(listing)) {
        // An object without a role is kept with an empty one, but a missing "ObjectNumber" throws,
        // since no path could be built for it.
        objects.emplace_back(object.at("ObjectNumber").get<std::uint32_t>(),
                             object.value("Role", ""));
    }
    return objects;
}

// The instance identifiers are random UUIDs made when an instance is created; the text of each
// is replaced by "<instance of NAME>" wherever it occurs. Nothing else is masked.
class InstanceMask {
  public:
    // The name ends up in the golden file, so it has to be the same in every run, unlike the
    // identifier it stands for.
    void Add(const boost::uuids::uuid& instance, const std::string& name) {
        masks_.emplace_back(Common::uuidToText(instance), "<instance of " + name + ">");
    }
    // Works on its own copy of the text, so the caller's unmasked text stays usable for building
    // paths and for comparisons within the run.
    std::string operator()(std::string text) const {
        for (const auto& [uuid, mask] : masks_) {
            for (auto at = text.find(uuid); at != std::string::npos; at = text.find(uuid, at)) {
                text.replace(at, uuid.size(), mask);
                // Continues behind the inserted mask, so inserted text is never searched again.
                // With the name "events" the mask is 20 characters long: after a match at position
                // 10 the search goes on at 30, whatever the length of the text replaced.
                at += mask.size();
            }
        }
        return text;
    }

  private:
    std::vector<std::pair<std::string, std::string>> masks_;
};

// Returns the body even when the status is wrong. EXPECT_EQ records the failure and goes on, and
// ASSERT_EQ could not be used here because it needs a function returning void. A caller that
// parses the body may therefore still throw after a failed request.
std::string Get(Common::IBackendAPI& api, const std::string& path) {
    const auto result = api.handleGet(path);
    EXPECT_EQ(result.status, ResultStatus::Ok) << path;
    return result.body;
}

// ASSERT_EQ leaves only this function, not the test that called it: after a refused write the test
// is marked as failed but carries on with its next statement.
void Put(Common::IBackendAPI& api, const std::string& path, const json& body) {
    const auto result = api.handlePut(path, body.dump());
    ASSERT_EQ(result.status, ResultStatus::Ok) << path << " " << body.dump();
}

// ---------------------------------------------------------------------------------------------
// Devices, instances and objects of one amplifier of each model.

class GoldenApi : public testing::TestWithParam<std::size_t> {
  protected:
    // googletest runs this once for each suite built on the fixture: for the parameterised one and
    // again for the plain one of the TEST_F below. Each gets a fresh backend with the same
    // amplifiers and the same writes, so the listings do not depend on which suite runs first.
    static void SetUpTestSuite() {
        json devices = json::array();
        for (std::size_t i = 0; i < Common::kAmplifierModelNames.size(); ++i) {
            // The position in the model table ties identifier and model together; the tests look
            // both up again by the same index.
            devices.push_back(
                {{"identifier", Identifier(i)}, {"model", Common::kAmplifierModelNames[i]}});
        }
        system_ = new SimulatedBackend(devices);
        auto& api = system_->api();
        for (std::size_t i = 0; i < Common::kAmplifierModelNames.size(); ++i) {
            const std::string device = DevicePath(Identifier(i));
            // Devices appear some time after the backend is set up. The object listing is awaited
            // separately, because the device can answer before its objects do, and the loop below
            // needs a complete answer.
            ASSERT_TRUE(WaitFor([&] { return api.handleGet(device).status == ResultStatus::Ok; }));
            ASSERT_TRUE(WaitFor(
                [&] { return api.handleGet(device + "/objects").status == ResultStatus::Ok; }));
            // Texts written through the interface before anything is read: a worker's label and
            // a channel's name, both read back in the listings.
            for (const auto& [number, role] : Objects(Get(api, device + "/objects"))) {
                // The listing was read once, before the first write, so the writes do not affect
                // which objects are visited.
                const std::string object = device + "/objects/" + std::to_string(number);
                if (role == "Dev.Channels.0.Mute") {
                    // The three texts rotate with the model index. Model 0 gets text 0 as the mute
                    // label, text 1 as the channel name and text 2 as the attenuation label; model
                    // 1 gets 1, 2 and 0. Over three neighbouring models each text thus passes
                    // through each of the three properties. The index at the end makes the labels
                    // of different models differ.
                    Put(api, object, {{"Label", kTrickyTexts[i % 3] + " " + std::to_string(i)}});
                } else if (role == "Dev.Channels.0.Label") {
                    Put(api, object, {{"Setting", kTrickyTexts[(i + 1) % 3]}});
                } else if (role == "Dev.Channels.1.Attenuation") {
                    // Two properties in one request. JSON numbers are held as double, so the float
                    // -0.1f is sent as -0.10000000149011612 and the listing shows what becomes of
                    // it on the way back.
                    Put(api, object, {{"Gain", -0.1f}, {"Label", kTrickyTexts[(i + 2) % 3]}});
                }
            }
        }
    }

    static void TearDownTestSuite() {
        // Frees the backend of this suite before another suite makes its own; the null pointer
        // keeps the deleted one from being used in between.
        delete system_;
        system_ = nullptr;
    }

    // Static because the suite functions are, and because building the backend for each test would
    // repeat all the waiting. The tests of this fixture only read from it, so their order does not
    // matter.
    static SimulatedBackend* system_;
};

SimulatedBackend* GoldenApi::system_ = nullptr;

// Runs once for each model and compares four files: the device, its instances, the object listing
// and the objects read singly. It then checks that the paths below the instance give the same
// bytes as those below the device.
TEST_P(GoldenApi, DeviceInstancesAndObjectsOfTheModel) {
    auto& api = system_->api();
    const std::string model(Common::kAmplifierModelNames[GetParam()]);
    const std::string file = FileName(model);
    const std::string device = DevicePath(Identifier(GetParam()));

    InstanceMask mask;
    {
        // The identifiers come from the device manager and not from the answers, so the mask does
        // not depend on the text it is applied to.
        const auto found = system_->backend->deviceLayer()->GetDeviceManager().GetDevice(
            Common::deviceIdFromText(Identifier(GetParam())));
        // Held while the list of instances is walked, and released at the end of the block, before
        // the requests below are made.
        std::lock_guard lock(*found->GetLock());
        for (const auto& entry : found->GetInstances()) mask.Add(entry.instanceId, model);
    }

    // Compared without the mask: an instance identifier turning up in this answer would differ
    // from run to run and fail the test.
    Golden().Full("api_device_" + file + ".json", Get(api, device));
    const std::string instances = Get(api, device + "/instances");
    Golden().Full("api_instances_" + file + ".json", mask(instances));

    const std::string listing = Get(api, device + "/objects");
    // Each object on its own, one answer a line.
    std::string single;
    for (const auto& [number, role] : Objects(listing)) {
        // Uses the order of the listing, so an object that moves there changes this file as well.
        single += Get(api, device + "/objects/" + std::to_string(number)) + "\n";
    }
    Golden().Full("api_objects_" + file + ".json", listing);
    Golden().Full("api_single_objects_" + file + ".txt", single);

    // The same through the instance's own paths.
    const auto parsed = json::parse(instances);
    // Must stop the test here, since the next line reads element 0 and indexing a constant JSON
    // array past its end is undefined.
    ASSERT_EQ(parsed.size(), 1u);
    // Takes the identifier from the unmasked answer; the masked text would not give a valid path.
    const std::string instance = device + "/instances/" + parsed[0].at("UUID").get<std::string>();
    // dump() writes without spaces and with the members sorted by name, so this holds only if the
    // single answer has exactly that form too. No mask is needed, as both sides come from the same
    // run.
    EXPECT_EQ(Get(api, instance), parsed[0].dump());
    EXPECT_EQ(Get(api, instance + "/objects"), listing);
}

// These listings cover the amplifiers of all models at once. They are compared unmasked, so they
// stay stable only as long as no instance identifier occurs in them.
TEST_F(GoldenApi, DeviceListings) {
    auto& api = system_->api();
    Golden().Full("api_devices.json", Get(api, "/api/v1/devices"));
    Golden().Full("api_system_devices.json", Get(api, "/api/v1/system/devices"));
    Golden().Full("api_system_unmanaged_devices.json",
                  Get(api, "/api/v1/system/unmanaged_devices"));
}

INSTANTIATE_TEST_SUITE_P(EveryModel, GoldenApi,
                         testing::Range<std::size_t>(0, Common::kAmplifierModelNames.size()),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             // googletest accepts only letters, digits and underscores in these
                             // names and needs them to be unique, which FileName gives as long as
                             // no two models differ only in replaced characters.
                             return FileName(Common::kAmplifierModelNames[info.param]);
                         });

// ---------------------------------------------------------------------------------------------
// Events as the event stream writes them.

// Writes each event as the event stream does: the serialiser with the backend's device manager,
// then one Server-Sent-Event message.
class StreamText : public Common::IEventHandler {
  public:
    // The text is made during the call, while the event is held, because only a weak reference is
    // passed in. An event that has already expired is dropped and not counted. Serialising happens
    // outside the mutex, which is held just for adding the finished message.
    void handle(std::weak_ptr<Common::IEvent> event) override {
        const auto locked = event.lock();
        if (!locked) return;
        std::string data;
        // The data is assigned only after the whole event has been serialised, so an exception
        // leaves it empty and never half written. The message is stored either way.
        try {
            Serialization::JSONSerializer serializer(BackendAPI::backendDeviceManagerSource());
            locked->Serialize(serializer);
            data = serializer.GetJSON().dump();
        } catch (const std::exception&) {
            // The stream sends the event without data.
        }
        std::lock_guard lock(mutex_);
        messages_.push_back(BackendService::formatEvent(locked->GetName(), data));
    }

    // Returns a copy, so a test can walk the messages without the mutex while further events
    // arrive.
    std::vector<std::string> Messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::size_t Count() {
        std::lock_guard lock(mutex_);
        return messages_.size();
    }

  private:
    // Guards the messages: events arrive on another thread while the test counts and reads.
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

// A change through the interface and the events it gives on a stream subscribed to the object.
struct WriteCase {
    // The role is looked up in the listing for the object's number, so the cases do not depend on
    // how objects are numbered.
    std::string role;
    json body;
};

// Subscribes one stream to all objects concerned, then makes the writes one at a time and notes
// each request together with the single event it causes. Writing the next value only after that
// event keeps the pairing certain.
TEST(GoldenEvents, PropertyChangesOfTheSimulatedObjects) {
    SimulatedBackend system(json::array({{{"identifier", "events"}, {"model", "VRA 7H99"}}}));
    auto& api = system.api();
    const std::string device = DevicePath("events");
    ASSERT_TRUE(
        WaitFor([&] { return api.handleGet(device + "/objects").status == ResultStatus::Ok; }));
    InstanceMask mask;
    {
        const auto found = system.backend->deviceLayer()->GetDeviceManager().GetDevice(
            Common::deviceIdFromText("events"));
        std::lock_guard lock(*found->GetLock());
        // Only the active instance is masked; an event naming another one would show up as a
        // difference.
        mask.Add(found->GetActiveInstance().instanceId, "events");
    }
    // If a role occurs more than once, the object listed last is the one used.
    std::map<std::string, std::uint32_t> numbers;
    for (const auto& [number, role] : Objects(Get(api, device + "/objects"))) {
        numbers[role] = number;
    }

    // One write of each kind of property the interface writes, on each kind of object.
    const std::vector<WriteCase> writes{
        {"Dev.Channels.0.Mute", {{"Setting", true}}},
        {"Dev.Channels.0.Mute", {{"Label", kTrickyTexts[0]}}},
        {"Dev.Channels.0.Mute", {{"Label", kTrickyTexts[1]}}},
        {"Dev.Channels.0.Mute", {{"Enabled", false}}},
        {"Dev.Channels.0.Attenuation", {{"Gain", -0.1f}}},
        {"Dev.Channels.0.Attenuation", {{"Gain", -59.999996f}}},
        {"Dev.Channels.0.Attenuation", {{"Gain", -0.0}}},
        {"Dev.PSU.FuseLim.NomCurrent", {{"Setting", 6.1f}}},
        {"Dev.Channels.1.ToneGuard.Low.Amplitude", {{"Setting", -1e-45f}}},
        {"Dev.Channels.1.AmpGain", {{"Label", "\xc3\x84"}}},
        {"Dev.Status.TempLevel", {{"Label", "\xf0\x9f\x8c\xa1"}}},
        {"Dev.Status.Status", {{"Label", "\\u0001"}}},
        {"Dev.Channels.2.ImpedanceSweep.Data", {{"Label", "\x01"}}},
    };
    // One stream serves all subscriptions, so the events of the different objects arrive in one
    // list and can be counted together.
    auto stream = std::make_shared<StreamText>();
    // All subscriptions are made before the first write. A role with several cases is subscribed
    // once per case, four times for "Dev.Channels.0.Mute", with the same stream. The check for
    // exactly one event per write therefore also requires that repeated subscriptions do not
    // multiply the delivery.
    for (const auto& write : writes) {
        const auto found = numbers.find(write.role);
        // Stops the test for a role the device lacks. Without it, the lookup with [] in the second
        // loop would quietly insert the number 0.
        ASSERT_NE(found, numbers.end()) << write.role;
        const std::string object = device + "/objects/" + std::to_string(found->second);
        // The body selects the event to subscribe to, here the property change event, which OCA
        // defines at level 1 with index 1.
        EXPECT_EQ(
            api.subscribe(object + "/subscriptions", R"({"DefLevel":1,"EventIndex":1})", stream)
                .status,
            ResultStatus::Ok);
    }
    std::string text;
    // The order of the cases matters. The gain goes from -0.1 to -59.999996 to -0.0, so each value
    // differs from the one before. A write that changed nothing might give no event, and the wait
    // would run into its 20 second limit.
    for (const auto& write : writes) {
        // Read before the write, because the event can arrive before the request returns.
        const auto before = stream->Count();
        Put(api, device + "/objects/" + std::to_string(numbers[write.role]), write.body);
        // Each write changes its property: one event, before the next write. The extension
        // delivers events in order on its own thread; once what it was given so far is done, no
        // event of this write is still on its way.
        ASSERT_TRUE(WaitFor([&] { return stream->Count() > before; })) << write.role;
        system.extension->Flush();
        // The wait above ends at the first event, so a second one would go unnoticed without this
        // check. It also ensures that the last message is the one this write caused.
        ASSERT_EQ(stream->Count(), before + 1) << write.role;
        text += "# PUT " + write.role + " " + write.body.dump() + "\n" + stream->Messages().back();
    }
    Golden().Full("events_property_changes.txt", mask(text));
}

// Records what two streams receive when a device is taken under management: the one for the list
// of devices and the one for the device itself. The waits before and after the request limit the
// recording to the events of that step.
TEST(GoldenEvents, DeviceManagerEventsOfManagingADevice) {
    SimulatedBackend system(json::array({{{"identifier", "managed"}, {"model", "TX 6:9S"}}}));
    auto& api = system.api();
    const std::string uuid = Common::uuidToText(Common::deviceIdFromText("managed"));
    // The device's first update has run before anything is subscribed: it changes the state
    // (and says so) only before.
    ASSERT_TRUE(WaitFor([&] {
        // Looking up the device can throw while it is not known yet. That counts as "not ready",
        // so the polling goes on instead of ending the test.
        try {
            return system.backend->deviceLayer()
                       ->GetDeviceManager()
                       .GetDevice(Common::deviceIdFromText("managed"))
                       ->GetState() == Common::DeviceStateCode::InSync;
        } catch (const std::exception&) {
            return false;
        }
    }));
    // Separate handlers keep the two subscriptions apart. Only the order within each stream is
    // recorded, not how the two interleave, which could vary between runs.
    auto discovery = std::make_shared<StreamText>();
    auto update = std::make_shared<StreamText>();
    ASSERT_EQ(api.subscribe("/api/v1/devices/subscriptions", "", discovery).status,
              ResultStatus::Ok);
    ASSERT_EQ(api.subscribe(DevicePath("managed") + "/subscriptions", "", update).status,
              ResultStatus::Ok);

    // The request whose events are recorded. It names the device by the UUID text, not by the
    // identifier from the settings.
    ASSERT_EQ(api.handlePost("/api/v1/system/devices", json{{"id", uuid}}.dump()).status,
              ResultStatus::Ok);
    // The quotes in the search text make it match the complete JSON string and not a part of a
    // longer word. Get also checks the status, so the device has to answer properly throughout the
    // wait.
    ASSERT_TRUE(WaitFor([&] {
        return Get(api, DevicePath("managed")).find("\"insync\"") != std::string::npos;
    })) << Get(api, DevicePath("managed"));
    // Whatever the extension still had to do is done, and so is every instance update it asked
    // for: the update lock applies the pending ones before it is granted. Events of both are
    // delivered before then.
    system.extension->Flush();
    { auto applied = system.backend->deviceLayer()->AcquireUpdateLock(); }

    // Filled only after the device is managed, and with all its instances, so that one created
    // during the process is masked as well.
    InstanceMask mask;
    {
        const auto found = system.backend->deviceLayer()->GetDeviceManager().GetDevice(
            Common::deviceIdFromText("managed"));
        std::lock_guard lock(*found->GetLock());
        for (const auto& entry : found->GetInstances()) mask.Add(entry.instanceId, "managed");
    }
    std::string text = "# discovery stream\n";
    for (const auto& message : discovery->Messages()) text += message;
    text += "# device update stream\n";
    for (const auto& message : update->Messages()) text += message;
    Golden().Full("events_device_manager_managing.txt", mask(text));
}

// Events made directly: every type a property value or key can have, with the extreme values
// of each, and the device manager events, written as the stream writes them.
TEST(GoldenEvents, EventsOfEveryKindWithExtremeValues) {
    using namespace OCAModel;
    // Fixed identifiers instead of generated ones, so this text is the same in every run and needs
    // no mask.
    const auto device = Common::uuidFromText("5d1c0a4e-8f2b-4c3d-9e7a-0b1c2d3e4f50");
    const auto instance = Common::uuidFromText("a0b1c2d3-e4f5-4617-8899-aabbccddeeff");
    const auto previous = Common::uuidFromText("00000000-1111-4222-8333-444444444444");
    using F = std::numeric_limits<float>;
    using D = std::numeric_limits<double>;
    // The C++ type of each entry selects the type held by the dynamic value, hence the explicit
    // casts and suffixes. Names describe what was written, not always what is stored: 16777217.0f
    // is rounded to 16777216, as a float has 24 significant bits, and 1e-45f becomes the smallest
    // denormal. The names are the headings in the golden file.
    const std::vector<std::pair<std::string, OcaDynamicValue>> values{
        {"bool", true},
        {"int8", std::int8_t{-128}},
        {"int16", std::int16_t{-32768}},
        {"int32", std::numeric_limits<std::int32_t>::min()},
        {"int64", std::numeric_limits<std::int64_t>::min()},
        {"uint8", std::uint8_t{255}},
        {"uint16", std::uint16_t{65535}},
        {"uint32", std::numeric_limits<std::uint32_t>::max()},
        {"uint64", std::numeric_limits<std::uint64_t>::max()},
        {"float max", F::max()},
        {"float lowest", F::lowest()},
        {"float min", F::min()},
        {"float denormal", F::denorm_min()},
        {"float 1e-45", 1e-45f},
        {"float 3.4028235e38", 3.4028235e38f},
        {"float -0", -0.0f},
        {"float 0.1", 0.1f},
        {"float -6.02", -6.02f},
        {"float 1/3", 1.0f / 3.0f},
        {"float 16777217", 16777217.0f},
        {"float nan", F::quiet_NaN()},
        {"float inf", F::infinity()},
        {"float -inf", -F::infinity()},
        {"double max", D::max()},
        {"double denormal", D::denorm_min()},
        {"double -0", -0.0},
        {"double 0.1", 0.1},
        {"double 1e21", 1e21},
        {"double 1e-7", 1e-7},
        {"double nan", D::quiet_NaN()},
        {"double inf", D::infinity()},
        {"string", kTrickyTexts[0]},
        {"string controls", kTrickyTexts[1]},
        {"string cjk emoji", kTrickyTexts[2]},
        {"string invalid utf-8", std::string("\xff\xfe\xc3")},
        {"empty", OcaDynamicValue()},
    };

    // Device instance events resolve their device through a device manager.
    auto manager = std::make_shared<SerializationFakes::FakeDeviceManager>();
    auto fakeDevice = std::make_shared<SerializationFakes::FakeDevice>(device);
    // The device has to list the very instance the events name, otherwise there would be nothing
    // to resolve it to.
    fakeDevice->List(std::make_shared<SerializationFakes::FakeDeviceInstance>(), instance,
                     Common::InstanceClassification::Active);
    manager->Add(fakeDevice, DeviceLayer::DeviceState::InSync);
    // The lambda holds a shared reference, so the manager lives as long as the source does. The
    // explicit conversion gives the interface pointer type the serialiser expects.
    const Serialization::JSONSerializer::DeviceManagerSource source = [manager] {
        return std::shared_ptr<DeviceLayer::IDeviceManager>(manager);
    };
    // Follows the same steps as StreamText, but synchronously and with the fake manager. Here too
    // an event that cannot be serialised yields a message without data.
    const auto write = [&](Common::IEvent& event) {
        std::string data;
        try {
            Serialization::JSONSerializer serializer(source);
            event.Serialize(serializer);
            data = serializer.GetJSON().dump();
        } catch (const std::exception&) {
        }
        return BackendService::formatEvent(event.GetName(), data);
    };

    std::string text;
    for (const auto& [name, value] : values) {
        // Each value is written twice, as the property's new value and as the key of the changed
        // entry. In the first case the key is empty; in the second the value is always the number
        // 3, so a difference points to the key.
        for (const bool asKey : {false, true}) {
            auto data = std::make_shared<OcaPropertyChangedEventData>(
                10005, OcaPropertyChangedEventID(), OcaPropertyID{4, 1},
                asKey ? OcaDynamicValue(std::uint16_t{3}) : value, 1,
                asKey ? value : OcaDynamicValue());
            Common::DeviceInstanceEvent event(device, instance, data);
            text += "# " + name + (asKey ? " as key\n" : " as value\n") + write(event);
        }
    }
    {
        // Event data of the base type, with no property or value, and an identifier other than
        // that of the property change.
        auto plain = std::make_shared<OcaEventData>(10006, OcaEventID(4, 1));
        Common::DeviceInstanceEvent event(device, instance, plain);
        text += "# other event\n" + write(event);
    }
    Common::DeviceManagerDeviceDiscoveryEvent found(device, true);
    Common::DeviceManagerDeviceDiscoveryEvent lost(device, false);
    Common::DeviceManagerDeviceUpdateEvent updated(device);
    Common::DeviceManagerDeviceInstanceActivationEvent activated(device, instance, previous);
    text += "# found\n" + write(found) + "# lost\n" + write(lost) + "# update\n" + write(updated) +
            "# activation\n" + write(activated);
    Golden().Full("events_every_kind.txt", text);
}

// ---------------------------------------------------------------------------------------------
// Every kind of object with extreme values, through the fakes.

TEST(GoldenObjects, EveryKindOfObjectWithExtremeValues) {
    using namespace SerializationFakes;
    using F = std::numeric_limits<float>;
    // The limits of the type, numbers that are hard to format, and the three values JSON has no
    // number for. The list is also indexed by position below, so inserting an entry regroups the
    // numbers of all objects in the loop.
    const std::vector<float> floats{F::max(),       F::lowest(),   F::min(),      F::denorm_min(),
                                    1e-45f,         -0.0f,         0.1f,          3.4028235e38f,
                                    F::quiet_NaN(), F::infinity(), -F::infinity()};
    // The order of insertion is the order in the golden file; a new object changes less of it when
    // added at the end.
    std::vector<std::pair<std::string, std::shared_ptr<Common::IJSONObject>>> objects;
    // Fills the properties common to workers. Lockable and enabled are always opposite, so
    // swapping the two shows up, and role and label use different texts for the same reason.
    // Objects not passed through here keep the initial state of their fake.
    const auto worker = [&](auto& o, std::size_t i) {
        o.role = "Role " + kTrickyTexts[i % 3];
        o.lockable = i % 2 == 0;
        o.enabled = i % 2 == 1;
        o.label = kTrickyTexts[(i + 1) % 3];
        o.owner = std::numeric_limits<OcaONo>::max();
        o.latency = floats[i % floats.size()];
        o.ports = std::vector<OcaPort>{OcaPort(1, OcaPortID(1, 65535), kTrickyTexts[i % 3])};
    };
    for (std::size_t i = 0; i < floats.size(); ++i) {
        const float f = floats[i];
        // The offsets 0, 3 and 7 pick three different entries of the eleven, and over the whole
        // loop each number appears once in each place. For index 8 these are NaN, then entry 0 (11
        // modulo 11), the maximum, then entry 4 (15 modulo 11), 1e-45.
        const float g = floats[(i + 3) % floats.size()];
        const float h = floats[(i + 7) % floats.size()];
        auto gain = std::make_shared<FakeGain>(OcaClassID{1, 1, 1, 5}, 3002);
        worker(*gain, i);
        gain->gain = Limited<float>{f, g, h};
        objects.emplace_back("gain", gain);
        auto freq = std::make_shared<FakeFrequencyActuator>(OcaClassID{1, 1, 1, 11}, 3003);
        freq->frequency = Limited<float>{f, g, h};
        objects.emplace_back("frequency actuator", freq);
        auto actuator = std::make_shared<FakeFloat32Actuator>(OcaClassID{1, 1, 1, 1, 10}, 3004);
        actuator->setting = Limited<float>{f, g, h};
        objects.emplace_back("float32 actuator", actuator);
        auto sensor = std::make_shared<FakeFloat32Sensor>(OcaClassID{1, 1, 2, 1, 10}, 4001);
        sensor->readingState = OcaSensorReadingState::Valid;
        sensor->reading = Limited<float>{f, g, h};
        objects.emplace_back("float32 sensor", sensor);
        auto level = std::make_shared<FakeLevelSensor>(OcaClassID{1, 1, 2, 2}, 4002);
        level->reading = Limited<float>{f, g, h};
        objects.emplace_back("level sensor", level);
        auto temperature = std::make_shared<FakeTemperatureSensor>(OcaClassID{1, 1, 2, 6}, 4003);
        temperature->reading = Limited<float>{f, g, h};
        objects.emplace_back("temperature sensor", temperature);
    }
    {
        auto sweep = std::make_shared<FakeImpedanceSweepSensor>(OcaClassID{1, 1, 2, 1, 9, 1}, 5);
        worker(*sweep, 0);
        sweep->readingState = OcaSensorReadingState::OverRange;
        // The lists have unequal lengths on purpose of the comparison: eleven, eleven and three
        // entries, so the output also fixes how a sweep with differing lists is written.
        sweep->sweep = Sweep{floats, floats, {20.0f, 1000.5f, 20000.0f}};
        objects.emplace_back("impedance sweep", sweep);
    }
    {
        // Nothing is set on this object, so its entry shows how a worker in the initial state of
        // the fake is written.
        auto plain = std::make_shared<FakePlainWorker>(OcaClassID{1, 1}, 1);
        objects.emplace_back("worker without answers", plain);
        auto actuator = std::make_shared<FakePlainActuator>(OcaClassID{1, 1, 1}, 2);
        worker(*actuator, 1);
        objects.emplace_back("actuator", actuator);
        auto block = std::make_shared<FakeBlock>(OcaClassID{1, 1, 3}, 100);
        worker(*block, 2);
        block->type = std::numeric_limits<std::uint32_t>::max();
        // Both numbers are the largest of their width, 32 and 16 bits, and would change visibly if
        // written through a narrower or signed type.
        block->members = std::vector<OcaObjectIdentification>{
            OcaObjectIdentification(0xffffffffu, OcaClassIdentification({1, 1, 2, 5}, 65535))};
        objects.emplace_back("block", block);
        auto i32 = std::make_shared<FakeInt32Actuator>(OcaClassID{1, 1, 1, 1, 7}, 3);
        // The smallest and largest value of the type around -1, which shows a mix-up of signed and
        // unsigned at once.
        i32->setting = Limited<std::int32_t>{std::numeric_limits<std::int32_t>::min(), -1,
                                             std::numeric_limits<std::int32_t>::max()};
        objects.emplace_back("int32 actuator", i32);
        auto u64 = std::make_shared<FakeUint64Actuator>(OcaClassID{1, 1, 1, 1, 12}, 4);
        // The largest 64-bit number cannot be held exactly by a double, so any detour through
        // floating point would change its digits.
        u64->setting = Limited<std::uint64_t>{std::numeric_limits<std::uint64_t>::max(), 0,
                                              std::numeric_limits<std::uint64_t>::max()};
        objects.emplace_back("uint64 actuator", u64);
        auto boolean = std::make_shared<FakeBooleanActuator>(OcaClassID{1, 1, 1, 1, 1}, 5);
        boolean->setting = false;
        objects.emplace_back("boolean actuator", boolean);
        auto string = std::make_shared<FakeStringActuator>(OcaClassID{1, 1, 1, 1, 13}, 6);
        string->setting = kTrickyTexts[1];
        objects.emplace_back("string actuator", string);
        auto toggle = std::make_shared<FakeSwitch>(OcaClassID{1, 1, 1, 6}, 7);
        toggle->position = Limited<std::uint16_t>{65535, 0, 65535};
        toggle->names = kTrickyTexts;
        toggle->enableds = std::vector<bool>{true, false, true};
        objects.emplace_back("switch", toggle);
        auto plainSensor = std::make_shared<FakePlainSensor>(OcaClassID{1, 1, 2}, 8);
        plainSensor->readingState = OcaSensorReadingState::Error;
        objects.emplace_back("sensor", plainSensor);
        auto i32s = std::make_shared<FakeInt32Sensor>(OcaClassID{1, 1, 2, 1, 7}, 9);
        i32s->reading = Limited<std::int32_t>{-1, std::numeric_limits<std::int32_t>::min(),
                                              std::numeric_limits<std::int32_t>::max()};
        objects.emplace_back("int32 sensor", i32s);
        auto u8 = std::make_shared<FakeUint8Sensor>(OcaClassID{1, 1, 2, 1, 3}, 10);
        u8->reading = Limited<std::uint8_t>{255, 0, 255};
        objects.emplace_back("uint8 sensor", u8);
        auto u16 = std::make_shared<FakeUint16Sensor>(OcaClassID{1, 1, 2, 1, 4}, 11);
        u16->reading = Limited<std::uint16_t>{65535, 0, 65535};
        objects.emplace_back("uint16 sensor", u16);
        auto u32 = std::make_shared<FakeUint32Sensor>(OcaClassID{1, 1, 2, 1, 5}, 12);
        u32->reading = Limited<std::uint32_t>{4294967295u, 0, 4294967295u};
        objects.emplace_back("uint32 sensor", u32);
        auto u64s = std::make_shared<FakeUint64Sensor>(OcaClassID{1, 1, 2, 1, 6}, 13);
        u64s->reading = Limited<std::uint64_t>{std::numeric_limits<std::uint64_t>::max(), 0,
                                               std::numeric_limits<std::uint64_t>::max()};
        objects.emplace_back("uint64 sensor", u64s);
        auto booleanSensor = std::make_shared<FakeBooleanSensor>(OcaClassID{1, 1, 2, 1, 1}, 14);
        booleanSensor->readingState = OcaSensorReadingState::UnderRange;
        booleanSensor->reading = true;
        objects.emplace_back("boolean sensor", booleanSensor);
        auto stringSensor = std::make_shared<FakeStringSensor>(OcaClassID{1, 1, 2, 1, 11}, 15);
        stringSensor->text = kTrickyTexts[0];
        stringSensor->maxLen = 65535;
        objects.emplace_back("string sensor", stringSensor);
        auto deviceManager = std::make_shared<FakeDeviceManagerObject>(OcaClassID{1, 3, 1}, 1);
        deviceManager->deviceName = kTrickyTexts[2];
        deviceManager->serialNumber = kTrickyTexts[1];
        // Assigned explicitly although empty, so the output holds the form of a list without
        // entries.
        deviceManager->managers = std::vector<OcaManagerDescriptor>{};
        objects.emplace_back("device manager", deviceManager);
        auto firmware = std::make_shared<FakeFirmwareManager>(OcaClassID{1, 3, 3}, 3);
        firmware->versions = std::vector<OcaVersion>{};
        objects.emplace_back("firmware manager", firmware);
        auto power = std::make_shared<FakePowerManager>(OcaClassID{1, 3, 5}, 5);
        power->state = 255;
        objects.emplace_back("power manager", power);
    }
    std::string text;
    for (const auto& [name, object] : objects) {
        // Within this loop the name hides the alias for the JSON type.
        std::string json;
        try {
            // A new serialiser for each object, so nothing carries over from the one before.
            // Unlike the events, the objects are serialised without a source for a device manager.
            Serialization::JSONSerializer serializer;
            object->Serialize(serializer);
            json = serializer.GetJSON().dump();
        } catch (const std::exception& e) {
            // The exception's text becomes the entry of this object. The remaining objects are
            // still written, and a change to the message fails the comparison just like a change
            // to the JSON.
            json = std::string("exception: ") + e.what();
        }
        text += "# " + name + "\n" + json + "\n";
    }
    Golden().Full("objects_every_kind.txt", text);
}

}  // namespace
