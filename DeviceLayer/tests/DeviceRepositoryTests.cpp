/*
 * Checks how DeviceRepository stores real Device objects: sorted by UUID, owned until removed,
 * each entry with its own mutex. The fixture gives a device a chosen UUID by recalling it from a
 * small JSON block, so tests can control order and collisions. Devices go in through AddDevice and
 * are read back by lookup, listing or ForEachDevice. An entry keeps the UUID it was added under,
 * even if the device later changes its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Device.hpp"
#include "DeviceRepository.hpp"
#include "FakeDeviceInstance.hpp"
#include "device/ZeltoIDGenerator.hpp"

namespace {

using DeviceLayer::Device;
using DeviceLayer::DeviceRepository;
using DeviceLayer::IDeviceRepository;
using DeviceLayerTests::FakeDeviceInstanceFactory;

// Each test gets an empty repository. The devices share one factory, but each is created with a
// mutex of its own.
class DeviceRepositoryTest : public ::testing::Test {
  protected:
    // A device whose UUID has the given text.
    std::shared_ptr<Common::IDevice> deviceWithUuid(const std::string& text) {
        auto device = Device::Create(factory_, std::make_shared<std::recursive_mutex>());
        // The empty instance list means that only the identity of the device is restored and no
        // fake instance is needed.
        const nlohmann::json stored = {
            {"DeviceID", text}, {"TypeID", "amp"}, {"Instances", nlohmann::json::array()}};
        device->Recall(Common::bytesFromText(stored.dump()));
        return device;
    }

    // Keeps the order of the repository, so comparing the result checks the sorting as well as the
    // content.
    std::vector<std::string> uuidTexts() {
        std::vector<std::string> texts;
        for (const auto& uuid : repository_.GetDeviceUUIDs()) {
            texts.push_back(Common::uuidToText(uuid));
        }
        return texts;
    }

    std::shared_ptr<FakeDeviceInstanceFactory> factory_ =
        std::make_shared<FakeDeviceInstanceFactory>("amp");
    DeviceRepository repository_;
};

TEST_F(DeviceRepositoryTest, OrdersByUnsignedUuidBytes) {
    // Only the first byte differs; a signed comparison would put 0x80 and 0xff before 0x7f.
    const std::vector<std::string> sorted = {
        "00000000-0000-4000-8000-000000000001", "7f000000-0000-4000-8000-000000000001",
        "80000000-0000-4000-8000-000000000001", "ff000000-0000-4000-8000-000000000001",
        "ff000000-0000-4000-8000-0000000000ff",
    };
    // Added in mixed order, so the sorted result cannot come from the order of insertion. The last
    // two texts share their first byte and differ in the final one, 0x01 against 0xff, which shows
    // that later bytes count and are compared unsigned too.
    for (const std::string& text : {sorted[3], sorted[1], sorted[4], sorted[0], sorted[2]}) {
        repository_.AddDevice(deviceWithUuid(text));
    }
    EXPECT_EQ(uuidTexts(), sorted);
    std::vector<std::string> visited;
    repository_.ForEachDevice([&](const std::shared_ptr<Common::IDevice>& device) {
        visited.push_back(Common::uuidToText(device->GetUUID()));
        return true;
    });
    EXPECT_EQ(visited, sorted);
}

TEST_F(DeviceRepositoryTest, ReplacingADeviceKeepsItsEntryMutex) {
    const auto first = deviceWithUuid("80000000-0000-4000-8000-000000000001");
    const auto second = deviceWithUuid("80000000-0000-4000-8000-000000000001");
    repository_.AddDevice(first);
    // The mutex belongs to the entry, not to the device object. A thread holding it while the
    // device is replaced must still exclude those that fetch it afterwards, which a new mutex
    // would not do.
    const auto mutex = repository_.GetEntryMutex(first->GetUUID());
    // Stops the test here on null, since two null results would pass the equality check below.
    ASSERT_NE(mutex, nullptr);

    repository_.AddDevice(second);
    EXPECT_EQ(repository_.GetDevice(first->GetUUID()), second);
    EXPECT_EQ(repository_.GetEntryMutex(first->GetUUID()), mutex);
    EXPECT_EQ(repository_.GetDeviceUUIDs().size(), 1u);

    // A new entry after removal gets a new mutex.
    repository_.RemoveDevice(first->GetUUID());
    repository_.AddDevice(first);
    EXPECT_NE(repository_.GetEntryMutex(first->GetUUID()), mutex);
}

TEST_F(DeviceRepositoryTest, HoldsItsDevicesUntilRemoved) {
    auto device = deviceWithUuid("12345678-0000-4000-8000-000000000001");
    const auto uuid = device->GetUUID();
    std::weak_ptr<Common::IDevice> watch = device;
    repository_.AddDevice(device);
    // Leaves the repository as the only owner, so the weak pointer now shows whether it really
    // holds the device.
    device.reset();

    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(repository_.GetDevice(uuid), watch.lock());
    EXPECT_EQ(repository_.FindDeviceReference(uuid).lock(), watch.lock());

    repository_.RemoveDevice(uuid);
    // Expires at once, so removal leaves no hidden reference behind. After it the lookups differ:
    // GetDevice throws, FindDeviceReference gives an expired reference and GetEntryMutex gives
    // null.
    EXPECT_TRUE(watch.expired());
    EXPECT_THROW(repository_.GetDevice(uuid), IDeviceRepository::DeviceNotFoundException);
    EXPECT_TRUE(repository_.FindDeviceReference(uuid).expired());
    EXPECT_EQ(repository_.GetEntryMutex(uuid), nullptr);
    // Removing an unknown UUID does nothing, so a repeated removal is no error.
    repository_.RemoveDevice(uuid);
}

// Refused with the same exception type as a failed lookup, and before an entry is made.
TEST_F(DeviceRepositoryTest, NullDeviceIsRefused) {
    EXPECT_THROW(repository_.AddDevice(nullptr), IDeviceRepository::DeviceNotFoundException);
    EXPECT_TRUE(repository_.GetDeviceUUIDs().empty());
}

TEST_F(DeviceRepositoryTest, ClearDropsAllDevices) {
    repository_.AddDevice(deviceWithUuid("00000000-0000-4000-8000-000000000001"));
    repository_.AddDevice(deviceWithUuid("00000000-0000-4000-8000-000000000002"));
    repository_.Clear();
    EXPECT_TRUE(repository_.GetDeviceUUIDs().empty());
}

TEST_F(DeviceRepositoryTest, ForEachDeviceStopsAtFalseAndMayChangeTheRepository) {
    const std::vector<std::string> texts = {"00000000-0000-4000-8000-000000000001",
                                            "00000000-0000-4000-8000-000000000002",
                                            "00000000-0000-4000-8000-000000000003"};
    for (const auto& text : texts) repository_.AddDevice(deviceWithUuid(text));

    std::vector<std::string> visited;
    // The callback changes the repository during the walk, so the walk must use the devices
    // present at its start and must not block these calls. The first visit removes the three
    // devices and adds another; the second still gets texts[1], although it is no longer stored.
    repository_.ForEachDevice([&](const std::shared_ptr<Common::IDevice>& device) {
        visited.push_back(Common::uuidToText(device->GetUUID()));
        // Calls back into the repository: removes every device, adds a new one.
        for (const auto& uuid : repository_.GetDeviceUUIDs()) repository_.RemoveDevice(uuid);
        repository_.AddDevice(deviceWithUuid("ffffffff-0000-4000-8000-000000000001"));
        // True after the first visit, where the size is 1, and false after the second, where it is
        // 2, so the third device is not visited.
        return visited.size() < 2;
    });
    // The devices present at the start are visited, up to the first false.
    EXPECT_EQ(visited, (std::vector{texts[0], texts[1]}));
    EXPECT_EQ(uuidTexts(), std::vector<std::string>{"ffffffff-0000-4000-8000-000000000001"});
}

TEST_F(DeviceRepositoryTest, DeviceStaysFoundUnderItsUuidWhenItsUuidChanges) {
    auto device = deviceWithUuid("00000000-0000-4000-8000-000000000002");
    const auto first = deviceWithUuid("00000000-0000-4000-8000-000000000001");
    const auto third = deviceWithUuid("00000000-0000-4000-8000-000000000003");
    repository_.AddDevice(first);
    repository_.AddDevice(device);
    repository_.AddDevice(third);
    // Copied before the recall, because afterwards the device reports the new UUID.
    const auto added = device->GetUUID();
    // A recall gives the stored device another UUID; the order of the others must not suffer.
    const nlohmann::json stored = {{"DeviceID", "ffffffff-0000-4000-8000-000000000009"},
                                   {"TypeID", "amp"},
                                   {"Instances", nlohmann::json::array()}};
    // The device sits between its two neighbours while its own UUID now starts with ff. Sorting by
    // the live UUID would put the entries out of order and could make the lookup of the third
    // device fail, so the entry has to keep its own copy.
    device->Recall(Common::bytesFromText(stored.dump()));

    EXPECT_EQ(repository_.GetDevice(added), device);
    EXPECT_EQ(repository_.GetDevice(first->GetUUID()), first);
    EXPECT_EQ(repository_.GetDevice(third->GetUUID()), third);
}

}  // namespace
