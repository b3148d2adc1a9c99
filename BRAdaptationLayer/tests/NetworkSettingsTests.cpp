/*
 * Checks how the network choice travels between the extension's settings document, NetworkSettings
 * and the form shown to the user. The parameterised cases run a document through both conversions
 * and compare the result as JSON, while the plain tests take one conversion at a time and compare
 * text or vectors where order counts. The last tests cover bytes that do not parse and the merge
 * of a choice back into the extension's document.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "BRALExceptions.hpp"
#include "configuration/NetworkSettings.hpp"

using BRAL::NetworkSettings;
using nlohmann::json;

namespace {

// The functions under test take bytes, so the value is dumped to compact text first. Objects of
// this json type dump their keys in sorted order, whatever order the braces list them in.
Common::Bytes bytes(const json& value) {
    return Common::bytesFromText(value.dump());
}

struct FormCase {
    const char* name;
    const char* extension;  // the extension's settings document
    const char* form;       // what the user interface is shown
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FormCase. Without it a failing case would be reported as the raw bytes of three pointers.
void PrintTo(const FormCase& c, std::ostream* os) {
    *os << c.name;
}

class ExtensionToForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(ExtensionToForm, ShowsTheSelectedNetworkAmongTheNetworks) {
    const auto& c = GetParam();
    EXPECT_EQ(BRAL::networkSettingsToJson(
                  BRAL::networkSettingsFromExtension(Common::bytesFromText(c.extension))),
              json::parse(c.form));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtensionToForm,
    ::testing::Values(FormCase{"OfflineIsOfferedAsItself",
                               R"({"selected_network":{"network":"offline","network_interfaces":[
                     {"address":"10.0.0.2","description":"eth0"}]}})",
                               R"({"id":1,"networks":{"10.0.0.2":"eth0","offline":"offline"},
                     "selected_ip":"offline"})"},
                      FormCase{"ASelectedInterfaceKeepsItsDescription",
                               R"({"selected_network":{"network":"10.0.0.2","network_interfaces":[
                     {"address":"127.0.0.1","description":"lo"},
                     {"address":"10.0.0.2","description":"eth0"}]}})",
                               R"({"id":1,"networks":{"127.0.0.1":"lo","10.0.0.2":"eth0"},
                     "selected_ip":"10.0.0.2"})"},
                      FormCase{
                          "ALaterInterfaceOfTheSameAddressReplacesTheDescription",
                          R"({"selected_network":{"network":"10.0.0.2","network_interfaces":[
                     {"address":"10.0.0.2","description":"eth0"},
                     {"address":"10.0.0.2","description":"eth0:1"}]}})",
                          R"({"id":1,"networks":{"10.0.0.2":"eth0:1"},"selected_ip":"10.0.0.2"})"},
                      FormCase{"WithoutAReportTheEmptyNetworkIsSelected",
                               R"({"network":"10.0.0.2","simulation":{"devices":[]}})",
                               R"({"id":1,"networks":{"":""},"selected_ip":""})"},
                      FormCase{"NoInterfacesAndNoChoice", R"({"selected_network":{}})",
                               R"({"id":1,"networks":{"":""},"selected_ip":""})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetworkSettings, TheFormIsWrittenInItsOwnMemberOrder) {
    NetworkSettings settings;
    // No interfaces are set, so the entry "offline" in networks comes from the selection itself,
    // which serves as both address and description.
    settings.selectedNetwork = "offline";
    EXPECT_EQ(BRAL::networkSettingsToJson(settings).dump(),
              R"({"id":1,"networks":{"offline":"offline"},"selected_ip":"offline"})");
}

TEST(NetworkSettings, APostedFormGivesTheChoiceAndTheNetworksInNameOrder) {
    // The id of 7 and the unknown member "extra" are accepted without an error.
    const auto settings =
        BRAL::networkSettingsFromJson({{"id", 7},
                                       {"selected_ip", "10.0.0.2"},
                                       {"networks", {{"b", "second"}, {"a", "first"}}},
                                       {"extra", true}});
    EXPECT_EQ(settings.selectedNetwork, "10.0.0.2");
    // The vector comparison is sensitive to order. The form lists "b" first, but a json object
    // iterates by key, so "a" arrives first.
    const std::vector<std::pair<std::string, std::string>> expected = {{"a", "first"},
                                                                       {"b", "second"}};
    EXPECT_EQ(settings.interfaces, expected);

    // An array, a string and null stand for bodies that are valid JSON but no form. They give
    // empty settings instead of an exception.
    for (const json& notAnObject : {json::array({1}), json("offline"), json()}) {
        const auto empty = BRAL::networkSettingsFromJson(notAnObject);
        EXPECT_TRUE(empty.selectedNetwork.empty());
        EXPECT_TRUE(empty.interfaces.empty());
    }
}

TEST(NetworkSettings, TypeErrorsAreNotConverted) {
    EXPECT_THROW(BRAL::networkSettingsFromJson({{"networks", json::array({"a"})}}),
                 json::type_error);
    EXPECT_THROW(BRAL::networkSettingsFromJson({{"selected_ip", 4}}), json::type_error);
    // The extra braces around the interface make it the one element of an array, so the error
    // comes from the numeric address and not from the shape of the list.
    EXPECT_THROW(BRAL::networkSettingsFromExtension(
                     bytes({{"selected_network",
                             {{"network_interfaces", {{{"address", 1}, {"description", "x"}}}}}}})),
                 json::type_error);
}

TEST(NetworkSettings, UnreadableExtensionSettingsAreANetworkSettingsError) {
    // The text ends after the colon, so parsing fails. Unlike the type errors above, this failure
    // reaches the caller as the layer's own exception, from reading and from merging alike.
    const auto garbage = Common::bytesFromText("{\"network\":");
    EXPECT_THROW(BRAL::networkSettingsFromExtension(garbage), BRAL::BRALNetworkSettingsException);
    EXPECT_THROW(BRAL::mergeSelectedNetwork("offline", garbage),
                 BRAL::BRALNetworkSettingsException);
}

TEST(NetworkSettings, MergingSetsOrRemovesTheNetworkAndDropsTheReport) {
    const json settings = {{"network", "10.0.0.2"},
                           {"selected_network", {{"network", "10.0.0.2"}}},
                           {"simulation", {{"devices", json::array()}}},
                           {"unknown", 3}};
    const auto offline =
        json::parse(Common::textFromBytes(BRAL::mergeSelectedNetwork("offline", bytes(settings))));
    EXPECT_EQ(offline, (json{{"network", "offline"},
                             {"simulation", {{"devices", json::array()}}},
                             {"unknown", 3}}));
    // An empty choice removes the "network" key instead of storing an empty text. Comparing the
    // dumped text is reliable because the keys are sorted.
    const auto cleared = Common::textFromBytes(BRAL::mergeSelectedNetwork("", bytes(settings)));
    EXPECT_EQ(cleared, R"({"simulation":{"devices":[]},"unknown":3})");
}

}  // namespace
