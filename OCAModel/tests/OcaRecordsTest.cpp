/*
 * Covers the comparison operators of the event and identification records, and the run-time typed
 * values of the property-changed payload. The comparison tests vary a base record field by field,
 * so an operator that ignored a field would fail. The payload test is instantiated per value type:
 * it takes a sample from a DynamicValueCase specialization, passes it through a weak pointer to
 * the base record, and recovers it by a downcast.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>

#include "OcaTypes.hpp"

namespace OCAModel {
namespace {

// Subscriptions are kept in ordered maps keyed by the event, so the ordering has to tell apart
// events that differ in any one field.
TEST(OcaEventTest, OrderingAndEqualityUseEveryField) {
    const OcaEvent base{10, OcaEventID(2, 3)};
    // Each entry must sort after base. {10, 3.0} has a smaller index than 2.3 but a higher level,
    // and {11, 0.0} has a lower level and index but a higher emitter, so the order of precedence
    // is checked too.
    const OcaEvent larger[] = {
        {11, OcaEventID(2, 3)},
        {10, OcaEventID(3, 0)},
        {10, OcaEventID(2, 4)},
        {11, OcaEventID(0, 0)},
    };
    for (const OcaEvent& other : larger) {
        // Names the failing case in the output, for example "10 3.0" for the second entry.
        SCOPED_TRACE(testing::Message() << other.EmitterONo << " " << other.EventID.DefLevel << "."
                                        << other.EventID.EventIndex);
        EXPECT_LT(base, other);
        EXPECT_GT(other, base);
        EXPECT_NE(base, other);
    }
    EXPECT_EQ(base, (OcaEvent{10, OcaEventID(2, 3)}));

    std::map<OcaEvent, int> byEvent;
    byEvent[base] = 0;
    for (int i = 0; i < 4; ++i) byEvent[larger[i]] = i + 1;
    // This key equals base, so it overwrites the 0 stored first and adds no entry: base plus the
    // four larger events leave 5 entries, with 5 stored under base.
    byEvent[OcaEvent{10, OcaEventID(2, 3)}] = 5;
    EXPECT_EQ(byEvent.size(), 5u);
    EXPECT_EQ(byEvent.at(base), 5);
}

TEST(OcaIdentificationTest, EqualityUsesEveryField) {
    const OcaObjectIdentification base(4, OcaClassIdentification({1, 3, 4}, 2));
    // The entries differ from base in object number, last class ID element, class ID length and
    // class version, in that order. {1, 3} is a prefix of {1, 3, 4} and must still count as
    // different.
    const OcaObjectIdentification different[] = {
        {5, OcaClassIdentification({1, 3, 4}, 2)},
        {4, OcaClassIdentification({1, 3, 5}, 2)},
        {4, OcaClassIdentification({1, 3}, 2)},
        {4, OcaClassIdentification({1, 3, 4}, 3)},
    };
    for (const auto& other : different) {
        EXPECT_FALSE(base == other) << other.ONo;
    }
    EXPECT_EQ(base, OcaObjectIdentification(4, OcaClassIdentification({1, 3, 4}, 2)));
}

TEST(OcaPropertyChangedEventDataTest, ValuesAreEmptyByDefault) {
    const OcaPropertyChangedEventData data;
    EXPECT_TRUE(data.PropertyValue.empty());
    EXPECT_TRUE(data.PropertyKey.empty());
}

// Each type a changed property's value or key can have at run time.
template <typename T>
struct DynamicValueCase;
// The primary template is only declared, so a type added to DynamicValueTypes without a
// specialization here does not compile.
template <>
struct DynamicValueCase<bool> {
    static bool value() { return true; }
};
template <>
struct DynamicValueCase<std::int8_t> {
    static std::int8_t value() { return -8; }
};
template <>
struct DynamicValueCase<std::int16_t> {
    static std::int16_t value() { return -1600; }
};
template <>
struct DynamicValueCase<std::int32_t> {
    static std::int32_t value() { return -320000; }
};
template <>
struct DynamicValueCase<std::int64_t> {
    // Needs more than 32 bits, so narrowing to a 32-bit integer would change it.
    static std::int64_t value() { return -6400000000LL; }
};
template <>
struct DynamicValueCase<std::uint8_t> {
    // The unsigned samples lie above the maximum of the signed type of the same width, here 127,
    // so a detour through that type would not keep the value.
    static std::uint8_t value() { return 200; }
};
template <>
struct DynamicValueCase<std::uint16_t> {
    static std::uint16_t value() { return 60000; }
};
template <>
struct DynamicValueCase<std::uint32_t> {
    static std::uint32_t value() { return 4000000000u; }
};
template <>
struct DynamicValueCase<std::uint64_t> {
    static std::uint64_t value() { return 18000000000000000000ull; }
};
template <>
struct DynamicValueCase<float> {
    // 0.1 has no exact binary form, so the float differs from the double 0.1 and precision mix-ups
    // show.
    static float value() { return 0.1f; }
};
template <>
struct DynamicValueCase<double> {
    static double value() { return -0.25; }
};
template <>
struct DynamicValueCase<std::string> {
    static std::string value() { return "Dev.Status.StatusReason"; }
};

template <typename T>
class OcaDynamicValueTest : public testing::Test {};

using DynamicValueTypes =
    testing::Types<bool, std::int8_t, std::int16_t, std::int32_t, std::int64_t, std::uint8_t,
                   std::uint16_t, std::uint32_t, std::uint64_t, float, double, std::string>;
// Runs the typed test once for each of the 12 listed types.
TYPED_TEST_SUITE(OcaDynamicValueTest, DynamicValueTypes);

// Receivers get the event data as the base record and recover the payload by its run-time type;
// the value and key must keep their exact type and value on the way.
TYPED_TEST(OcaDynamicValueTest, SurvivesDeliveryAsEventData) {
    const TypeParam expected = DynamicValueCase<TypeParam>::value();
    auto sent = std::make_shared<OcaPropertyChangedEventData>(
        7, OcaPropertyChangedEventID(), OcaPropertyID{4, 1}, OcaDynamicValue(expected), 1,
        OcaDynamicValue(expected));
    // The local shared pointer keeps the record alive, so the lock below succeeds.
    const std::weak_ptr<OcaEventData> delivered = sent;

    const auto locked = delivered.lock();
    ASSERT_TRUE(locked);
    const auto* received = dynamic_cast<const OcaPropertyChangedEventData*>(locked.get());
    ASSERT_NE(received, nullptr);
    // Copying the record also copies the held values, so the checks below cover copies as well as
    // delivery.
    const OcaPropertyChangedEventData copy = *received;

    for (const OcaDynamicValue* held : {&copy.PropertyValue, &copy.PropertyKey}) {
        // Must come before the cast and stop the test on a mismatch: any_cast by value throws when
        // the held type is not exactly the requested one, even for int32 against int64.
        ASSERT_EQ(held->type(), typeid(TypeParam));
        EXPECT_EQ(boost::any_cast<TypeParam>(*held), expected);
    }
    EXPECT_EQ(copy.EmitterONo, 7u);
    EXPECT_EQ(copy.EventID, OcaPropertyChangedEventID());
    EXPECT_EQ(copy.PropertyID, (OcaPropertyID{4, 1}));
}

}  // namespace
}  // namespace OCAModel
