// The generic device interface under /api, exercised over HTTP against the running service
// with its default fleet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "ServiceFixture.hpp"
#include "Version.hpp"

using nlohmann::json;

namespace e2e {
namespace {

// An error answer: CORS headers first, then a plain text type.
void expectError(const HttpResponse& response, int status, const std::string& what) {
    // The caller's text is attached to the status and type checks, so that a failure inside a loop
    // over many requests still names the request that caused it.
    EXPECT_EQ(response.status, status) << what;
    namesAfterCors(response);
    EXPECT_EQ(response.header("Content-Type"), "text/plain charset=UTF-8") << what;
}

// An error the interface answers itself carries no body, only its status.
void expectBareError(const HttpResponse& response, int status, const std::string& what) {
    expectError(response, status, what);
    // The vectors are compared whole, so an extra header after these two, a missing one or another
    // order fails here as well.
    EXPECT_EQ(namesAfterCors(response),
              (std::vector<std::string>{"Content-Type", "Content-Length"}))
        << what;
    EXPECT_EQ(response.body, "") << what;
}

// Takes its own copy, so callers can pass a temporary or keep their order. With both sides sorted,
// a comparison ignores order but still notices a missing, extra or repeated entry.
std::vector<std::string> sorted(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    return texts;
}

// The conversion throws when the value is not an array of strings, which fails the test instead of
// comparing something else.
std::vector<std::string> texts(const json& array) {
    return sorted(array.get<std::vector<std::string>>());
}

// An object, or each object of a listing, without the sensor readings that drift while the
// simulated amplifiers run.
json withoutReadings(json value) {
    // Only the key at the top of each object is removed. Erasing a key that is absent does
    // nothing, so objects without a reading pass through unchanged, while an array element that is
    // no object makes erase throw.
    if (value.is_array()) {
        for (auto& object : value) object.erase("Reading");
    } else {
        value.erase("Reading");
    }
    return value;
}

using ApiEndToEnd = ServiceFixture;

// ---- Version and unknown paths ----

TEST_F(ApiEndToEnd, VersionNamesTheBuild) {
    const auto response = get("/api/version");
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(namesAfterCors(response),
              (std::vector<std::string>{"Content-Type", "Content-Length"}));
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    // The whole body is compared, so a further member beside build_version would fail too.
    EXPECT_EQ(response.json(), json({{"build_version", Common::kVersionText}}));
}

TEST_F(ApiEndToEnd, UnknownVersionsDevicesAndObjectsAreNotFound) {
    const std::string known = deviceUuid(fleet_[0]);
    // Made by the same helper as the known UUIDs, so these paths differ from valid ones only in
    // the device they name. The paths with not-a-uuid cover text that cannot be read as a UUID at
    // all.
    const std::string missing = deviceUuid("not-on-the-network");
    const std::string instance =
        getJson("/api/v1/devices/" + known + "/instances").at(0).at("UUID").get<std::string>();
    for (const std::string& path : std::vector<std::string>{
             "/api/v2/devices",
             "/api/v1/devices/not-a-uuid",
             "/api/v1/devices/not-a-uuid/objects",
             "/api/v1/devices/" + missing,
             "/api/v1/devices/" + missing + "/objects",
             "/api/v1/devices/" + known + "/objects/99999",
             "/api/v1/devices/" + known + "/elsewhere",
             "/api/v1/devices/" + known + "/instances/not-a-uuid",
             "/api/v1/devices/" + known + "/instances/" + missing,
             "/api/v1/devices/" + known + "/instances/" + instance + "/objects/99999",
             "/api/v1/elsewhere",
             "/api/v1/system/elsewhere",
             "/api/v1/components/no-such-component",
         }) {
        expectBareError(get(path), 404, "GET " + path);
    }
    expectBareError(put("/api/v1/devices/" + missing + "/objects/1", R"({"Setting":true})"), 404,
                    "PUT to an unknown device");
    // The device is a known one here, which leaves the version in the path as the reason for the
    // 404.
    expectBareError(put("/api/v2/devices/" + known + "/objects/1", R"({"Setting":true})"), 404,
                    "PUT under another version");
}

// ---- Devices, instances and objects ----

TEST_F(ApiEndToEnd, DevicesListTheDiscoveredFleetUnmanaged) {
    const auto response = get("/api/v1/devices");
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    std::vector<std::string> listed;
    for (const auto& device : response.json()) {
        EXPECT_EQ(device.at("State"), "unmanaged") << device;
        listed.push_back(device.at("UUID").get<std::string>());
        // A single device reads as its entry in the list.
        EXPECT_EQ(getJson("/api/v1/devices/" + listed.back()), device);
    }
    // The loop above only checks the devices that are listed; this comparison catches one that is
    // missing, and an empty list.
    EXPECT_EQ(sorted(listed), sorted(fleetUuids()));
}

TEST_F(ApiEndToEnd, ADiscoveredDeviceHasOneActiveInstanceWithTheDevicesObjects) {
    const std::string device = "/api/v1/devices/" + deviceUuid(fleet_[2]);
    const json instances = getJson(device + "/instances");
    // The test has to stop here on an empty list, because the const array is indexed at 0 below
    // and that access is not checked.
    ASSERT_EQ(instances.size(), 1U) << instances;
    EXPECT_EQ(instances[0].at("Classification"), "Active");
    const std::string instance =
        device + "/instances/" + instances[0].at("UUID").get<std::string>();
    EXPECT_EQ(getJson(instance), instances[0]);
    // The device's objects are those of its active instance.
    EXPECT_EQ(withoutReadings(getJson(instance + "/objects")),
              withoutReadings(getJson(device + "/objects")));
    // This comparison keeps any Reading, so it holds only while object 100 has no value that
    // drifts between the two requests.
    EXPECT_EQ(getJson(instance + "/objects/100"), getJson(device + "/objects/100"));
}

TEST_F(ApiEndToEnd, ObjectListingHoldsEveryObjectOnceInAscendingOrder) {
    // Each channel of a model has its mute; the listing reaches all of them.
    struct Case {
        std::string identifier;
        std::string model;
        std::size_t channels;
    };
    // The channel counts are the expected values for these models in the default fleet; changing a
    // model there means changing its row here.
    const std::vector<Case> cases = {{"vosk-sim-0001", "TX 6:9S", 4},
                                     {"vosk-sim-0003", "VRA 3H99", 8},
                                     {"vosk-sim-0004", "VRA 7H99", 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        const std::string device = "/api/v1/devices/" + uuidOf(c.identifier);
        const json objects = getJson(device + "/objects");
        ASSERT_TRUE(objects.is_array());
        std::vector<std::uint32_t> numbers;
        std::set<std::string> mutes;
        for (const auto& object : objects) {
            numbers.push_back(object.at("ObjectNumber").get<std::uint32_t>());
            // An object without a role yields an empty string here and is skipped by the length
            // test below.
            const std::string role = object.value("Role", "");
            // The length is tested first because size() - 5 would wrap round for a shorter role
            // and make substr throw. For "Dev.Channels.0.Mute", 19 characters long, substr(14)
            // gives ".Mute".
            if (role.size() > 5 && role.substr(role.size() - 5) == ".Mute") mutes.insert(role);
        }
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
        // adjacent_find sees only equal neighbours, which is enough to find every duplicate
        // because the numbers have just been checked to ascend. The binary searches below depend
        // on the same order.
        EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end())
            << "an object is listed twice";
        EXPECT_TRUE(std::binary_search(numbers.begin(), numbers.end(), 1U));
        EXPECT_TRUE(std::binary_search(numbers.begin(), numbers.end(), 100U));
        // The number of mutes and the lookups below together pin the set exactly: with 4 channels
        // the roles must be those of channels 0 to 3, and no other role may end in ".Mute".
        EXPECT_EQ(mutes.size(), c.channels);
        for (std::size_t channel = 0; channel < c.channels; ++channel) {
            EXPECT_EQ(mutes.count("Dev.Channels." + std::to_string(channel) + ".Mute"), 1U);
        }
        // The model is read from the first entry, so this relies on the ascending order too: the
        // object describing the model has to carry the lowest number.
        EXPECT_EQ(objects.at(0).at("ModelDescription").at("Name"), c.model);
        // Each object reads alone as it does in the listing.
        for (const auto& object : objects) {
            const auto number = std::to_string(object.at("ObjectNumber").get<std::uint32_t>());
            EXPECT_EQ(withoutReadings(getJson(device + "/objects/" + number)),
                      withoutReadings(object))
                << number;
        }
    }
}

// ---- Property writes ----

TEST_F(ApiEndToEnd, WrittenSettingIsReadBack) {
    const std::string uuid = deviceUuid(fleet_[3]);
    const std::string instance =
        getJson("/api/v1/devices/" + uuid + "/instances").at(0).at("UUID").get<std::string>();
    struct Case {
        std::string method;
        std::string via;
        std::string role;
    };
    // Covers both methods, each on the device path and on the instance path. Channel 7 exists only
    // on a model with eight channels, so fleet_[3] has to be one. Channel 1 is left out on
    // purpose, because it is the untouched mute checked at the end.
    const std::vector<Case> cases = {
        {"PUT", "", "Dev.Channels.0.Mute"},
        {"POST", "", "Dev.Channels.7.Mute"},
        {"PUT", "/instances/" + instance, "Dev.Channels.3.Mute"},
        {"POST", "/instances/" + instance, "Dev.Channels.3.Mute"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.via + " " + c.role);
        const std::string object = "/api/v1/devices/" + uuid + c.via + "/objects/" +
                                   std::to_string(objectWithRole(uuid, c.role));
        // Each round writes the opposite of what it reads, so two rounds write both values and
        // leave the mute as it was: false, true, false. The last two cases share channel 3 and
        // therefore start from the same value.
        for (int round = 0; round < 2; ++round) {
            const bool before = getJson(object).at("Setting").get<bool>();
            const auto response =
                httpRequest(port(), c.method, object, json({{"Setting", !before}}).dump());
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.body, "");
            // Read back without waiting: the new value has to be visible as soon as the write has
            // been answered.
            EXPECT_EQ(getJson(object).at("Setting"), !before);
        }
    }
    // The write reached only its own object: the other mutes of the device kept their value.
    EXPECT_EQ(getJson("/api/v1/devices/" + uuid + "/objects/" +
                      std::to_string(objectWithRole(uuid, "Dev.Channels.1.Mute")))
                  .at("Setting"),
              false);
}

TEST_F(ApiEndToEnd, WrongObjectNumberIsRefusedWithoutApplyingTheSetting) {
    const std::string uuid = deviceUuid(fleet_[0]);
    const auto number = objectWithRole(uuid, "Dev.Channels.0.Mute");
    const std::string object = "/api/v1/devices/" + uuid + "/objects/" + std::to_string(number);
    const bool before = getJson(object).at("Setting").get<bool>();
    // The body carries the opposite setting as well as the wrong number. If the mute was false,
    // the body says true, so a write applied in spite of the 400 would show in the next read.
    expectBareError(put(object, json({{"Setting", !before}, {"ObjectNumber", number + 1}}).dump()),
                    400, "PUT with another object number");
    EXPECT_EQ(getJson(object).at("Setting"), before);
    EXPECT_EQ(getJson(object).at("ObjectNumber"), number);
}

TEST_F(ApiEndToEnd, BodiesThatDoNotFitTheObjectAreBadRequests) {
    const std::string uuid = deviceUuid(fleet_[0]);
    const std::string object = "/api/v1/devices/" + uuid + "/objects/" +
                               std::to_string(objectWithRole(uuid, "Dev.Channels.0.Mute"));
    // The whole object is kept for the comparison at the end, so a refused body that changed any
    // of its members would be noticed.
    const json before = getJson(object);
    // The bodies are text that is no JSON, a setting of the wrong type, an array in place of an
    // object, and JSON that breaks off. expectError is used rather than expectBareError, so the
    // answer may carry a body.
    for (const std::string body : {"not json", R"({"Setting":"yes"})", "[]", R"({"Setting":)"}) {
        expectError(put(object, body), 400, body);
    }
    EXPECT_EQ(getJson(object), before);
}

// ---- System: project download, recall and history ----

TEST_F(ApiEndToEnd, SystemDownloadIsAnAttachmentThatRecallsTheProject) {
    // Before any recall there is no history to go back to.
    expectBareError(del("/api/v1/system"), 500, "DELETE before a recall");

    const std::string uuid = deviceUuid(fleet_[1]);
    // The device has to be managed before the download, since the package is expected to contain
    // its UUID.
    ASSERT_EQ(post("/api/v1/system/devices", json({{"id", uuid}}).dump()).status, 200);
    const std::string mute = "/api/v1/devices/" + uuid + "/objects/" +
                             std::to_string(objectWithRole(uuid, "Dev.Channels.2.Mute"));
    ASSERT_EQ(put(mute, R"({"Setting":true})").status, 200);

    // The mute is true at this moment, and that is the value the package has to bring back later.
    const auto download = get("/api/v1/system");
    ASSERT_EQ(download.status, 200);
    EXPECT_EQ(namesAfterCors(download),
              (std::vector<std::string>{"Content-Type", "Content-Length", "ContentType",
                                        "Content-Disposition"}));
    EXPECT_EQ(download.header("Content-Type"), "application/json");
    EXPECT_EQ(download.header("ContentType"), "application/octet-stream");
    // rfind with position 0 looks only at the start of the text and returns 0 just when it begins
    // with the given prefix. A missing header becomes an empty string through value_or and fails
    // the check instead of ending the test.
    EXPECT_EQ(download.header("Content-Disposition").value_or("").rfind("attachment; filename", 0),
              0U)
        << download.header("Content-Disposition").value_or("");
    EXPECT_NE(download.header("Content-Disposition").value_or("").find(".xml"), std::string::npos);
    EXPECT_EQ(download.body.rfind("<?xml", 0), 0U);
    EXPECT_NE(download.body.find(uuid), std::string::npos) << "the managed device is stored";

    // A change after the download is undone by recalling it.
    ASSERT_EQ(put(mute, R"({"Setting":false})").status, 200);
    // The managed devices and the mute are read straight after this answer, so the recall has to
    // have restored them by then. Only the list of discovered devices is given time, at the end of
    // the test.
    const auto recall = post("/api/v1/system", download.body);
    EXPECT_EQ(recall.status, 200);
    EXPECT_EQ(recall.body, "");
    EXPECT_EQ(texts(getJson("/api/v1/system/devices")), std::vector<std::string>{uuid});
    // The last write set the mute to false, so true can only have come from the package.
    EXPECT_EQ(getJson(mute).at("Setting"), true);

    // With a recall behind it, DELETE goes back to the project as recalled.
    ASSERT_EQ(put(mute, R"({"Setting":false})").status, 200);
    // The mute was set to false again just before, so reading true afterwards shows that DELETE
    // restored the recalled state and did not merely answer 200.
    EXPECT_EQ(del("/api/v1/system").status, 200);
    EXPECT_EQ(getJson(mute).at("Setting"), true);
    EXPECT_EQ(texts(getJson("/api/v1/system/devices")), std::vector<std::string>{uuid});
    // The fleet is back after the recall.
    EXPECT_TRUE(waitUntil([this] { return sorted(deviceUuids()) == sorted(fleetUuids()); }));
}

// A downloaded package edited by hand, with a comment before the first component and the
// device's UUID in upper case, recalls the same project.
TEST_F(ApiEndToEnd, HandEditedPackageRecallsLikeTheDownloadedOne) {
    const std::string uuid = deviceUuid(fleet_[1]);
    ASSERT_EQ(post("/api/v1/system/devices", json({{"id", uuid}}).dump()).status, 200);
    const std::string mute = "/api/v1/devices/" + uuid + "/objects/" +
                             std::to_string(objectWithRole(uuid, "Dev.Channels.2.Mute"));
    // Set to true for the download and to false before the recall, so that the final check can
    // tell a recall that took effect from one that was ignored.
    ASSERT_EQ(put(mute, R"({"Setting":true})").status, 200);
    const auto download = get("/api/v1/system");
    ASSERT_EQ(download.status, 200);

    std::string edited = download.body;
    const std::string components = "<Components>";
    const auto list = edited.find(components);
    // Without this stop a missing element would go unnoticed: npos plus the 12 characters of the
    // tag wraps round to 11, and the comment would land inside the first line of the document.
    ASSERT_NE(list, std::string::npos) << edited;
    edited.insert(list + components.size(), "<!-- edited by hand -->");
    const std::string attribute = "deviceUUID=\"" + uuid + "\"";
    // Searched only after the comment has been inserted, because the insertion moves everything
    // behind it.
    const auto at = edited.find(attribute);
    ASSERT_NE(at, std::string::npos) << edited;
    std::string upper = uuid;
    // toupper is defined only for values of unsigned char and EOF, hence the cast before the call.
    // The digits and hyphens of the UUID stay as they are.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    edited.replace(at, attribute.size(), "deviceUUID=\"" + upper + "\"");

    ASSERT_EQ(put(mute, R"({"Setting":false})").status, 200);
    const auto recall = post("/api/v1/system", edited);
    EXPECT_EQ(recall.status, 200) << recall.body;
    // The device is expected under the original spelling of its UUID, so the upper case of the
    // package must not show up in the list or add a second device.
    EXPECT_EQ(texts(getJson("/api/v1/system/devices")), std::vector<std::string>{uuid});
    EXPECT_EQ(getJson(mute).at("Setting"), true);
}

TEST_F(ApiEndToEnd, UnreadablePackageIsRefusedAndKeepsTheProject) {
    const std::string uuid = deviceUuid(fleet_[0]);
    // One device is managed first, so that a project emptied by the failed recall would differ
    // from one that was kept.
    ASSERT_EQ(post("/api/v1/system/devices", json({{"id", uuid}}).dump()).status, 200);
    const auto result = post("/api/v1/system", "this is no package");
    EXPECT_EQ(result.status, 400);
    EXPECT_EQ(texts(getJson("/api/v1/system/devices")), std::vector<std::string>{uuid});
}

// A well-formed document that is no project package is the client's error as well.
TEST_F(ApiEndToEnd, PackageWithoutHeaderIsABadRequest) {
    // This text parses as XML, unlike the one in the test before, so the refusal has to come from
    // looking at the content and not from the parser.
    const auto result = post("/api/v1/system", R"(<?xml version="1.0"?><Package/>)");
    EXPECT_EQ(result.status, 400);
}

// ---- Components ----

TEST_F(ApiEndToEnd, ComponentIsLoadedWhenPostedByName) {
    EXPECT_EQ(getJson("/api/v1/components"), json::array({"vosk"}));
    // Registered, but not loaded by asking for it.
    expectBareError(get("/api/v1/components/DeviceLayerImpl"), 404, "before loading");
    EXPECT_EQ(getJson("/api/v1/components"), json::array({"vosk"}));

    // The body is the bare component name, not JSON.
    const auto load = post("/api/v1/components", "DeviceLayerImpl");
    EXPECT_EQ(load.status, 200);
    // Arrays are compared in order, so the loaded component has to follow vosk.
    EXPECT_EQ(getJson("/api/v1/components"), json::array({"vosk", "DeviceLayerImpl"}));
    EXPECT_EQ(getJson("/api/v1/components/DeviceLayerImpl"),
              json({{"id", "DeviceLayerImpl"}, {"settings", ""}}));
    // Loading twice leaves one.
    EXPECT_EQ(post("/api/v1/components", "DeviceLayerImpl").status, 200);
    EXPECT_EQ(getJson("/api/v1/components"), json::array({"vosk", "DeviceLayerImpl"}));

    // The list is read again afterwards, because a failed load must not leave an entry behind.
    expectBareError(post("/api/v1/components", "NoSuchComponent"), 400, "unknown component");
    EXPECT_EQ(getJson("/api/v1/components"), json::array({"vosk", "DeviceLayerImpl"}));
}

TEST_F(ApiEndToEnd, ExtensionSettingsAreReadAsTheComponentStoresThem) {
    const json component = getJson("/api/v1/components/vosk");
    EXPECT_EQ(component.at("id"), "vosk");
    const json settings = getJson("/api/v1/components/vosk/settings");
    // The component holds its settings as a string of JSON text, while the settings path answers
    // with the document itself. Parsing the string first compares the values, so spacing and the
    // order of keys do not matter.
    EXPECT_EQ(json::parse(component.at("settings").get<std::string>()), settings);
    EXPECT_EQ(settings.at("network"), "127.0.0.1");
}

TEST_F(ApiEndToEnd, WrittenFleetReplacesTheDiscoveredDevices) {
    // The JSON library turns a brace list into an object when each element is a pair that starts
    // with a string, and into an array otherwise. The two device entries thus become objects and
    // the list round them an array.
    const json fleet = {
        {"network", "127.0.0.1"},
        {"simulation",
         {{"devices",
           {{{"identifier", "vosk-sim-0002"}, {"model", "TX 6:9S"}},
            {{"identifier", "e2e-extra"}, {"model", "VRA 7H99"}, {"name", "Balcony"}}}}}}};
    const auto written = put("/api/v1/components/vosk/settings", fleet.dump());
    EXPECT_EQ(written.status, 200);
    EXPECT_EQ(written.body, "");
    const std::vector<std::string> expected =
        sorted({deviceUuid("vosk-sim-0002"), deviceUuid("e2e-extra")});
    // The device list is polled until it holds exactly the two written devices, which covers old
    // devices leaving as well as the new one arriving. The requests below rely on this wait.
    EXPECT_TRUE(waitUntil([&] { return sorted(deviceUuids()) == expected; }))
        << getJson("/api/v1/devices");

    // The new device is there with the model it was given.
    const std::string extra = deviceUuid("e2e-extra");
    EXPECT_EQ(getJson("/api/v1/devices/" + extra + "/objects/1").at("ModelDescription").at("Name"),
              "VRA 7H99");
    // ... and its eight channels.
    std::set<std::string> mutes;
    for (const auto& object : getJson("/api/v1/devices/" + extra + "/objects")) {
        const std::string role = object.value("Role", "");
        if (role.starts_with("Dev.Channels.") && role.ends_with(".Mute")) mutes.insert(role);
    }
    EXPECT_EQ(mutes.size(), 8U);
    // The settings read back name the written fleet.
    const json stored = getJson("/api/v1/components/vosk/settings");
    std::vector<std::string> identifiers;
    // The loop runs over a part of a named value: taking that part from a temporary answer could
    // leave the loop with a reference to a destroyed object.
    for (const auto& device : stored.at("simulation").at("devices")) {
        identifiers.push_back(device.at("identifier").get<std::string>());
    }
    EXPECT_EQ(sorted(identifiers), sorted({"vosk-sim-0002", "e2e-extra"}));
    expectBareError(get("/api/v1/devices/" + uuidOf("vosk-sim-0001")), 404, "device gone");
}

TEST_F(ApiEndToEnd, RefusedSettingsLeaveTheFleetAsItIs) {
    const json before = getJson("/api/v1/components/vosk/settings");
    // The two adjacent literals near the end have no comma between them and join into one body,
    // which lists the identifier "a" twice. The other rows fail on syntax, on a type, on an
    // unknown model, on a missing identifier and on a reset time of 15001.
    for (const std::string body : {
             "not json",
             "[]",
             R"({"network":5})",
             R"({"simulation":{"devices":[{"identifier":"x","model":"No Such Model"}]}})",
             R"({"simulation":{"devices":[{"model":"TX 6:9S"}]}})",
             R"({"simulation":{"devices":[{"identifier":"a","model":"TX 6:9S"},)"
             R"({"identifier":"a","model":"TX 6:9S"}]}})",
             R"({"simulation":{"soft_reset_ms":15001}})",
         }) {
        expectBareError(put("/api/v1/components/vosk/settings", body), 400, body);
    }
    // Both the stored settings and the devices are checked, since a refusal could spare one and
    // still disturb the other.
    EXPECT_EQ(getJson("/api/v1/components/vosk/settings"), before);
    EXPECT_EQ(sorted(deviceUuids()), sorted(fleetUuids()));
}

// The application waits 15 s for an amplifier's soft reset: a simulated reset may take that
// long, and no longer.
TEST_F(ApiEndToEnd, SimulatedSoftResetTakesAtMostTheTimeTheApplicationWaits) {
    // Takes the settings by value, so the documents passed in stay unchanged for the later
    // comparisons. The index operator creates the members if they are missing.
    const auto withSoftReset = [](json settings, long long milliseconds) {
        settings["simulation"]["soft_reset_ms"] = milliseconds;
        return settings.dump();
    };
    const json before = getJson("/api/v1/components/vosk/settings");
    expectBareError(put("/api/v1/components/vosk/settings", withSoftReset(before, 15001)), 400,
                    "15001 ms");
    EXPECT_EQ(getJson("/api/v1/components/vosk/settings"), before);

    // The limit is inclusive: 15000 is accepted, and 15001, one above it, is refused before and
    // after.
    const auto accepted = put("/api/v1/components/vosk/settings", withSoftReset(before, 15000));
    EXPECT_EQ(accepted.status, 200);
    const json stored = getJson("/api/v1/components/vosk/settings");
    EXPECT_EQ(stored.at("simulation").at("soft_reset_ms"), 15000) << stored;

    // Tried again from the accepted settings, because a refusal has to keep the last accepted
    // value, 15000.
    expectBareError(put("/api/v1/components/vosk/settings", withSoftReset(stored, 15001)), 400,
                    "15001 ms after 15000 ms");
    EXPECT_EQ(getJson("/api/v1/components/vosk/settings"), stored);
}

// ---- Managed devices ----

TEST_F(ApiEndToEnd, DiscoveredDeviceIsManagedAndUnmanaged) {
    const std::string uuid = deviceUuid(fleet_[2]);
    EXPECT_EQ(getJson("/api/v1/system/devices"), json::array());
    // Managed and unmanaged devices are expected to split the fleet between them: none and all
    // here, one and the rest after the POST, and none and all again at the end.
    EXPECT_EQ(texts(getJson("/api/v1/system/unmanaged_devices")), sorted(fleetUuids()));

    const auto manage = post("/api/v1/system/devices", json({{"id", uuid}}).dump());
    EXPECT_EQ(manage.status, 200);
    EXPECT_EQ(getJson("/api/v1/system/devices"), json::array({uuid}));
    auto others = fleetUuids();
    // The search has to succeed, because erasing end() is undefined. It does as long as fleetUuids
    // covers each entry of fleet_.
    others.erase(std::find(others.begin(), others.end(), uuid));
    EXPECT_EQ(texts(getJson("/api/v1/system/unmanaged_devices")), sorted(others));
    // Membership in the lists is checked at once, but the state is polled, since the device may
    // reach insync only some time after the POST was answered.
    EXPECT_TRUE(waitUntil([&] {
        return getJson("/api/v1/devices/" + uuid).at("State") == "insync";
    })) << getJson("/api/v1/devices/" + uuid);
    // Managing again changes nothing.
    EXPECT_EQ(post("/api/v1/system/devices", json({{"id", uuid}}).dump()).status, 200);
    EXPECT_EQ(getJson("/api/v1/system/devices"), json::array({uuid}));

    const auto unmanage = del("/api/v1/system/devices/" + uuid);
    EXPECT_EQ(unmanage.status, 200);
    EXPECT_EQ(getJson("/api/v1/system/devices"), json::array());
    EXPECT_EQ(texts(getJson("/api/v1/system/unmanaged_devices")), sorted(fleetUuids()));
    EXPECT_EQ(getJson("/api/v1/devices/" + uuid).at("State"), "unmanaged");
}

TEST_F(ApiEndToEnd, ManagingWhatIsNotThereIsRefused) {
    const std::string missing = deviceUuid("not-on-the-network");
    struct Case {
        std::string method;
        std::string path;
        std::string body;
        int status;
    };
    // The status depends on where the request fails. A body that yields no UUID is a 400, and a
    // readable UUID without a device is a 404. In the DELETE the unreadable UUID is part of the
    // path, so it counts as not found and not as a bad request.
    const std::vector<Case> cases = {
        {"POST", "/api/v1/system/devices", "{}", 400},
        {"POST", "/api/v1/system/devices", "[]", 400},
        {"POST", "/api/v1/system/devices", "not json", 400},
        {"POST", "/api/v1/system/devices", R"({"id":"not-a-uuid"})", 400},
        {"POST", "/api/v1/system/devices", json({{"id", missing}}).dump(), 404},
        {"DELETE", "/api/v1/system/devices/not-a-uuid", "", 404},
    };
    for (const auto& c : cases) {
        expectError(httpRequest(port(), c.method, c.path, c.body), c.status,
                    c.method + " " + c.path + " " + c.body);
    }
    // Checked once after all the cases: none of them may have managed a device or removed one from
    // the unmanaged list.
    EXPECT_EQ(getJson("/api/v1/system/devices"), json::array());
    EXPECT_EQ(texts(getJson("/api/v1/system/unmanaged_devices")), sorted(fleetUuids()));
}

// A device that is not managed, known or not, cannot be unmanaged.
TEST_F(ApiEndToEnd, UnmanagingADeviceThatIsNotManagedIsNotFound) {
    for (const auto& identifier : {"not-on-the-network", "vosk-sim-0001"}) {
        // The same bare 404 is expected for both, so the answer does not tell an unknown device
        // from a discovered one.
        expectBareError(del("/api/v1/system/devices/" + uuidOf(identifier)), 404, identifier);
    }
}

}  // namespace
}  // namespace e2e
