/*
 * Checks the JSON text of OCA record types against exact strings. Each case in the list at the end
 * pairs a factory for one record with its expected text, and the single parameterised test builds
 * the record, serialises it through the common JSON interface and compares.
 */
#include <gtest/gtest.h>

#include <memory>

#include "OcaTypes.hpp"
#include "SerializationTestSupport.hpp"

namespace SerializationTests {
namespace {

using namespace OCAModel;

template <typename Record>
std::function<std::shared_ptr<Common::IJSONObject>()> Make(Record record) {
    // The lambda holds its own copy, so the temporaries in the case list may be gone by the time
    // the test runs, and each call hands out a new object.
    return [record] { return std::make_shared<Record>(record); };
}

class SerializeRecordTest : public testing::TestWithParam<SerializationCase> {};

TEST_P(SerializeRecordTest, WritesTheExpectedJSON) {
    const std::shared_ptr<Common::IJSONObject> record = GetParam().make();
    // The comparison is by text, so member order and spacing count: OcaPortID(2, 7) must give
    // Index 7 before Mode 2, although the constructor takes the mode first.
    EXPECT_EQ(SerializedText(*record), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Records, SerializeRecordTest,
    testing::Values(
        SerializationCase{"ClassIdentification", Make(OcaClassIdentification({1, 2, 8}, 1)),
                          R"({"ClassID":[1,2,8],"ClassVersionNumber":1})"},
        SerializationCase{
            "ObjectIdentification",
            Make(OcaObjectIdentification(4, OcaClassIdentification({1, 3, 4}, 0))),
            R"({"ClassIdentification":{"ClassID":[1,3,4],"ClassVersionNumber":0},"ONo":4})"},
        SerializationCase{"ManagerDescriptor",
                          Make(OcaManagerDescriptor(4, "Subscriptions", {1, 3, 4}, 2)),
                          R"({"ClassID":[1,3,4],"ClassVersion":2,"Name":"Subscriptions",)"
                          R"("ObjectNumber":4})"},
        SerializationCase{"PortID", Make(OcaPortID(2, 7)), R"({"Index":7,"Mode":2})"},
        SerializationCase{"Port", Make(OcaPort(1001, OcaPortID(1, 2), "Out")),
                          R"({"ID":{"Index":2,"Mode":1},"Name":"Out","Owner":1001})"},
        SerializationCase{"Version", Make(OcaVersion(1, 2, 3, 9, "DSP")),
                          R"({"Build":3,"Component":"DSP","Major":1,"Minor":2})"},
        SerializationCase{"VersionWithoutComponent", Make(OcaVersion(1, 2, 3, 9, "")), "null"},
        SerializationCase{"EventID", Make(OcaEventID(3, 2)), R"({"DefLevel":3,"EventIndex":2})"}),
    CaseName);

}  // namespace
}  // namespace SerializationTests
