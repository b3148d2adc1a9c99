// The network on which the service looks for amplifiers, chosen over HTTP: the host's own
// interfaces are offered, "offline" takes every amplifier away and the previous choice brings
// them back.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <set>
#include <string>

#include "BralEndToEnd.hpp"

using nlohmann::json;

namespace e2e {
namespace {

// The IPv4 addresses of this host's interfaces, read independently of the service.
std::set<std::string> hostAddresses() {
    // An empty set means the interfaces could not be read; the loop over it in the test then
    // checks no address.
    std::set<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return addresses;
    // An interface with several addresses has several entries, and an entry may have no address at
    // all, so the pointer is tested before its family is read.
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        // The set keeps its own copy of the text, so the result outlives both the buffer and the
        // list that is freed below.
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) addresses.insert(text);
    }
    freeifaddrs(list);
    return addresses;
}

class BralDiscoverySettingsEndToEnd : public BralServiceFixture {
  protected:
    json discovery() {
        return expectJson(get("/bral/api/vosk_discovery_settings"), "discovery settings");
    }
    // The answer is an empty object and does not show the settings, so a caller reads them back
    // with discovery() to see the effect.
    void choose(const json& body) {
        EXPECT_EQ(expectJson(post("/bral/api/vosk_discovery_settings", body.dump()), "choose"),
                  json::object());
    }
    std::size_t unmanaged() {
        std::size_t count = 0;
        for (const auto& device : getJson("/api/v1/devices")) {
            if (device.at("State") == "unmanaged") ++count;
        }
        return count;
    }
    // An empty listing also counts as true, so the test first waits until there are frames.
    bool allFrames(const std::string& status) {
        for (const auto& frame : expectJson(get("/bral/frames"), "frames")) {
            if (frame.at("mon_network_status") != status) return false;
        }
        return true;
    }
};

TEST_F(BralDiscoverySettingsEndToEnd,
       OfflineTakesTheAmplifiersAwayAndTheHostsNetworkBringsThemBack) {
    const auto amplifiers = fleet().size();
    ASSERT_GT(amplifiers, 1U);
    // The compatible amplifiers become frames; any other stays discovered only.
    startJob({{"method", "refresh"}});
    ASSERT_TRUE(waitUntil([&] { return !expectJson(get("/bral/frames"), "frames").empty(); }));

    const json offered = discovery();
    EXPECT_EQ(offered.at("id"), 1);
    const std::string selected = offered.at("selected_ip");
    ASSERT_FALSE(selected.empty());
    EXPECT_TRUE(offered.at("networks").contains(selected)) << offered;
    for (const auto& address : hostAddresses()) {
        EXPECT_TRUE(offered.at("networks").contains(address)) << address << " in " << offered;
    }

    // The offered networks go back unchanged, so the choice is the only difference from what the
    // service reported.
    choose({{"id", 1}, {"selected_ip", "offline"}, {"networks", offered.at("networks")}});
    EXPECT_EQ(discovery().at("selected_ip"), "offline");
    EXPECT_EQ(discovery().at("networks").at("offline"), "offline");
    EXPECT_TRUE(waitUntil([&] { return allFrames("offline"); }))
        << expectJson(get("/bral/frames"), "frames");
    // Frames stay listed and merely turn offline, while amplifiers that were only discovered
    // vanish from the devices.
    EXPECT_TRUE(waitUntil([&] { return unmanaged() == 0; }));

    // A body without a choice changes nothing.
    choose({{"id", 1}});
    EXPECT_EQ(discovery().at("selected_ip"), "offline");

    // This body has no "networks" member; the choice alone is enough to switch back.
    choose({{"id", 1}, {"selected_ip", selected}});
    EXPECT_EQ(discovery().at("selected_ip"), selected);
    EXPECT_TRUE(waitUntil([&] { return allFrames("online"); }))
        << expectJson(get("/bral/frames"), "frames");
    // Each amplifier must be back exactly once, as a frame or as an unmanaged device: with five
    // amplifiers, four frames and one unmanaged device add up.
    EXPECT_TRUE(waitUntil([&] {
        return unmanaged() + expectJson(get("/bral/frames"), "frames").size() == amplifiers;
    }));
    EXPECT_EQ(expectJson(get("/bral/api/all_frames_are_synced"), "synced"),
              json({{"all_frames_are_synced", true}}));
}

}  // namespace
}  // namespace e2e
