/*
 * Drives the project manager through whole recalls and stores, with a real device layer and fake
 * components behind it. A test writes a package with the package writer, recalls it through the
 * data provider, and then checks the manager's fields, the fakes' counters, the devices the layer
 * manages and the package that store() gives back. The fake loaders own the components they
 * create, so a test reaches the running component through its loader, and a changed pointer there
 * means that a new one was loaded. Failure tests also check that a refused package leaves the
 * running project as it was.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "DeviceLayerImpl.hpp"
#include "LogCapture.hpp"
#include "ProjectFakes.hpp"
#include "RecordingSubscriptionManager.hpp"
#include "data/JsonNesting.hpp"
#include "device/ZeltoIDGenerator.hpp"
#include "project/ProjectStoreRecallException.hpp"
#include "project/ZeltoProjectManager.hpp"
#include "project/ZeltoXMLProjectDataProvider.hpp"
#include "project/ZeltoXMLProjectPackageWriter.hpp"

using namespace ProjectTests;
using Common::Bytes;
using Common::ProjectStoreRecallException;

namespace {

Bytes text(const std::string& t) {
    return Common::bytesFromText(t);
}

// Gives each test a new manager with three registered loaders, and helpers to build a package,
// recall it and check a failure.
class ProjectManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Recalled timestamps are read as local time; make that UTC for exact comparisons.
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // Registering makes a loader known under a name but loads nothing, which is why the fresh
        // manager still stores an empty component list. The layer is registered as a component
        // here and is also handed to the manager directly below.
        manager.registerComponentLoader(
            "DeviceLayerImpl", std::make_shared<Common::BuiltinSystemComponentLoader>(layer));
        manager.registerComponentLoader("alpha", alpha);
        manager.registerComponentLoader("vosk", vosk);
    }

    // A package with the given components (name, settings) and devices (type, identifier,
    // instance settings).
    static Bytes package(const std::string& name,
                         const std::vector<std::pair<std::string, std::string>>& components,
                         const std::vector<std::vector<std::string>>& devices) {
        // Positional header again: name, description, owner, timestamp, version.
        Common::ZeltoXMLProjectPackageWriter writer(
            {name, "a test project", "tester", "2026-03-03T14:05:09+0000", "1.2.3"});
        for (const auto& [component, settings] : components) {
            writer.addComponent(component, text(settings));
        }
        // A device needs three strings. Its settings become the block that FakeDeviceComponent
        // splits at the first two bars: {"PA-1", "amp-1", "one"} gives "PA-1|amp-1|one". The
        // identifier is also turned into the UUID written to the package, so the device the
        // component reports and the one the package names agree.
        for (const auto& device : devices) {
            writer.addDevice({device[0], Common::deviceIdFromText(device[1])},
                             text(device[0] + "|" + device[1] + "|" + device[2]));
        }
        return writer.write();
    }

    void recall(const Bytes& bytes) { manager.recall(Common::ZeltoXMLProjectDataProvider(bytes)); }

    // Passes only if the call throws a ProjectStoreRecallException with exactly this code and
    // message. An exception of another type is not caught here and fails the test through the
    // framework.
    static void expectFailure(const std::function<void()>& call, int code,
                              const std::string& message) {
        try {
            call();
            ADD_FAILURE() << "no failure, expected: " << message;
        } catch (const ProjectStoreRecallException& e) {
            EXPECT_EQ(e.code, code);
            EXPECT_EQ(e.message, message);
        }
    }

    // The order of these members matters: they are initialized from top to bottom, the layer is
    // built on events, and the manager on both. Destruction runs the other way, so the manager
    // goes before the layer it was given.
    DeviceLayerTests::RecordingSubscriptionManager events;
    std::shared_ptr<DeviceLayer::DeviceLayerImpl> layer =
        std::make_shared<DeviceLayer::DeviceLayerImpl>(events);
    Common::ZeltoProjectManager manager{events, *layer, *layer};
    std::shared_ptr<FakeLoader<FakeComponent>> alpha =
        std::make_shared<FakeLoader<FakeComponent>>("alpha");
    std::shared_ptr<FakeLoader<FakeDeviceComponent>> vosk =
        std::make_shared<FakeLoader<FakeDeviceComponent>>("vosk");
};

TEST_F(ProjectManagerTest, FreshManagerStoresAnEmptyProject) {
    EXPECT_EQ(manager.fileName(), "Untitled_v0.0.0.xml");
    // The timestamp of a new project is not a fixed value, so the expected header takes it from
    // the manager itself.
    const std::string stored = Common::textFromBytes(manager.store());
    const std::string header =
        "<Header><Name>Untitled</Name><Description>No description</Description>"
        "<Version>0.0.0</Version><Owner>Unset</Owner><Timestamp>" +
        Common::ZeltoProjectManager::formatTimestamp(manager.timestamp()) + "</Timestamp></Header>";
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the text begins with this prefix.
    EXPECT_EQ(stored.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Package", 0), 0U)
        << stored;
    EXPECT_NE(stored.find(header), std::string::npos) << stored;
    EXPECT_NE(stored.find("<Components/>"), std::string::npos) << stored;
    EXPECT_NE(stored.find("<Devices/>"), std::string::npos) << stored;

    const Common::ZeltoXMLProjectDataProvider readBack(text(stored));
    EXPECT_TRUE(readBack.componentNames().empty());
    EXPECT_TRUE(readBack.devices().empty());
    EXPECT_EQ(readBack.header().owner, "Unset");
}

TEST_F(ProjectManagerTest, StoreAndRecallRoundTrip) {
    recall(package("Stage", {{"alpha", "alpha settings"}, {"vosk", ""}},
                   {{"PA-1", "amp-1", "one"}, {"PA-2", "amp-2", "two"}}));

    EXPECT_EQ(manager.name(), "Stage");
    EXPECT_EQ(manager.description(), "a test project");
    EXPECT_EQ(manager.owner(), "tester");
    EXPECT_EQ(manager.version(), "1.2.3");
    // 1772496000 is midnight of that day, and 14:05:09 adds 50709 seconds.
    EXPECT_EQ(manager.timestamp(), 1772546709);  // 2026-03-03T14:05:09 UTC
    EXPECT_EQ(manager.fileName(), "Stage_v1.2.3.xml");
    EXPECT_EQ(manager.componentNames(), (std::vector<std::string>{"alpha", "vosk"}));
    EXPECT_EQ(Common::textFromBytes(alpha->component->settings), "alpha settings");
    EXPECT_EQ(alpha->component->resets, 1);
    EXPECT_EQ(vosk->component->seen.size(), 2U);
    // Both lists are sorted so that the comparison does not depend on the order in which the layer
    // returns its devices.
    auto managed = layer->GetManagedDeviceUUIDs();
    std::sort(managed.begin(), managed.end());
    std::vector<boost::uuids::uuid> expected{Common::deviceIdFromText("amp-1"),
                                             Common::deviceIdFromText("amp-2")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(managed, expected);

    const Common::ZeltoXMLProjectDataProvider stored(manager.store());
    EXPECT_EQ(stored.header(), (Common::ProjectHeader{"Stage", "a test project", "tester",
                                                      "2026-03-03T14:05:09+0000", "1.2.3"}));
    EXPECT_EQ(stored.componentNames(), (std::vector<std::string>{"alpha", "vosk"}));
    EXPECT_EQ(Common::textFromBytes(stored.componentSettings("alpha")), "alpha settings");
    ASSERT_EQ(stored.devices().size(), 2U);
    // The devices may come back in either order, so each one is checked against itself. In
    // "PA-1|amp-1|one" the type and its bar take five characters, and substr(5, 5) cuts out
    // "amp-1", whose UUID must be the device's. This holds only for four-character types and
    // five-character identifiers.
    for (const auto& device : stored.devices()) {
        const std::string settings = Common::textFromBytes(stored.deviceSettings(device));
        EXPECT_EQ(settings.rfind(device.deviceTypeID + "|amp-", 0), 0U) << settings;
        EXPECT_EQ(Common::deviceIdFromText(settings.substr(5, 5)), device.deviceUUID);
    }
}

TEST_F(ProjectManagerTest, RecallKeepsTheFirstProjectAsBaseline) {
    // With nothing recalled so far there is no baseline to return to, which is reported as code 3.
    expectFailure([&] { manager.recallFromHistory(); }, 3, "Unable to initialize from history.");

    recall(package("First", {{"alpha", "first"}}, {}));
    recall(package("Second", {{"alpha", "second"}, {"vosk", ""}}, {{"PA-1", "amp-1", "x"}}));
    EXPECT_EQ(manager.name(), "Second");
    EXPECT_EQ(layer->GetManagedDeviceUUIDs().size(), 1U);

    // Going back skips "Second" and lands on the first project recalled; the device that "Second"
    // brought is no longer managed.
    manager.recallFromHistory();
    EXPECT_EQ(manager.name(), "First");
    EXPECT_EQ(Common::textFromBytes(alpha->component->settings), "first");
    EXPECT_TRUE(layer->GetManagedDeviceUUIDs().empty());
    // The baseline is back in the history for the next return.
    manager.recallFromHistory();
    EXPECT_EQ(manager.name(), "First");
}

TEST_F(ProjectManagerTest, RecallUnloadsTheRunningComponentsAndHandsBackTheirState) {
    manager.component("alpha");
    // This copy keeps the old component alive after its loader drops it. Without it the new
    // component could be allocated at the same address, and the pointer comparison below would
    // prove nothing.
    auto before = alpha->component;
    recall(package("P", {{"alpha", "new"}}, {}));
    EXPECT_EQ(alpha->unloads, 1);
    EXPECT_EQ(alpha->loads, 2);
    EXPECT_NE(alpha->component, before);
    // The text was captured from the old component before it was unloaded and given to its
    // successor, separately from the settings in the package.
    EXPECT_EQ(alpha->component->restored, "state of alpha");
}

TEST_F(ProjectManagerTest, ComponentErrorWhileRecallingDevicesIsLoggedAndTheRecallGoesOn) {
    // The loader creates a fresh component on load; make every one fail.
    struct FailingLoader : FakeLoader<FakeDeviceComponent> {
        using FakeLoader::FakeLoader;
        // The failure is set on the object that the returned weak pointer refers to, so it is in
        // place before the manager can use the component. Its recallDevices() then throws before
        // it registers a factory or reports a device.
        std::weak_ptr<Common::ISystemComponent> load() override {
            auto loaded = FakeLoader::load();
            component->failure = "no network";
            return loaded;
        }
    };
    // This takes the place of the loader that SetUp registered under the same name, so the
    // fixture's vosk loader plays no part in this test.
    manager.registerComponentLoader("vosk", std::make_shared<FailingLoader>("vosk"));
    DeviceLayerTests::LogCapture log;
    recall(package("P", {{"vosk", ""}}, {{"PA-1", "amp-1", "x"}}));
    EXPECT_EQ(log.Count("error", "Failed to initialize component 'vosk': no network."), 1U);
    // The device was never reported, so it cannot be managed: a warning, no failure.
    EXPECT_EQ(log.Count("warning", "Unable to manage device [" +
                                       Common::uuidToText(Common::deviceIdFromText("amp-1")) +
                                       "] during project recall."),
              1U);
    EXPECT_EQ(manager.name(), "P");
    // The recall went on to its end: it is the baseline that a return to the history recalls.
    manager.recallFromHistory();
    EXPECT_EQ(manager.name(), "P");
    // The log has been captured since before the first recall, so the count covers both: the
    // component is loaded anew on the return and fails again.
    EXPECT_EQ(log.Count("error", "Failed to initialize component 'vosk': no network."), 2U);
}

TEST_F(ProjectManagerTest, ComponentsAreFoundByTheirExactName) {
    manager.component("alpha");
    DeviceLayerTests::LogCapture log;
    expectFailure([&] { manager.component("Alpha"); }, 2, "Unable to load component 'Alpha'.");
    EXPECT_EQ(log.Count("fatal", "Unable to load component 'Alpha'."), 1U);
    // Loading and unloading an unknown name share code 2 and differ in the message. The load count
    // then shows that neither failed lookup started alpha a second time.
    expectFailure([&] { manager.unloadComponent("ALPHA"); }, 2, "Component 'ALPHA' not found.");
    EXPECT_EQ(alpha->loads, 1);
}

TEST_F(ProjectManagerTest, ExpiredComponentsAreNeitherListedNorStored) {
    manager.component("alpha");
    manager.component("vosk");
    // The fake loader holds the only lasting reference to its component, so unloading destroys it
    // and the weak pointer handed out by load() expires.
    manager.unloadComponent("alpha");
    EXPECT_EQ(vosk->component->shutdowns, 0);
    EXPECT_EQ(manager.componentNames(), std::vector<std::string>{"vosk"});
    const Common::ZeltoXMLProjectDataProvider stored(manager.store());
    EXPECT_EQ(stored.componentNames(), std::vector<std::string>{"vosk"});
}

TEST_F(ProjectManagerTest, UnloadingAComponentWithoutLoaderIsRefused) {
    auto orphan = std::make_shared<FakeComponent>("orphan");
    // Hands out a component that the test itself owns, so it does not expire while the test runs,
    // and does nothing on unload.
    struct OneShot : Common::ISystemComponentLoader {
        explicit OneShot(std::shared_ptr<FakeComponent> c) : component(std::move(c)) {}
        std::weak_ptr<Common::ISystemComponent> load() override { return component; }
        void unload(std::weak_ptr<Common::ISystemComponent>) override {}
        std::shared_ptr<FakeComponent> component;
    };
    // Registered under another name than the component's own.
    manager.registerComponentLoader("alias", std::make_shared<OneShot>(orphan));
    manager.component("alias");
    try {
        // The component is found, since it calls itself "orphan", but its loader is registered as
        // "alias", so looking for a loader under the component's name fails. The error is a
        // different one from the "not found" of a component that is not loaded.
        manager.unloadComponent("orphan");
        FAIL() << "unloaded without a loader";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Component Loader not found.");
    }
}

// A package that cannot be recalled is refused before anything of the running project is torn
// down.
TEST_F(ProjectManagerTest, UnrecallablePackageLeavesTheRunningProjectIntact) {
    recall(package("Running", {{"alpha", "running"}, {"vosk", ""}}, {{"PA-1", "amp-1", "x"}}));
    const Bytes baseline = manager.store();
    auto runningAlpha = alpha->component;

    expectFailure(
        [&] {
            // The loadable alpha comes before the unknown name on purpose. Loading one by one
            // would already have replaced the running alpha when "nope" failed, and the pointer
            // check below would notice.
            recall(package("Bad", {{"alpha", "a"}, {"nope", ""}}, {}));
        },
        2, "Unable to load component 'nope'.");

    std::string damaged =
        Common::textFromBytes(package("Bad", {{"alpha", "a"}}, {{"PA-1", "amp-9", "y"}}));
    // The space in "<Device " keeps the search from stopping at "<Devices>". The settings found
    // after it are those of the device, so alpha's settings stay valid and the damage lies in the
    // last part of the package. "!" is not in the Base64 alphabet.
    const auto settings = damaged.find("<Settings encoding=\"base64\">", damaged.find("<Device "));
    damaged.insert(damaged.find('>', settings) + 1, "!");
    expectFailure([&] { recall(text(damaged)); }, 1, "Base64 encode/decode failure");

    EXPECT_EQ(manager.name(), "Running");
    EXPECT_EQ(alpha->component, runningAlpha);
    EXPECT_EQ(alpha->unloads, 0);
    EXPECT_EQ(manager.componentNames(), (std::vector<std::string>{"alpha", "vosk"}));
    EXPECT_EQ(layer->GetManagedDeviceUUIDs(),
              std::vector<boost::uuids::uuid>{Common::deviceIdFromText("amp-1")});
    // Comparing the stored bytes covers the header, the component settings and the device blocks
    // in one step.
    EXPECT_EQ(manager.store(), baseline);
}

// Component settings and device blocks are parsed by their components, which refuse data nested
// too deeply only after the running project is gone: the manager refuses such a package first.
TEST_F(ProjectManagerTest, DataNestedTooDeeplyIsRefusedBeforeTheRunningProjectIsTornDown) {
    recall(package("Running", {{"alpha", "running"}, {"vosk", ""}}, {{"PA-1", "amp-1", "x"}}));
    const Bytes baseline = manager.store();
    // Builds balanced brackets: depth 3 gives "[[[]]]".
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    // The frame data of the adaptation layer is a JSON text inside its settings.
    const auto held = [&](std::size_t depth) {
        // Depth 2 gives {"bral":"[[]]","version":1}. Brackets need no escaping in a JSON string.
        // The held text is measured by its own depth: at the bound it is accepted, although it
        // sits inside an object.
        return R"({"bral":")" + nested(depth) + R"(","version":1})";
    };
    const std::size_t bound = Common::kMaxDataNesting;
    const std::string device = "[" + Common::uuidToText(Common::deviceIdFromText("amp-9")) + "]";
    struct Case {
        std::string what;
        std::string alpha;
        std::string deviceSettings;
        std::string refusal;  // empty: recalled
    };
    // The cases sit directly on both sides of the bound, so an error of one level either way is
    // caught. The million levels also show that the check itself copes with extreme depth instead
    // of exhausting the stack.
    const std::vector<Case> cases = {
        {"settings at the bound", nested(bound), "y", ""},
        {"settings one past", nested(bound + 1), "y",
         "Settings of component 'alpha' are nested too deeply."},
        {"held text at the bound", held(bound), "y", ""},
        {"held text one past", held(bound + 1), "y",
         "Settings of component 'alpha' are nested too deeply."},
        {"device block at the bound", "a", nested(bound), ""},
        {"device block one past", "a", nested(bound + 1),
         "Settings of device " + device + " are nested too deeply."},
        {"device block far past", "a", nested(1'000'000),
         "Settings of device " + device + " are nested too deeply."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes bad =
            package("Bad", {{"alpha", c.alpha}}, {{"PA-1", "amp-9", c.deviceSettings}});
        // An accepted package replaces the running project, so the baseline is recalled before the
        // next case, which relies on "Running" and amp-1 being in place.
        if (c.refusal.empty()) {
            recall(bad);
            EXPECT_EQ(manager.name(), "Bad");
            EXPECT_EQ(Common::textFromBytes(alpha->component->settings), c.alpha);
            recall(baseline);
            continue;
        }
        // Read anew for each case, because the accepted ones before it have loaded and unloaded
        // alpha.
        const auto runningAlpha = alpha->component;
        const int unloads = alpha->unloads;
        expectFailure([&] { recall(bad); }, ProjectStoreRecallException::kMalformedPackage,
                      c.refusal);
        // The same component object, an unchanged unload count, amp-1 still managed and identical
        // stored bytes together show that the refusal came before any teardown.
        EXPECT_EQ(alpha->component, runningAlpha);
        EXPECT_EQ(alpha->unloads, unloads);
        EXPECT_EQ(layer->GetManagedDeviceUUIDs(),
                  std::vector<boost::uuids::uuid>{Common::deviceIdFromText("amp-1")});
        EXPECT_EQ(manager.store(), baseline);
    }
}

// Runs without the fixture, so it has to set the time zone itself before converting.
TEST(ProjectTimestamps, FormatAndParse) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(Common::ZeltoProjectManager::formatTimestamp(0), "1970-01-01T00:00:00+0000");
    EXPECT_EQ(Common::ZeltoProjectManager::formatTimestamp(1772546709), "2026-03-03T14:05:09+0000");
    EXPECT_EQ(Common::ZeltoProjectManager::parseTimestamp("2026-03-03T14:05:09+0000"), 1772546709);
    // Fields that do not parse stay zero.
    EXPECT_EQ(Common::ZeltoProjectManager::parseTimestamp("2026-03-03"), 1772496000);
    // Text without a readable date gives -1, which as a time would be one second before the epoch.
    EXPECT_EQ(Common::ZeltoProjectManager::parseTimestamp("not a time"), -1);
}

}  // namespace
