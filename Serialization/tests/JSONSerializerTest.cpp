/*
 * Checks how JSONSerializer holds its current value and how it hands nested records to further
 * serialisers. Serialize stores a value and GetJSON reads it, so the failure tests serialise a
 * good object, make the next call throw, and expect the first object's text again. Two subclasses
 * override CreateSerializer to show that ports and members are written by serialisers that the one
 * in use makes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "FakeOcaObjects.hpp"
#include "JSONSerializer.hpp"
#include "JSONSerializerException.hpp"
#include "device/DeviceInstanceEvent.hpp"

namespace SerializationTests {
namespace {

using namespace SerializationFakes;
using Serialization::JSONSerializer;

// Marks every value it writes with its nesting depth, as a serialiser that follows nested
// records would: shows which serialiser wrote which part.
class DepthTaggingSerializer : public JSONSerializer {
  public:
    explicit DepthTaggingSerializer(int depth = 0) : depth_(depth) {}

    // Goes one deeper than its maker, so a record inside a record of the root object is tagged 2.
    std::shared_ptr<Common::IJSONSerializer> CreateSerializer() override {
        return std::make_shared<DepthTaggingSerializer>(depth_ + 1);
    }
    void Serialize(Common::IJSONObject& object) override {
        JSONSerializer::Serialize(object);
        // The qualified call is needed: a plain GetJSON would be the override below and return the
        // old tagged_. The tag is added after the base has finished, so a throw there leaves
        // tagged_ unchanged.
        tagged_ = JSONSerializer::GetJSON();
        tagged_["Depth"] = depth_;
    }
    nlohmann::json GetJSON() override { return tagged_; }
    nlohmann::json TakeJSON() override { return tagged_; }

  private:
    int depth_;
    nlohmann::json tagged_;
};

// Its nested serialisers fail.
class FailingNestedSerializer : public JSONSerializer {
  public:
    class Nested : public JSONSerializer {
      public:
        void Serialize(Common::IJSONObject&) override {
            throw std::runtime_error("nested record failed");
        }
    };

    std::shared_ptr<Common::IJSONSerializer> CreateSerializer() override {
        return std::make_shared<Nested>();
    }
};

// Overrides nothing, so its Serialize is the one the interface supplies.
class UnknownKind : public Common::IJSONObject {};

// Getters without a value give null here, while Ports and Role are left out.
const char* const kWorkerJSON =
    R"({"ClassID":[1,1],"ClassVersion":2,"Enabled":null,"Label":null,"Latency":null,)"
    R"("Lockable":null,"ObjectNumber":7,"Owner":null})";

TEST(JSONSerializerTest, HoldsNullBeforeTheFirstSerialize) {
    JSONSerializer serializer;
    EXPECT_EQ(serializer.GetJSON().dump(), "null");
}

TEST(JSONSerializerTest, ObjectOfNoKnownKindFailsAndKeepsThePreviousValue) {
    JSONSerializer serializer;
    FakePlainWorker worker({1, 1}, 7);
    UnknownKind unknown;

    serializer.Serialize(worker);
    EXPECT_THAT([&] { unknown.Serialize(serializer); },
                testing::ThrowsMessage<std::runtime_error>(
                    testing::StrEq("Serialization of object type not supported.")));
    EXPECT_EQ(serializer.GetJSON().dump(), kWorkerJSON);
}

TEST(JSONSerializerTest, FailedSerializeKeepsThePreviousValue) {
    JSONSerializer serializer;
    FakePlainWorker worker({1, 1}, 7);
    // An empty weak_ptr cannot be locked, so the event has no data to write.
    Common::DeviceInstanceEvent eventWithoutData({}, {}, std::weak_ptr<OCAModel::OcaEventData>());

    serializer.Serialize(worker);
    EXPECT_THROW(serializer.Serialize(eventWithoutData), Serialization::JSONSerializerException);
    EXPECT_EQ(serializer.GetJSON().dump(), kWorkerJSON);
}

TEST(JSONSerializerTest, NestedRecordsAreWrittenBySerializersOfTheSerializerInUse) {
    DepthTaggingSerializer serializer;
    FakeBlock block({1, 1, 3}, 100);
    block.type = 1;
    block.ports = std::vector<OcaPort>{OcaPort(100, OcaPortID(1, 2), "In")};
    block.members = std::vector<OcaObjectIdentification>{
        OcaObjectIdentification(5, OcaClassIdentification({1, 1, 2}, 1))};

    serializer.Serialize(block);

    // Depth 0 is the block, 1 its port and member records, and 2 the port ID and class
    // identification inside those.
    EXPECT_EQ(serializer.GetJSON().dump(),
              R"({"ClassID":[1,1,3],"ClassVersion":2,"Depth":0,"Enabled":null,"Label":null,)"
              R"("Latency":null,"Lockable":null,"Members":[{"ClassIdentification":)"
              R"({"ClassID":[1,1,2],"ClassVersionNumber":1,"Depth":2},"Depth":1,"ONo":5}],)"
              R"("ObjectNumber":100,"Owner":null,"Ports":[{"Depth":1,"ID":)"
              R"({"Depth":2,"Index":2,"Mode":1},"Name":"In","Owner":100}],"Type":1})");
}

TEST(JSONSerializerTest, FailingNestedRecordFailsTheWholeSerializeAndKeepsThePreviousValue) {
    FailingNestedSerializer serializer;
    FakePlainWorker worker({1, 1}, 7);
    FakePlainWorker workerWithPorts({1, 1}, 8);
    // The first worker has no ports and succeeds without a nested serialiser; this single port is
    // what reaches the throwing one.
    workerWithPorts.ports = std::vector<OcaPort>{OcaPort(8, OcaPortID(1, 1), "In")};

    serializer.Serialize(worker);
    EXPECT_THAT([&] { serializer.Serialize(workerWithPorts); },
                testing::ThrowsMessage<std::runtime_error>(testing::StrEq("nested record failed")));
    EXPECT_EQ(serializer.GetJSON().dump(), kWorkerJSON);
}

}  // namespace
}  // namespace SerializationTests
