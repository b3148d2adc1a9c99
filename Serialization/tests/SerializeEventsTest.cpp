/*
 * Checks the JSON for device manager events, device instance events and the dynamically typed
 * values that a property change carries. Device manager events come from table rows that pair a
 * factory with exact text. Device instance events refer to their data weakly, so InstanceEvent
 * holds the data beside the event, and one test drops the data on purpose. The dynamic value table
 * puts a value first in the value slot and then in the key slot of a property change, and expects
 * the same text from both.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "JSONSerializer.hpp"
#include "JSONSerializerException.hpp"
#include "OcaTypes.hpp"
#include "SerializationTestSupport.hpp"
#include "device/DeviceInstanceEvent.hpp"
#include "device/DeviceManagerEvents.hpp"
#include "device/ZeltoIDGenerator.hpp"

namespace SerializationTests {
namespace {

using namespace OCAModel;
using Serialization::JSONSerializer;
using Serialization::JSONSerializerException;

// Three different UUIDs let the expected text show which of them an event writes.
const boost::uuids::uuid kDevice = Common::uuidFromText("5d1c0a4e-8f2b-4c3d-9e7a-0b1c2d3e4f50");
const boost::uuids::uuid kInstance = Common::uuidFromText("a0b1c2d3-e4f5-4617-8899-aabbccddeeff");
const boost::uuids::uuid kPrevious = Common::uuidFromText("00000000-1111-4222-8333-444444444444");

// Matches none of the more specific events and offers just a name, so EventName is the one key
// expected.
class NamedEvent : public Common::IEvent {
  public:
    std::string GetName() override { return "Test.Event"; }
};

class SerializeEventTest : public testing::TestWithParam<SerializationCase> {};

TEST_P(SerializeEventTest, WritesTheExpectedJSON) {
    const std::shared_ptr<Common::IJSONObject> event = GetParam().make();
    EXPECT_EQ(SerializedText(*event), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    DeviceManagerEvents, SerializeEventTest,
    testing::Values(
        SerializationCase{"DiscoveryFound",
                          [] {
                              // The flag picks the status: true gives "found", and false in the
                              // next row gives "lost".
                              return std::make_shared<Common::DeviceManagerDeviceDiscoveryEvent>(
                                  kDevice, true);
                          },
                          R"({"EventName":"DeviceManager.DeviceDiscovery","Status":"found",)"
                          R"("UUID":"5d1c0a4e-8f2b-4c3d-9e7a-0b1c2d3e4f50"})"},
        SerializationCase{"DiscoveryLost",
                          [] {
                              return std::make_shared<Common::DeviceManagerDeviceDiscoveryEvent>(
                                  kDevice, false);
                          },
                          R"({"EventName":"DeviceManager.DeviceDiscovery","Status":"lost",)"
                          R"("UUID":"5d1c0a4e-8f2b-4c3d-9e7a-0b1c2d3e4f50"})"},
        SerializationCase{
            "Update",
            [] { return std::make_shared<Common::DeviceManagerDeviceUpdateEvent>(kDevice); },
            R"({"EventName":"DeviceManager.DeviceUpdate",)"
            R"("UUID":"5d1c0a4e-8f2b-4c3d-9e7a-0b1c2d3e4f50"})"},
        SerializationCase{
            "InstanceActivationWrittenAsDeviceManagerEvent",
            [] {
                // Built from three UUIDs, yet the text holds just the first, the device's. The
                // instance and the previous one have no key.
                return std::make_shared<Common::DeviceManagerDeviceInstanceActivationEvent>(
                    kDevice, kInstance, kPrevious);
            },
            R"({"EventName":"DeviceManager.DeviceInstanceActivation",)"
            R"("UUID":"5d1c0a4e-8f2b-4c3d-9e7a-0b1c2d3e4f50"})"},
        SerializationCase{"OtherEvent", [] { return std::make_shared<NamedEvent>(); },
                          R"({"EventName":"Test.Event"})"}),
    CaseName);

// A device instance event whose data the test keeps alive.
struct InstanceEvent {
    // The event gets the member data, not the parameter, which is already empty after the move.
    explicit InstanceEvent(std::shared_ptr<OcaEventData> eventData)
        : data(std::move(eventData)), event(kDevice, kInstance, data) {}

    // Must stay declared before event: members are initialised in declaration order, and the
    // event's constructor reads this one.
    std::shared_ptr<OcaEventData> data;
    Common::DeviceInstanceEvent event;
};

// Builds a change of property 4,1 on object 10005. A key that is left out is an empty dynamic
// value, which is written as null and not omitted.
std::shared_ptr<OcaPropertyChangedEventData> PropertyChanged(OcaEventID id, OcaDynamicValue value,
                                                             OcaDynamicValue key = {}) {
    return std::make_shared<OcaPropertyChangedEventData>(10005, id, OcaPropertyID{4, 1},
                                                         std::move(value), 1, std::move(key));
}

TEST(SerializeDeviceInstanceEventTest, PropertyChangedEventWritesInstanceEventAndPayload) {
    // The default-built event ID shows up as DefLevel 1 and EventIndex 1, which is the ID that
    // lets the payload be written.
    InstanceEvent changed(PropertyChanged(OcaPropertyChangedEventID(), -6.5f, std::uint16_t{3}));
    EXPECT_EQ(SerializedText(changed.event),
              R"({"Data":{"PropertyID":{"DefLevel":4,"PropertyIndex":1},"PropertyKey":3,)"
              R"("PropertyValue":-6.5},"EventID":{"DefLevel":1,"EventIndex":1},)"
              R"("EventName":"Device.Event","ObjectNumber":10005,)"
              R"("UUID":"a0b1c2d3-e4f5-4617-8899-aabbccddeeff"})");
}

// Data needs two things at once: the property-changed event ID and data of the property-changed
// type. Each event here has one of the two, and both still write their event ID and object number.
// Testing the ID alone would look for a property in the second event, which carries none.
TEST(SerializeDeviceInstanceEventTest, OtherEventsHaveNoData) {
    // Property-changed data under another event ID, and plain data under the property-changed ID.
    InstanceEvent otherID(PropertyChanged(OcaEventID(4, 1), 1.0));
    InstanceEvent plainData(std::make_shared<OcaEventData>(10006, OcaPropertyChangedEventID()));

    EXPECT_EQ(SerializedText(otherID.event),
              R"({"EventID":{"DefLevel":4,"EventIndex":1},"EventName":"Device.Event",)"
              R"("ObjectNumber":10005,"UUID":"a0b1c2d3-e4f5-4617-8899-aabbccddeeff"})");
    EXPECT_EQ(SerializedText(plainData.event),
              R"({"EventID":{"DefLevel":1,"EventIndex":1},"EventName":"Device.Event",)"
              R"("ObjectNumber":10006,"UUID":"a0b1c2d3-e4f5-4617-8899-aabbccddeeff"})");
}

TEST(SerializeDeviceInstanceEventTest, EventWhoseDataHasGoneFailsWithCode2) {
    auto data = std::make_shared<OcaEventData>(10005, OcaPropertyChangedEventID());
    Common::DeviceInstanceEvent event(kDevice, kInstance, data);
    // Drops the last owner. The event does not keep its data alive, so its pointer has now
    // expired.
    data.reset();

    JSONSerializer serializer;
    EXPECT_THAT([&] { serializer.Serialize(event); },
                testing::Throws<JSONSerializerException>(testing::Property(
                    &JSONSerializerException::GetCode, JSONSerializerException::kWrongKind)));
}

// A dynamically typed value and the JSON text it gives as property value and as property key.
struct DynamicValueCase {
    std::string name;
    OcaDynamicValue value;
    std::string expected;
};

void PrintTo(const DynamicValueCase& row, std::ostream* out) {
    *out << row.name;
}

class DynamicValueTest : public testing::TestWithParam<DynamicValueCase> {};

// The slot not under test stays empty and has to be null, so a value written to the wrong slot, or
// to both, is noticed.
TEST_P(DynamicValueTest, IsWrittenByTheTypeItHolds) {
    InstanceEvent asValue(PropertyChanged(OcaPropertyChangedEventID(), GetParam().value));
    InstanceEvent asKey(PropertyChanged(OcaPropertyChangedEventID(), {}, GetParam().value));
    JSONSerializer serializer;

    serializer.Serialize(asValue.event);
    // Copied because the result of at refers into the temporary that GetJSON returns. If Data were
    // missing, at would throw and fail the test.
    const nlohmann::json value = serializer.GetJSON().at("Data");
    serializer.Serialize(asKey.event);
    const nlohmann::json key = serializer.GetJSON().at("Data");

    EXPECT_EQ(value.at("PropertyValue").dump(), GetParam().expected);
    EXPECT_EQ(value.at("PropertyKey").dump(), "null");
    EXPECT_EQ(key.at("PropertyKey").dump(), GetParam().expected);
    EXPECT_EQ(key.at("PropertyValue").dump(), "null");
}

// The rows fix the number formats. The 64-bit limits must come out digit for digit, which a detour
// through double would spoil, as it holds whole numbers exactly just up to 2^53. 0.1f widens to
// 0.10000000149011612 while the double 0.1 prints as 0.1, and 2.0 keeps its decimal point. long
// long has its own rows because it can be a different type from std::int64_t. A held type without
// a conversion, such as a character pointer or a vector, gives null.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, DynamicValueTest,
    testing::Values(
        DynamicValueCase{"Bool", true, "true"}, DynamicValueCase{"Int8", std::int8_t{-8}, "-8"},
        DynamicValueCase{"Int16", std::int16_t{-16000}, "-16000"},
        DynamicValueCase{"Int32", std::int32_t{-2000000000}, "-2000000000"},
        DynamicValueCase{"Int64", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        DynamicValueCase{"LongLong", -5LL, "-5"},
        DynamicValueCase{"Uint8", std::uint8_t{200}, "200"},
        DynamicValueCase{"Uint16", std::uint16_t{65535}, "65535"},
        DynamicValueCase{"Uint32", std::uint32_t{4000000000u}, "4000000000"},
        DynamicValueCase{"Uint64", std::numeric_limits<std::uint64_t>::max(),
                         "18446744073709551615"},
        DynamicValueCase{"UnsignedLongLong", 7ULL, "7"},
        DynamicValueCase{"Float", 0.1f, "0.10000000149011612"},
        DynamicValueCase{"Double", 0.1, "0.1"}, DynamicValueCase{"WholeDouble", 2.0, "2.0"},
        DynamicValueCase{"String", std::string("Kanal Ü"), R"("Kanal Ü")"},
        DynamicValueCase{"Empty", OcaDynamicValue(), "null"},
        DynamicValueCase{"CharacterPointer", static_cast<const char*>("text"), "null"},
        DynamicValueCase{"OtherType", std::vector<int>{1, 2}, "null"}),
    [](const testing::TestParamInfo<DynamicValueCase>& info) { return info.param.name; });

}  // namespace
}  // namespace SerializationTests
