/*
 * Checks the JSON for devices and device instances, whose state and classification come by way of
 * a device manager. The fixture holds a fake manager, device and instance; Know links them, and
 * Source wraps the manager in the callable the serialiser is built with. Know has to run before
 * serialising where success is expected, because a new fixture starts with an empty manager. The
 * failure tests leave out one of these links and tell the results apart by exception code or
 * message.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "FakeDevices.hpp"
#include "FakeOcaObjects.hpp"
#include "JSONSerializer.hpp"
#include "JSONSerializerException.hpp"
#include "SerializationTestSupport.hpp"
#include "device/ZeltoIDGenerator.hpp"

namespace SerializationTests {
namespace {

using namespace SerializationFakes;
using DeviceLayer::DeviceState;
using Serialization::JSONSerializer;
using Serialization::JSONSerializerException;

const boost::uuids::uuid kDevice = Common::uuidFromText("5d1c0a4e-8f2b-4c3d-9e7a-0b1c2d3e4f50");
const boost::uuids::uuid kInstance = Common::uuidFromText("a0b1c2d3-e4f5-4617-8899-aabbccddeeff");

// A device manager that knows one device, whose instance list holds one instance.
class SerializeDevicesTest : public testing::Test {
  protected:
    // The lambda keeps its own shared_ptr, so the manager lives at least as long as the source,
    // even past the fixture.
    JSONSerializer::DeviceManagerSource Source() {
        return [manager = deviceManager] { return manager; };
    }
    // An instance is found through the list of a device the manager knows, so it needs both steps.
    // A device needs just the second.
    void Know(DeviceState state, Common::InstanceClassification classification =
                                     Common::InstanceClassification::Active) {
        device->List(instance, kInstance, classification);
        deviceManager->Add(device, state);
    }

    std::shared_ptr<FakeDeviceManager> deviceManager = std::make_shared<FakeDeviceManager>();
    std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>(kDevice);
    std::shared_ptr<FakeDeviceInstance> instance = std::make_shared<FakeDeviceInstance>();
};

// Returns the code of the JSONSerializerException the action throws. With no exception it records
// a failure and returns -1; an exception of another type is not caught here and goes on to the
// test framework.
int CodeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const JSONSerializerException& error) {
        return error.GetCode();
    }
    ADD_FAILURE() << "no JSONSerializerException";
    return -1;
}

// The number is cast to DeviceState, so a row can hold a value such as 9 without naming an
// enumerator.
class DeviceStateTextTest : public SerializeDevicesTest,
                            public testing::WithParamInterface<std::pair<int, const char*>> {};

TEST_P(DeviceStateTextTest, DeviceIsWrittenWithItsUUIDAndPublicState) {
    Know(static_cast<DeviceState>(GetParam().first));
    EXPECT_EQ(SerializedText(*device, Source()),
              std::string(R"({"State":")") + GetParam().second +
                  R"(","UUID":"5d1c0a4e-8f2b-4c3d-9e7a-0b1c2d3e4f50"})");
}

// 0, 6 and 9 share one text, so a state number cannot be recovered from the JSON.
INSTANTIATE_TEST_SUITE_P(AllStates, DeviceStateTextTest,
                         testing::Values(std::pair{0, "notready"}, std::pair{1, "unmanaged"},
                                         std::pair{2, "virtual"}, std::pair{3, "offline"},
                                         std::pair{4, "outofsync"}, std::pair{5, "insync"},
                                         std::pair{6, "notready"}, std::pair{9, "notready"}));

class ClassificationTextTest : public SerializeDevicesTest,
                               public testing::WithParamInterface<std::pair<int, const char*>> {};

// Neither the UUID nor the classification goes to the instance's constructor; Know passes both to
// the device's List.
TEST_P(ClassificationTextTest, InstanceIsWrittenWithItsIDAndClassification) {
    Know(DeviceState::InSync, static_cast<Common::InstanceClassification>(GetParam().first));
    EXPECT_EQ(SerializedText(*instance, Source()),
              std::string(R"({"Classification":")") + GetParam().second +
                  R"(","UUID":"a0b1c2d3-e4f5-4617-8899-aabbccddeeff"})");
}

INSTANTIATE_TEST_SUITE_P(AllClassifications, ClassificationTextTest,
                         testing::Values(std::pair{0, "Active"}, std::pair{1, "Incoming"},
                                         std::pair{2, "Unclassified"},
                                         std::pair{7, "Unclassified"}));

TEST_F(SerializeDevicesTest, DeviceUnknownToTheDeviceManagerFailsWithCode1) {
    JSONSerializer serializer(Source());
    EXPECT_EQ(CodeOf([&] { serializer.Serialize(*device); }),
              JSONSerializerException::kUnknownDevice);
}

TEST_F(SerializeDevicesTest, InstanceOfNoKnownDeviceFailsWithCode1) {
    deviceManager->Add(device, DeviceState::InSync);  // the device does not list the instance
    JSONSerializer serializer(Source());
    EXPECT_EQ(CodeOf([&] { serializer.Serialize(*instance); }),
              JSONSerializerException::kUnknownDevice);
}

TEST_F(SerializeDevicesTest, DeviceTreeRootThatIsNoInstanceFailsWithCode2) {
    Know(DeviceState::InSync);
    FakeOcaDevice notAnInstance;
    JSONSerializer serializer(Source());
    EXPECT_EQ(CodeOf([&] { serializer.Serialize(notAnInstance); }),
              JSONSerializerException::kWrongKind);
}

TEST_F(SerializeDevicesTest, NestedSerializersReachTheSameDeviceManager) {
    Know(DeviceState::Offline);
    JSONSerializer serializer(Source());
    // CreateSerializer takes no argument, so the manager source has to come from the maker.
    // Without it the next call would end in the missing device manager error.
    const std::shared_ptr<Common::IJSONSerializer> nested = serializer.CreateSerializer();
    device->Serialize(*nested);
    EXPECT_EQ(nested->GetJSON().dump(),
              R"({"State":"offline","UUID":"5d1c0a4e-8f2b-4c3d-9e7a-0b1c2d3e4f50"})");
}

TEST_F(SerializeDevicesTest, WithoutADeviceManagerDevicesAndInstancesFailButObjectsAreWritten) {
    Know(DeviceState::InSync);
    JSONSerializer withoutSource;
    // This source exists but returns null, and is expected to give the same message as having no
    // source.
    JSONSerializer withEmptySource([] { return std::shared_ptr<DeviceLayer::IDeviceManager>(); });
    for (JSONSerializer* serializer : {&withoutSource, &withEmptySource}) {
        const auto noDeviceManager = testing::ThrowsMessage<std::runtime_error>(
            testing::StrEq("No device manager to serialize devices and instances with."));
        EXPECT_THAT([&] { serializer->Serialize(*device); }, noDeviceManager);
        EXPECT_THAT([&] { serializer->Serialize(*instance); }, noDeviceManager);
        // The same serialiser goes on working after two failed calls, since this object needs no
        // device manager.
        FakePowerManager power({1, 3, 5}, 5);
        serializer->Serialize(power);
        EXPECT_EQ(serializer->GetJSON().dump(),
                  R"({"ClassID":[1,3,5],"ClassVersion":2,"Lockable":null,"ObjectNumber":5})");
    }
}

}  // namespace
}  // namespace SerializationTests
