/*
 * Pins the fixed numbers of the object model as literals, so that changing a constant or helper in
 * the types header fails a test here.
 */
#include <gtest/gtest.h>

#include "OcaTypes.hpp"

namespace OCAModel {
namespace {

TEST(OcaConstantsTest, PropertyChangedEventIsFirstEventOnTheRootClassLevel) {
    EXPECT_EQ(OcaRootClassID(), (OcaClassID{1}));
    const OcaEventID id = OcaPropertyChangedEventID();
    // The root class ID {1} has one element, so the level is 1 and the whole event ID is 1.1.
    EXPECT_EQ(id.DefLevel, OcaRootClassID().size());
    EXPECT_EQ(id, OcaEventID(1, 1));
}

TEST(OcaConstantsTest, EventHandlerClassIs_1_2_8_Version1) {
    EXPECT_EQ(OcaEventHandlerClassIdentification(), OcaClassIdentification({1, 2, 8}, 1));
}

TEST(OcaConstantsTest, SubscriptionManagerIsObject4OfClass_1_3_4WithDefaultVersion) {
    const OcaObjectIdentification id = OcaSubscriptionManagerIdentification();
    EXPECT_EQ(id.ONo, 4u);
    EXPECT_EQ(id.ClassIdentification.ClassID, (OcaClassID{1, 3, 4}));
    // Compares with a default-constructed identification, so the test follows the default instead
    // of repeating its number.
    EXPECT_EQ(id.ClassIdentification.ClassVersion, OcaClassIdentification().ClassVersion);
}

TEST(OcaConstantsTest, StatusCodes) {
    EXPECT_EQ(OcaStatusOK, 0u);
    EXPECT_EQ(OcaStatusNotImplemented, 8u);
}

TEST(OcaConstantsTest, SensorReadingStatesHaveTheirWireValues) {
    const std::pair<OcaSensorReadingState, std::uint32_t> cases[] = {
        {OcaSensorReadingState::Unknown, 0},    {OcaSensorReadingState::Valid, 1},
        {OcaSensorReadingState::UnderRange, 2}, {OcaSensorReadingState::OverRange, 3},
        {OcaSensorReadingState::Error, 4},
    };
    for (const auto& [state, value] : cases) {
        // A scoped enum does not convert to an integer implicitly, hence the cast.
        EXPECT_EQ(static_cast<std::uint32_t>(state), value);
    }
}

}  // namespace
}  // namespace OCAModel
