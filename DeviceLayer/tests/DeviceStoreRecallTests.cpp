/*
 * Checks that a device survives being written to its JSON store block and read back, and that the
 * Base64 coding of the instance settings is strict. The recall tests pass kStoredDevice, whole or
 * with one piece changed, to Recall and compare the entries by value. A good block replaces the
 * UUID and the whole entry list; a refused one must leave both as they were. Settings are read
 * through the fake instances, so the devices here are built with the fake factory.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Base64.hpp"
#include "Device.hpp"
#include "FakeDeviceInstance.hpp"
#include "device/ZeltoIDGenerator.hpp"

namespace {

using Common::DeviceInstanceEntry;
using Common::IDevice;
using Common::InstanceClassification;
using DeviceLayer::Device;
using DeviceLayerTests::fake;
using DeviceLayerTests::FakeDeviceInstanceFactory;

// A store block in the form the service writes: members in byte order, compact, non-ASCII
// characters as they are.
const std::string kStoredDevice =
    R"({"DeviceID":"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0","Instances":[)"
    R"({"Classification":1,"Descriptor":{"CreationDateTime":1700000100},)"
    R"("Instance":"aW5jb21pbmc=","InstanceID":"11111111-2222-4333-8444-555555555555"},)"
    R"({"Classification":0,"Descriptor":{"CreationDateTime":1700000000},)"
    R"("Instance":"YWN0aXZl","InstanceID":"66666666-7777-4888-9999-aaaaaaaaaaaa"},)"
    R"({"Classification":2,"Descriptor":{"CreationDateTime":-5},)"
    R"("Instance":"","InstanceID":"bbbbbbbb-cccc-4ddd-aeee-ffffffffffff"}],)"
    R"("TypeID":"Verstärker"})";

Common::Bytes bytes(const std::string& text) {
    return Common::bytesFromText(text);
}

// Holds the parts of an entry that a store block carries. The instance pointer and the lock are
// left out because they differ between two devices with the same data.
struct EntrySummary {
    boost::uuids::uuid id;
    InstanceClassification classification;
    std::int64_t creationTime;
    std::string settings;
    bool operator==(const EntrySummary&) const = default;
};

// Keeps the order of the device's list, so comparing two summaries also checks the order.
std::vector<EntrySummary> summary(IDevice& device) {
    std::vector<EntrySummary> result;
    for (const auto& entry : device.GetInstances()) {
        result.push_back({entry.instanceId, entry.classification, entry.creationTime,
                          Common::textFromBytes(fake(entry)->Settings())});
    }
    return result;
}

class DeviceStoreRecallTest : public ::testing::Test {
  protected:
    // The type must equal the TypeID in kStoredDevice, or recalling that block would be refused.
    std::shared_ptr<FakeDeviceInstanceFactory> factory_ =
        std::make_shared<FakeDeviceInstanceFactory>("Verstärker", "serial-1");
    std::shared_ptr<std::recursive_mutex> lock_ = std::make_shared<std::recursive_mutex>();
    std::shared_ptr<Device> device_ = Device::Create(factory_, lock_);
};

// Comparing bytes instead of parsed JSON also pins the member order, the compact form, the
// unescaped umlaut and the negative time.
TEST_F(DeviceStoreRecallTest, RecallThenStoreGivesTheSameBytes) {
    device_->Recall(bytes(kStoredDevice));
    EXPECT_EQ(Common::textFromBytes(device_->Store()), kStoredDevice);
}

TEST_F(DeviceStoreRecallTest, RecallTakesTheEntriesAsTheyAre) {
    device_->Recall(bytes(kStoredDevice));
    EXPECT_EQ(Common::uuidToText(device_->GetUUID()), "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0");
    const std::vector<EntrySummary> expected = {
        {Common::uuidFromText("11111111-2222-4333-8444-555555555555"),
         InstanceClassification::Incoming, 1700000100, "incoming"},
        {Common::uuidFromText("66666666-7777-4888-9999-aaaaaaaaaaaa"),
         InstanceClassification::Active, 1700000000, "active"},
        {Common::uuidFromText("bbbbbbbb-cccc-4ddd-aeee-ffffffffffff"),
         InstanceClassification::Unclassified, -5, ""},
    };
    EXPECT_EQ(summary(*device_), expected);
    // The block carries no lock, so recalled entries must get the one the device was created with.
    for (const auto& entry : device_->GetInstances()) EXPECT_EQ(entry.lock, lock_);
}

TEST_F(DeviceStoreRecallTest, StoreThenRecallRestoresUuidEntriesAndTimes) {
    // The byte 0xFF is not valid UTF-8 and could not stand in a JSON string as it is; it survives
    // because settings are stored as Base64.
    fake(device_->GetActiveInstance())->SetSettings(bytes("gain=3\x01\xff"));
    const auto incoming = device_->CreateInstance(InstanceClassification::Incoming, 1234);
    fake(incoming)->SetSettings(bytes("mute=1"));
    const Common::Bytes stored = device_->Store();

    const auto otherLock = std::make_shared<std::recursive_mutex>();
    // The same factory makes the type fit, while the different identifier keeps the two UUIDs
    // apart until the recall.
    const auto other = Device::Create(factory_, otherLock, "another device");
    other->Recall(stored);

    EXPECT_EQ(other->GetUUID(), device_->GetUUID());
    EXPECT_EQ(other->GetTypeID(), device_->GetTypeID());
    EXPECT_EQ(summary(*other), summary(*device_));
    for (const auto& entry : other->GetInstances()) {
        EXPECT_EQ(entry.lock, otherLock);
        // HasInstance goes by the instance object, so it is false even though the instance IDs are
        // equal.
        EXPECT_FALSE(device_->HasInstance(*entry.instance)) << "a new instance is created";
    }
}

TEST_F(DeviceStoreRecallTest, StoreWritesBase64InstanceBlocks) {
    // The bytes 00 FF 10 split into the 6-bit values 0, 15, 60 and 16, which are A, P, 8 and Q.
    // The leftover 0x61 gives 24 and 16, so YQ, filled up with two padding signs.
    const Common::Bytes settings = {0x00, 0xFF, 0x10, 'a'};
    fake(device_->GetActiveInstance())->SetSettings(settings);
    const auto stored = nlohmann::json::parse(Common::textFromBytes(device_->Store()));
    const auto& instance = stored.at("Instances").at(0);
    EXPECT_EQ(instance.at("Instance"), "AP8QYQ==");
    EXPECT_EQ(instance.at("InstanceID"),
              Common::uuidToText(device_->GetActiveInstance().instanceId));
    EXPECT_EQ(instance.at("Classification"), 0);
    EXPECT_EQ(instance.at("Descriptor").at("CreationDateTime"),
              device_->GetActiveInstance().creationTime);
    EXPECT_EQ(stored.at("DeviceID"), Common::uuidToText(device_->GetUUID()));
}

// The message of the DeviceException that recalling `data` raised.
std::optional<std::string> recallError(IDevice& device, const std::string& data) {
    try {
        device.Recall(bytes(data));
    } catch (const IDevice::DeviceException& error) {
        return error.what();
    }
    return std::nullopt;
}

TEST_F(DeviceStoreRecallTest, RecallOfAnotherTypeIsRefusedWithoutChange) {
    const auto before = summary(*device_);
    const auto uuid = device_->GetUUID();
    auto stranger = nlohmann::json::parse(kStoredDevice);
    stranger["TypeID"] = "Other";
    EXPECT_EQ(recallError(*device_, stranger.dump()), "Device does not match recall data.");
    EXPECT_EQ(device_->GetUUID(), uuid);
    EXPECT_EQ(device_->GetTypeID(), "Verstärker");
    EXPECT_EQ(summary(*device_), before);
}

TEST_F(DeviceStoreRecallTest, RecallWithoutFactoryIsRefused) {
    const auto before = summary(*device_);
    // The device does not keep the factory alive, so dropping the fixture's pointer leaves it
    // without one.
    factory_.reset();
    EXPECT_EQ(recallError(*device_, kStoredDevice), "Device does not match recall data.");
    EXPECT_EQ(summary(*device_), before);
}

// Replaces the text `from` (which must occur) by `to` in the stored device.
std::string damaged(const std::string& from, const std::string& to) {
    std::string text = kStoredDevice;
    const auto at = text.find(from);
    // Stops a case whose text no longer occurs from recalling an undamaged block unnoticed. Only
    // the first match is replaced, so a case has to pick text unique to its entry, such as the
    // creation time -5 of the last one.
    if (at == std::string::npos) throw std::logic_error("no " + from);
    return text.replace(at, from.size(), to);
}

// The stored device with its instance list turned into an object holding it.
std::string instancesAsObject() {
    auto stored = nlohmann::json::parse(kStoredDevice);
    stored["Instances"] = nlohmann::json{{"list", stored["Instances"]}};
    return stored.dump();
}

TEST_F(DeviceStoreRecallTest, DamagedRecallDataRaisesAndLeavesTheDeviceAsItWas) {
    struct Case {
        const char* name;
        std::string data;
    };
    // Several faults sit in the second or last entry, after good ones: a recall that put entries
    // in place while reading would have changed the device by then. YWN0aXZ has seven characters,
    // not a multiple of four, so it is not complete Base64.
    const Case cases[] = {
        {"not JSON", "{\"TypeID\":"},
        {"no type", damaged(R"("TypeID":"Verstärker")", R"("Type":"Verstärker")")},
        {"bad device UUID", damaged("0f1e2d3c-4b5a", "0f1e2d3c+4b5a")},
        {"bad instance UUID in the last entry", damaged("bbbbbbbb-cccc", "bbbbbbbbXcccc")},
        {"bad Base64 in the second entry", damaged("YWN0aXZl", "YWN0aXZ")},
        {"classification is text", damaged(R"("Classification":0)", R"("Classification":"0")")},
        {"no creation time", damaged("CreationDateTime\":-5", "Created\":-5")},
        {"instances not a list", instancesAsObject()},
    };
    const auto before = summary(*device_);
    const auto uuid = device_->GetUUID();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_ANY_THROW(device_->Recall(bytes(c.data)));
        EXPECT_EQ(device_->GetUUID(), uuid);
        EXPECT_EQ(summary(*device_), before);
    }
}

TEST_F(DeviceStoreRecallTest, RecalledDeviceWithoutActiveEntryReportsTheFault) {
    // The classifications become 1, 1 and 2. Recall accepts a list without an active entry; the
    // error comes only when the active instance is needed.
    device_->Recall(bytes(damaged(R"("Classification":0)", R"("Classification":1)")));
    try {
        device_->GetActiveInstance();
        FAIL() << "no active instance expected";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "FATAL, device impl. error, no active instance.");
    }
    EXPECT_THROW(device_->ResetToActiveInstance(), std::runtime_error);
}

struct Base64Case {
    std::string bytes;
    std::string text;
};

TEST(DeviceStoreBase64, EncodesAndDecodesTheStandardAlphabetWithPadding) {
    // The case with a leading zero byte states its length, since a plain literal would end there
    // and be empty. The last two hit the end of the alphabet: FB EF BE is four times 62, the plus
    // sign, and FF FF FF is four times 63, the slash.
    const Base64Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xff\xfe\x3e\x3f", 5), "AP/+Pj8="},
        {"\xfb\xef\xbe", "++++"},
        {"\xff\xff\xff", "////"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DeviceLayer::base64Encode(bytes(c.bytes)), c.text);
        EXPECT_EQ(DeviceLayer::base64Decode(c.text), bytes(c.bytes));
    }
}

TEST(DeviceStoreBase64, RefusesMalformedText) {
    // Covers wrong lengths, padding that is too long, misplaced or followed by more text, foreign
    // characters, and the minus and underscore of the URL variant. Z=== would leave only 6 bits,
    // less than one byte.
    const char* cases[] = {"Zg=",  "Zg",       "Zm9vY",     "Zg=a",     "Z===", "====",
                           "=Zm9", "Zm9v!A==", "Zm9v YQ==", "Zg==Zg==", "Zm-_"};
    for (const char* text : cases) {
        EXPECT_THROW(DeviceLayer::base64Decode(text), std::invalid_argument) << text;
    }
}

}  // namespace
