/*
 * Checks how the registry stores factories under their type identifier: registration, replacement,
 * lookup, removal and shared ownership. Each test builds its own registry, so no state passes
 * between them. Failed lookups go through missingType, which turns the exception into the
 * identifier it carries.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "DeviceInstanceFactoryRegistry.hpp"
#include "FakeDeviceInstance.hpp"

namespace {

using DeviceLayer::DeviceInstanceFactoryRegistry;
using DeviceLayerTests::FakeDeviceInstanceFactory;
using NotFound =
    DeviceLayer::IDeviceInstanceFactoryRegistry::DeviceInstanceFactoryNotFoundException;

// The type identifier carried by the exception GetFactory raised, or "" if it raised none.
std::string missingType(DeviceInstanceFactoryRegistry& registry, const std::string& typeId) {
    try {
        // Only NotFound is caught; an exception of another type escapes and fails the test.
        registry.GetFactory(typeId);
    } catch (const NotFound& error) {
        return error.GetTypeID();
    }
    return "";
}

TEST(DeviceInstanceFactoryRegistry, FindsFactoriesByTypeAndTheLastRegistrationWins) {
    DeviceInstanceFactoryRegistry registry;
    auto first = std::make_shared<FakeDeviceInstanceFactory>("amp");
    auto second = std::make_shared<FakeDeviceInstanceFactory>("amp");
    auto speaker = std::make_shared<FakeDeviceInstanceFactory>("speaker");
    registry.RegisterFactory(first);
    registry.RegisterFactory(speaker);
    // Registered after an unrelated type, so the replacement must find its key and leave "speaker"
    // as it was.
    registry.RegisterFactory(second);
    EXPECT_EQ(registry.GetFactory("amp"), second);
    EXPECT_EQ(registry.GetFactory("speaker"), speaker);
}

TEST(DeviceInstanceFactoryRegistry, UnknownTypeRaisesWithTheTypeLookedUp) {
    DeviceInstanceFactoryRegistry registry;
    registry.RegisterFactory(std::make_shared<FakeDeviceInstanceFactory>("amp"));
    // Differs from the registered "amp" only in case, so this shows that lookup is case-sensitive
    // and that the exception reports the spelling asked for.
    EXPECT_EQ(missingType(registry, "Amp"), "Amp");
    EXPECT_EQ(missingType(registry, ""), "");
    // missingType returns the same text for an empty identifier as for no exception, so the throw
    // needs its own check.
    EXPECT_THROW(registry.GetFactory(""), NotFound);
}

TEST(DeviceInstanceFactoryRegistry, UnregisterAndClearRemoveFactories) {
    DeviceInstanceFactoryRegistry registry;
    registry.RegisterFactory(std::make_shared<FakeDeviceInstanceFactory>("amp"));
    registry.RegisterFactory(std::make_shared<FakeDeviceInstanceFactory>("speaker"));
    registry.UnregisterFactory("amp");
    // Removing an unregistered type must neither throw nor disturb the others.
    registry.UnregisterFactory("unknown");
    EXPECT_EQ(missingType(registry, "amp"), "amp");
    EXPECT_NE(registry.GetFactory("speaker"), nullptr);
    registry.Clear();
    EXPECT_EQ(missingType(registry, "speaker"), "speaker");
}

TEST(DeviceInstanceFactoryRegistry, KeepsFactoriesAliveWhileRegistered) {
    DeviceInstanceFactoryRegistry registry;
    auto factory = std::make_shared<FakeDeviceInstanceFactory>("amp");
    std::weak_ptr<FakeDeviceInstanceFactory> watch = factory;
    registry.RegisterFactory(factory);
    // From here the registry holds the only strong reference, so watch shows exactly when it lets
    // go.
    factory.reset();
    EXPECT_FALSE(watch.expired());
    registry.UnregisterFactory("amp");
    EXPECT_TRUE(watch.expired());
}

TEST(DeviceInstanceFactoryRegistry, NullFactoryIsRefused) {
    DeviceInstanceFactoryRegistry registry;
    EXPECT_THROW(registry.RegisterFactory(nullptr), std::invalid_argument);
}

}  // namespace
