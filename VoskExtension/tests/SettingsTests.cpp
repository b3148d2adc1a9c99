/*
 * Checks how the extension takes its settings as JSON bytes through recall and gives them back
 * through store: what is kept, what is computed anew and what is refused. The tests work on
 * extension objects of their own, compare parsed JSON and not bytes, and shut each extension down
 * at the end.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "NetworkInterfaces.hpp"
#include "VoskTestSupport.hpp"

namespace {

using Common::bytesFromText;
using nlohmann::json;

// Parsing throws on anything that is not JSON, so a broken store fails the calling test here.
json stored(VoskExtension::VoskExtension& extension) {
    const auto bytes = extension.store();
    return json::parse(bytes.begin(), bytes.end());
}

TEST(VoskComponent, IsNamedVoskAndEveryLoadGetsItsOwnExtension) {
    auto first = VoskExtension::VoskExtension::Instance();
    auto second = VoskExtension::VoskExtension::Instance();
    EXPECT_EQ(first->name(), "vosk");
    EXPECT_NE(first, second);
    first->shutdown();
    second->shutdown();
}

// The recalled "stale" choice must not survive: selected_network is rebuilt on storing from the
// network setting, here 127.0.0.1. Members the extension does not know, such as custom, come back
// unchanged.
TEST(VoskSettings, StoreKeepsWhatWasRecalledAndReportsTheNetworkChoice) {
    VoskExtension::VoskExtension extension;
    extension.recall(
        bytesFromText(R"({"network":"127.0.0.1","vosk_feature_set":"brem","custom":{"a":[1,2]},)"
                      R"("selected_network":{"network":"stale"}})"));
    const json settings = stored(extension);
    EXPECT_EQ(settings["network"], "127.0.0.1");
    EXPECT_EQ(settings["vosk_feature_set"], "brem");
    EXPECT_EQ(settings["custom"], json::parse(R"({"a":[1,2]})"));
    // A section that was not given is not added either.
    EXPECT_FALSE(settings.contains("simulation"));
    ASSERT_TRUE(settings.contains("selected_network"));
    EXPECT_EQ(settings["selected_network"]["network"], "127.0.0.1");
    // Built from the interfaces of the machine running the test, since they differ between hosts;
    // the order counts in the comparison.
    json interfaces = json::array();
    for (const auto& entry : VoskExtension::networkInterfaces()) {
        interfaces.push_back({{"address", entry.address}, {"description", entry.description}});
    }
    EXPECT_EQ(settings["selected_network"]["network_interfaces"], interfaces);
    extension.shutdown();
}

TEST(VoskSettings, StoredSettingsRecallToTheSameSettings) {
    VoskExtension::VoskExtension extension;
    // The adjacent literals join into one JSON text.
    extension.recall(bytesFromText(
        R"({"network":"offline","simulation":{"job_step_ms":20,"devices":[)"
        R"({"identifier":"a","model":"VRA 6H99","name":"A","serial":"S-1","online":false,)"
        R"("failing_roles":["Dev.Status.TempLevel"]}]}})"));
    const auto first = extension.store();
    VoskExtension::VoskExtension other;
    other.recall(first);
    // A second, fresh extension is used, so nothing left over in the first can hide a member lost
    // on storing.
    EXPECT_EQ(stored(other), json::parse(first.begin(), first.end()));
    const json simulation = stored(other)["simulation"];
    EXPECT_EQ(simulation["job_step_ms"], 20);
    EXPECT_EQ(simulation["devices"][0]["model"], "VRA 6H99");
    EXPECT_EQ(simulation["devices"][0]["online"], false);
    EXPECT_EQ(simulation["devices"][0]["failing_roles"], json::array({"Dev.Status.TempLevel"}));
    extension.shutdown();
    other.shutdown();
}

// One extension goes through all cases, so its settings have to survive each refusal.
TEST(VoskSettings, MalformedSettingsAreRefusedAndChangeNothing) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"not json", "{"},
        {"not an object", "[1]"},
        {"network not a text", R"({"network":5})"},
        {"feature set not a text", R"({"vosk_feature_set":true})"},
        {"simulation not an object", R"({"simulation":[]})"},
        {"devices not an array", R"({"simulation":{"devices":{}}})"},
        {"device without identifier", R"({"simulation":{"devices":[{"model":"TX 6:9S"}]}})"},
        {"unknown model", R"({"simulation":{"devices":[{"identifier":"x","model":"TX 1"}]}})"},
        {"online not a boolean",
         R"({"simulation":{"devices":[{"identifier":"x","model":"TX 6:9S","online":"yes"}]}})"},
        {"duplicate identifier",
         R"({"simulation":{"devices":[{"identifier":"x","model":"TX 6:9S"},)"
         R"({"identifier":"x","model":"VRA 6666"}]}})"},
        {"failing roles not an array",
         R"({"simulation":{"devices":[{"identifier":"x","model":"TX 6:9S","failing_roles":"a"}]}})"},
        {"failing role not a text",
         R"({"simulation":{"devices":[{"identifier":"x","model":"TX 6:9S","failing_roles":[1]}]}})"},
        {"negative step", R"({"simulation":{"job_step_ms":-1}})"},
        {"soft reset longer than the application waits",
         R"({"simulation":{"soft_reset_ms":15001}})"},
        // Kept members are copied, and copying recurses per level: this one would overflow the
        // stack.
        {"nested too deeply",
         [] {
             std::string text = R"({"network":"127.0.0.1","kept":)";
             // Builds well-formed JSON: 100000 objects inside the outer one, closed again below,
             // so that only the depth can be the reason for refusal.
             for (int i = 0; i < 100000; ++i) text += R"({"a":)";
             text += "1";
             text.append(100000, '}');
             return text + "}";
         }()},
    };
    VoskExtension::VoskExtension extension;
    // Valid settings come first, so that a refusal which cleared or partly replaced them would be
    // noticed.
    extension.recall(bytesFromText(R"({"network":"127.0.0.1","keep":1})"));
    const json before = stored(extension);
    for (const auto& [name, text] : cases) {
        try {
            extension.recall(bytesFromText(text));
            // Does not end the test, so the remaining cases still run.
            ADD_FAILURE() << name << ": accepted";
        } catch (const Common::ExtensionException& e) {
            EXPECT_NE(e.message.find("Invalid vosk settings"), std::string::npos) << name;
        }
        // Compared after every case, so that a partial change is reported under the name of the
        // case that made it.
        EXPECT_EQ(stored(extension), before) << name;
    }
    extension.shutdown();
}

}  // namespace
