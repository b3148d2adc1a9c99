/*
 * Checks what JSON bodies do to OCA objects by comparing the setter calls that the fakes log.
 * Apply wraps a body in a JSONDeserializer and passes it to the object, and CodeOf turns a
 * resulting JSONSerializerException into its code. A Target pairs a factory for one kind of fake
 * with access to its log, so the parameterised suites can run the same steps on many kinds through
 * IJSONObject. The tests tell apart values that are applied, ignored, refused with a code, or
 * rejected with the JSON library's own errors, and mostly check the log afterwards to see whether
 * anything was changed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "FakeDevices.hpp"
#include "FakeOcaObjects.hpp"
#include "JSONDeserializer.hpp"
#include "JSONSerializerException.hpp"
#include "device/DeviceManagerEvents.hpp"

namespace SerializationTests {
namespace {

using namespace SerializationFakes;
using nlohmann::json;
using Serialization::JSONDeserializer;
using Serialization::JSONSerializerException;
using testing::ElementsAre;
using testing::IsEmpty;

using Calls = std::vector<std::string>;

// Applies `body` to the object the way the generic API does, through the object.
void Apply(Common::IJSONObject& object, const json& body) {
    // The deserializer keeps a reference to body, not a copy. A temporary passed by a test lives
    // until the whole Apply call ends, which is long enough.
    JSONDeserializer deserializer(body);
    object.Deserialize(deserializer);
}

// Only JSONSerializerException is caught. A type or range error of the JSON library passes through
// and fails the test that expected a code.
int CodeOf(Common::IJSONObject& object, const json& body) {
    try {
        Apply(object, body);
    } catch (const JSONSerializerException& error) {
        return error.GetCode();
    }
    // ADD_FAILURE records the failure without leaving the function, so the caller still gets a
    // number to compare.
    ADD_FAILURE() << "no JSONSerializerException for " << body.dump();
    return -1;
}

// An object to apply JSON to, seen through the setter calls it logs.
struct Target {
    // Also serves as the suffix of the test name in the worker suite, so it must be unique there
    // and contain only characters that GoogleTest allows.
    std::string name;
    // A factory instead of a ready object, so each test starts with a new fake and an empty log.
    std::function<std::shared_ptr<Common::IJSONObject>()> make;
    // Returns a reference into the object, which must outlive its use.
    std::function<const Calls&(Common::IJSONObject&)> calls;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages;
// without it the parameter would show as raw bytes.
void PrintTo(const Target& target, std::ostream* out) {
    *out << target.name;
}

// The default class ID is the same for each kind, whatever its real class, because the worker
// tests compare it with one fixed "ClassID". Managers pass their own.
template <typename Fake>
Target MakeTarget(const std::string& name, OcaClassID classID = {1, 1, 9}) {
    // The ID is captured by value because the lambda outlives this call. The tests with matching
    // and mismatching keys depend on the object number 500.
    return Target{name, [classID] { return std::make_shared<Fake>(classID, 500); },
                  [](Common::IJSONObject& object) -> const Calls& {
                      // IJSONObject gives no access to the log, hence the cast, which throws
                      // std::bad_cast if the object came from another target. The explicit return
                      // type matters: a deduced one would copy the log and leave the std::function
                      // returning a reference to a dead temporary.
                      return dynamic_cast<Fake&>(object).calls;
                  }};
}

const std::vector<Target>& WorkerTargets() {
    // Built on first use, so it does not depend on the order in which static objects are
    // initialised.
    static const std::vector<Target> targets{
        MakeTarget<FakePlainWorker>("Worker"),
        MakeTarget<FakeBlock>("Block"),
        MakeTarget<FakePlainActuator>("Actuator"),
        MakeTarget<FakeStringActuator>("StringActuator"),
        MakeTarget<FakeInt32Actuator>("Int32Actuator"),
        MakeTarget<FakeFloat32Actuator>("Float32Actuator"),
        MakeTarget<FakeUint64Actuator>("Uint64Actuator"),
        MakeTarget<FakeBooleanActuator>("BooleanActuator"),
        MakeTarget<FakeGain>("Gain"),
        MakeTarget<FakeFrequencyActuator>("FrequencyActuator"),
        MakeTarget<FakeSwitch>("Switch"),
        MakeTarget<FakePlainSensor>("Sensor"),
        MakeTarget<FakeFloat32Sensor>("Float32Sensor"),
        MakeTarget<FakeUint8Sensor>("Uint8Sensor"),
        MakeTarget<FakeLevelSensor>("LevelSensor"),
        MakeTarget<FakeBooleanSensor>("BooleanSensor"),
        MakeTarget<FakeStringSensor>("StringSensor"),
        MakeTarget<FakeImpedanceSweepSensor>("ImpedanceSweepSensor"),
    };
    return targets;
}

// Every kind of worker takes "Enabled" and "Label", ignores them when of another type, and checks
// the identifying keys after its setters.
class ApplyToWorkerTest : public testing::TestWithParam<Target> {
  protected:
    // GoogleTest makes a new fixture for each test, so no calls carry over from one test to the
    // next.
    void SetUp() override { object = GetParam().make(); }
    const Calls& calls() { return GetParam().calls(*object); }

    std::shared_ptr<Common::IJSONObject> object;
};

TEST_P(ApplyToWorkerTest, LabelOnlyBodyChangesTheLabelAlone) {
    Apply(*object, json{{"Label", "Out 1"}});
    // ElementsAre demands the exact list, so a SetEnabled call for the absent key would fail here.
    EXPECT_THAT(calls(), ElementsAre(R"(SetLabel("Out 1"))"));
}

// These two keys are lenient, unlike "Setting" or "Gain": a value of the wrong type neither throws
// nor reaches a setter. The number 1 does not count as true, and null does not clear the label.
TEST_P(ApplyToWorkerTest, EnabledAndLabelOfOtherTypesAreIgnored) {
    Apply(*object, json{{"Enabled", "yes"}, {"Label", 5}});
    Apply(*object, json{{"Enabled", 1}, {"Label", nullptr}});
    EXPECT_THAT(calls(), IsEmpty());
}

TEST_P(ApplyToWorkerTest, EnabledIsApplied) {
    Apply(*object, json{{"Enabled", false}});
    EXPECT_THAT(calls(), ElementsAre("SetEnabled(false)"));
}

// The label comes along to show that the body is still applied once the keys have matched; without
// it an empty log would prove little.
TEST_P(ApplyToWorkerTest, MatchingIdentifyingKeysPass) {
    Apply(*object, json{{"ClassID", {1, 1, 9}}, {"ObjectNumber", 500}, {"Label", "x"}});
    EXPECT_THAT(calls(), ElementsAre(R"(SetLabel("x"))"));
}

TEST_P(ApplyToWorkerTest, MismatchingIdentifyingKeyFailsWithCode2BeforeAnySetter) {
    // The class IDs differ in one field, stop early or run on, so comparing only a common prefix
    // would not do. 65545 is 65536 + 9 and would pass as 9 if it were cut to 16 bits before the
    // comparison. The role mismatches because these fakes have none set, so their GetRole fails.
    for (const json& mismatch :
         {json{{"ClassID", {1, 1, 8}}}, json{{"ClassID", {1, 1}}}, json{{"ClassID", {1, 1, 9, 1}}},
          json{{"ClassID", {1, 1, 65545}}}, json{{"ObjectNumber", 501}},
          json{{"ObjectNumber", -500}}, json{{"Role", "Ch1.Gain"}}}) {
        // The loop variable is const, so the label goes into a copy. It is a valid change, which
        // makes the empty log at the end show that the check comes before the setters.
        json body = mismatch;
        body["Label"] = "changed";
        EXPECT_EQ(CodeOf(*object, body), JSONSerializerException::kWrongKind) << body.dump();
    }
    // A body that names another object is refused whole: nothing it carries is applied.
    EXPECT_THAT(calls(), IsEmpty());
}

// A wrong type here is a malformed body, not a different object, so the library's type error comes
// out instead of a code. One bad element inside the "ClassID" array is enough.
TEST_P(ApplyToWorkerTest, IdentifyingKeysOfTheWrongTypeRaiseTheJSONLibrarysTypeError) {
    for (const json& body : {json{{"ClassID", "1.1.9"}}, json{{"ClassID", {1, "1", 9}}},
                             json{{"ObjectNumber", "500"}}}) {
        json withLabel = body;
        withLabel["Label"] = "changed";
        EXPECT_THROW(Apply(*object, withLabel), json::type_error) << body.dump();
    }
    EXPECT_THAT(calls(), IsEmpty());
}

TEST_P(ApplyToWorkerTest, BodyThatIsNoObjectIsRejectedBeforeAnythingChanges) {
    // The array holds a key and a value but is still no object, and json() is null. Both must fail
    // like the plain string, not count as an empty body.
    for (const json& body : {json::array({"Label", "x"}), json("Label"), json()}) {
        EXPECT_THROW(Apply(*object, body), json::type_error) << body.dump();
    }
    EXPECT_THAT(calls(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(AllWorkerKinds, ApplyToWorkerTest, testing::ValuesIn(WorkerTargets()),
                         [](const testing::TestParamInfo<Target>& info) {
                             // Names each instance after its kind, so a failure in the Gain run
                             // ends in /Gain instead of an index.
                             return info.param.name;
                         });

// Covers the role of objects that have one and of one whose getter fails, which the shared targets
// cannot show because their role is empty.
TEST(ApplyRoleTest, RoleIsComparedAsTheObjectGivesIt) {
    FakeGain withRole({1, 1, 1, 5}, 7);
    withRole.role = "Ch1.Gain";
    FakeGain withoutRole({1, 1, 1, 5}, 8);

    // The role it has lets the rest of the body through.
    Apply(withRole, json{{"Role", "Ch1.Gain"}, {"Label", "x"}});
    EXPECT_EQ(withRole.calls, Calls{R"(SetLabel("x"))"});
    EXPECT_EQ(CodeOf(withRole, json{{"Role", "Ch2.Gain"}}), JSONSerializerException::kWrongKind);
    // A role of another type simply counts as different and gives the same code, whereas a wrongly
    // typed "ClassID" or "ObjectNumber" raises a type error.
    EXPECT_EQ(CodeOf(withRole, json{{"Role", 1}}), JSONSerializerException::kWrongKind);
    // When the object cannot give its role, a body that names one is refused, not let through
    // unchecked.
    EXPECT_EQ(CodeOf(withoutRole, json{{"Role", "Ch1.Gain"}}), JSONSerializerException::kWrongKind);
}

// A writable kind, a body for it and the setter calls it makes, in order.
struct SettingCase {
    // Separate from the target's name, since several rows use the same kind and test names must
    // differ.
    std::string name;
    Target target;
    json body;
    // An empty list means that the body is accepted without an error but no setter is called.
    Calls expected;
};

void PrintTo(const SettingCase& row, std::ostream* out) {
    *out << row.name;
}

class ApplySettingTest : public testing::TestWithParam<SettingCase> {};

// The order is fixed by the deserializer, not by the body. The JSON object sorts its keys as
// Enabled, Label, Setting, yet the first row expects the setting first, then Enabled, then Label.
TEST_P(ApplySettingTest, CallsTheSettersInOrder) {
    // Held for the whole test because calls returns a reference into this object.
    const std::shared_ptr<Common::IJSONObject> object = GetParam().target.make();
    Apply(*object, GetParam().body);
    EXPECT_EQ(GetParam().target.calls(*object), GetParam().expected);
}

// The numeric rows sit on limits and conversions. -2147483648, 65535 and 18446744073709551615 are
// the last values that int32, uint16 and uint64 can hold. 12.0 is accepted for an integer because
// it has no fraction, and 3 becomes 3.0 for a float. Rows with an empty list name keys that exist
// on the object but are not written from JSON. The power manager takes its state even beside a
// foreign object number and class ID, and ignores a label.
INSTANTIATE_TEST_SUITE_P(
    WritableKinds, ApplySettingTest,
    testing::Values(SettingCase{"Int32Actuator",
                                MakeTarget<FakeInt32Actuator>("Int32Actuator"),
                                {{"Setting", -7}, {"Label", "x"}, {"Enabled", true}},
                                {"SetSetting(-7)", "SetEnabled(true)", R"(SetLabel("x"))"}},
                    SettingCase{"Int32ActuatorLimits",
                                MakeTarget<FakeInt32Actuator>("Int32Actuator"),
                                {{"Setting", -2147483648LL}},
                                {"SetSetting(-2147483648)"}},
                    SettingCase{"Int32ActuatorWholeFloat",
                                MakeTarget<FakeInt32Actuator>("Int32Actuator"),
                                {{"Setting", 12.0}},
                                {"SetSetting(12)"}},
                    SettingCase{"Float32Actuator",
                                MakeTarget<FakeFloat32Actuator>("Float32Actuator"),
                                {{"Setting", 0.1}},
                                {"SetSetting(0.10000000149011612)"}},
                    SettingCase{"Float32ActuatorInteger",
                                MakeTarget<FakeFloat32Actuator>("Float32Actuator"),
                                {{"Setting", 3}},
                                {"SetSetting(3.0)"}},
                    SettingCase{"Uint64Actuator",
                                MakeTarget<FakeUint64Actuator>("Uint64Actuator"),
                                {{"Setting", 18446744073709551615ULL}},
                                {"SetSetting(18446744073709551615)"}},
                    SettingCase{"BooleanActuator",
                                MakeTarget<FakeBooleanActuator>("BooleanActuator"),
                                {{"Setting", true}, {"Label", "On"}},
                                {"SetSetting(true)", R"(SetLabel("On"))"}},
                    SettingCase{"Gain",
                                MakeTarget<FakeGain>("Gain"),
                                {{"Gain", -3.5}, {"Enabled", true}},
                                {"SetGain(-3.5)", "SetEnabled(true)"}},
                    SettingCase{"FrequencyActuator",
                                MakeTarget<FakeFrequencyActuator>("FrequencyActuator"),
                                {{"Frequency", 1000}},
                                {"SetFrequency(1000.0)"}},
                    SettingCase{"Switch",
                                MakeTarget<FakeSwitch>("Switch"),
                                {{"Position", 65535}, {"Label", "Mode"}},
                                {"SetPosition(65535)", R"(SetLabel("Mode"))"}},
                    SettingCase{"StringActuatorSettingIsNotWritable",
                                MakeTarget<FakeStringActuator>("StringActuator"),
                                {{"Setting", "Main"}},
                                {}},
                    SettingCase{"PowerManager",
                                MakeTarget<FakePowerManager>("PowerManager", {1, 3, 5}),
                                {{"State", 2}, {"Label", "ignored"}},
                                {"SetState(2)"}},
                    SettingCase{"PowerManagerChecksNoIdentifyingKeys",
                                MakeTarget<FakePowerManager>("PowerManager", {1, 3, 5}),
                                {{"State", 1}, {"ObjectNumber", 999}, {"ClassID", {9}}},
                                {"SetState(1)"}},
                    SettingCase{
                        "DeviceManagerNameIsNotWritable",
                        MakeTarget<FakeDeviceManagerObject>("DeviceManager", {1, 3, 1}),
                        {{"DeviceName", "Stage left"}, {"Label", "x"}, {"ObjectNumber", 500}},
                        {}}),
    [](const testing::TestParamInfo<SettingCase>& info) { return info.param.name; });

// A typed value the setter's type cannot hold is refused before any setter is called, with the
// JSON library's errors: a value of another JSON type raises its type error, a number out of the
// type's range (or a fraction for an integer) its out-of-range error.
struct RefusedCase {
    std::string name;
    Target target;
    json body;
    // True expects json::type_error and false json::out_of_range; the two are sibling classes, so
    // neither expectation accepts the other.
    bool typeError;
};

void PrintTo(const RefusedCase& row, std::ostream* out) {
    *out << row.name;
}

class RefusedValueTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedValueTest, RaisesTheJSONLibrarysErrorAndChangesNothing) {
    const std::shared_ptr<Common::IJSONObject> object = GetParam().target.make();
    json body = GetParam().body;
    // A label that workers would accept, so the empty log shows that the typed value is converted
    // before any setter runs. It also means that the "StateMissing" body is not empty when it is
    // applied.
    body["Label"] = "not applied";
    if (GetParam().typeError) {
        EXPECT_THROW(Apply(*object, body), json::type_error);
    } else {
        EXPECT_THROW(Apply(*object, body), json::out_of_range);
    }
    EXPECT_THAT(GetParam().target.calls(*object), IsEmpty());
}

// The out-of-range numbers lie just past a limit where possible: 2147483648 for int32, 65536 for
// uint16, 256 for uint8, and 1.8446744073709552e19, which is 2 to the power of 64, for uint64.
// 1e39 exceeds the largest float, about 3.4e38. A boolean is no number here, although the
// library's plain conversion would turn true into 1. A missing "State" counts as out of range
// because the library reports an absent key with that error, so this key is required.
INSTANTIATE_TEST_SUITE_P(
    TypedKeys, RefusedValueTest,
    testing::Values(
        RefusedCase{
            "Int32SettingText", MakeTarget<FakeInt32Actuator>("I"), {{"Setting", "loud"}}, true},
        RefusedCase{
            "Int32SettingBool", MakeTarget<FakeInt32Actuator>("I"), {{"Setting", true}}, true},
        RefusedCase{
            "Int32SettingNull", MakeTarget<FakeInt32Actuator>("I"), {{"Setting", nullptr}}, true},
        RefusedCase{"Int32SettingTooLarge",
                    MakeTarget<FakeInt32Actuator>("I"),
                    {{"Setting", 2147483648LL}},
                    false},
        RefusedCase{
            "Int32SettingFraction", MakeTarget<FakeInt32Actuator>("I"), {{"Setting", 1.5}}, false},
        RefusedCase{
            "Uint64SettingNegative", MakeTarget<FakeUint64Actuator>("U"), {{"Setting", -1}}, false},
        RefusedCase{"Uint64SettingTooLargeFloat",
                    MakeTarget<FakeUint64Actuator>("U"),
                    {{"Setting", 1.8446744073709552e19}},
                    false},
        RefusedCase{"Float32SettingTooLarge",
                    MakeTarget<FakeFloat32Actuator>("F"),
                    {{"Setting", 1e39}},
                    false},
        RefusedCase{
            "Float32SettingText", MakeTarget<FakeFloat32Actuator>("F"), {{"Setting", "0.5"}}, true},
        RefusedCase{
            "BooleanSettingNumber", MakeTarget<FakeBooleanActuator>("B"), {{"Setting", 1}}, true},
        RefusedCase{"GainText", MakeTarget<FakeGain>("G"), {{"Gain", "-3"}}, true},
        RefusedCase{"FrequencyArray",
                    MakeTarget<FakeFrequencyActuator>("F"),
                    {{"Frequency", {1000}}},
                    true},
        RefusedCase{"PositionTooLarge", MakeTarget<FakeSwitch>("S"), {{"Position", 65536}}, false},
        RefusedCase{"PositionNegative", MakeTarget<FakeSwitch>("S"), {{"Position", -1}}, false},
        RefusedCase{
            "StateText", MakeTarget<FakePowerManager>("P", {1, 3, 5}), {{"State", "on"}}, true},
        RefusedCase{
            "StateTooLarge", MakeTarget<FakePowerManager>("P", {1, 3, 5}), {{"State", 256}}, false},
        RefusedCase{"StateMissing", MakeTarget<FakePowerManager>("P", {1, 3, 5}), json::object(),
                    false}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// Objects that refuse what is applied to them, as a device refuses a value out of its range or a
// switch position that is not enabled.
class RefusingGain : public FakeGain {
  public:
    using FakeGain::FakeGain;
    OcaStatus SetGain(float value) override {
        // Logs the attempt through the base and drops its OK status, so the test can see that the
        // setter was reached before the refusal.
        FakeGain::SetGain(value);
        return 7;
    }
};

class RefusingSwitch : public FakeSwitch {
  public:
    using FakeSwitch::FakeSwitch;
    OcaStatus SetPosition(std::uint16_t value) override {
        // Same pattern as RefusingGain: the base logs the call, then an error status replaces its
        // result.
        FakeSwitch::SetPosition(value);
        return 9;
    }
};

// The refusal is known only once the setter has answered, so unlike in RefusedValueTest the log
// holds the refused call.
TEST(ApplyRefusedByTheObjectTest, AnErrorStatusOfASetterFailsWithCode3) {
    RefusingGain gain({1, 1, 1, 5}, 500);
    EXPECT_EQ(CodeOf(gain, json{{"Gain", -61.0}}), JSONSerializerException::kRefused);
    EXPECT_EQ(gain.calls, Calls{"SetGain(-61.0)"});
    RefusingSwitch position({1, 1, 1, 4}, 501);
    EXPECT_EQ(CodeOf(position, json{{"Position", 1}}), JSONSerializerException::kRefused);
    // A body without the refused key succeeds.
    Apply(gain, json{{"Label", "x"}});
    // The log adds up over both bodies: the first entry is the earlier refused call. The extra
    // parentheses keep the macro from splitting its argument at the comma inside the braces.
    EXPECT_EQ(gain.calls, (Calls{"SetGain(-61.0)", R"(SetLabel("x"))"}));
}

// This manager does not look at the body at all: foreign identifying keys pass, and so do an
// array, a string and null, which a worker rejects with a type error.
TEST(ApplyToFirmwareManagerTest, AnyBodyChangesNothingAndRaisesNothing) {
    FakeFirmwareManager manager({1, 3, 3}, 3);
    manager.versions = std::vector<OcaVersion>{OcaVersion(1, 0, 0, 0, "Main")};
    for (const json& body :
         {json{{"ClassID", {9, 9}}, {"ObjectNumber", 1}, {"Role", "x"}, {"Label", "x"}},
          json{{"Versions", nullptr}}, json::array({1, 2}), json("text"), json()}) {
        // Adds the body to the message if a check fails or an exception escapes, since the loop
        // runs them all in one test.
        SCOPED_TRACE(body.dump());
        Apply(manager, body);
    }
    EXPECT_THAT(manager.calls, IsEmpty());
    // The "Versions" key with null must not have cleared the list.
    EXPECT_EQ(manager.versions->size(), 1u);
}

// Unlike the power manager, this one compares the identifying keys although it has nothing to set
// from JSON.
TEST(ApplyToDeviceManagerTest, ChecksTheIdentifyingKeys) {
    FakeDeviceManagerObject manager({1, 3, 1}, 1);
    EXPECT_EQ(CodeOf(manager, json{{"ObjectNumber", 2}}), JSONSerializerException::kWrongKind);
    // With its own number and class the body is taken, and names nothing to set.
    Apply(manager, json{{"ObjectNumber", 1}, {"ClassID", {1, 3, 1}}});
    EXPECT_THAT(manager.calls, IsEmpty());
}

// Both keys must be present and well typed before either field changes, so a failed body cannot
// leave a mix of old and new.
TEST(ApplyToEventIDTest, TakesBothFieldsFromTheRequiredKeys) {
    OcaEventID id(1, 1);
    Apply(id, json{{"DefLevel", 3}, {"EventIndex", 2}});
    EXPECT_EQ(id, OcaEventID(3, 2));

    // An absent required key gives the library's out-of-range error, a present one of the wrong
    // type its type error.
    EXPECT_THROW(Apply(id, json{{"DefLevel", 4}}), json::out_of_range);
    EXPECT_THROW(Apply(id, json{{"DefLevel", 4}, {"EventIndex", "1"}}), json::type_error);
    // Still (3, 2) although both failed bodies carried a valid "DefLevel" of 4: the new level was
    // not stored before "EventIndex" was read.
    EXPECT_EQ(id, OcaEventID(3, 2));
}

// Records other than the event ID, devices, instances and events cannot be changed.
TEST(ApplyToReadOnlyKindsTest, FailsWithCode0) {
    const boost::uuids::uuid uuid{};
    OcaManagerDescriptor descriptor(4, "Subscriptions", {1, 3, 4}, 2);
    OcaClassIdentification classIdentification({1, 1}, 2);
    OcaObjectIdentification objectIdentification(5, classIdentification);
    OcaPort port(1, OcaPortID(1, 1), "In");
    OcaPortID portID(1, 1);
    OcaVersion version(1, 2, 3, 0, "Main");
    FakeDevice device(uuid);
    FakeDeviceInstance instance;
    Common::DeviceManagerDeviceUpdateEvent event(uuid);

    // The descriptor really has a field called Name, so the refusal concerns the kind of object
    // and not an unknown key.
    const json body{{"Name", "x"}};
    // The objects have unrelated types, so the vector's element type is spelled out to convert
    // each address to the common interface.
    for (Common::IJSONObject* object :
         std::vector<Common::IJSONObject*>{&descriptor, &classIdentification, &objectIdentification,
                                           &port, &portID, &version, &device, &instance, &event}) {
        EXPECT_EQ(CodeOf(*object, body), JSONSerializerException::kNotSupported);
    }
    EXPECT_EQ(descriptor.Name, "Subscriptions");
}

// A class with nothing beyond the interface matches none of the supported kinds. The error is
// matched as a std::runtime_error by its whole text, not by a code.
TEST(JSONDeserializerTest, ObjectOfNoKnownKindFails) {
    class UnknownKind : public Common::IJSONObject {
    } unknown;
    // ThrowsMessage calls what it is given, so Apply is wrapped in a lambda instead of being run
    // beforehand.
    EXPECT_THAT([&] { Apply(unknown, json::object()); },
                testing::ThrowsMessage<std::runtime_error>(
                    testing::StrEq("Serialization of object type not supported.")));
}

// The deserialiser refers to its value, so it refuses temporaries at compile time.
static_assert(std::is_constructible_v<JSONDeserializer, const json&>);
// A temporary would otherwise bind to const json& and be gone by the time the deserializer reads
// it. This assertion and the next ask the same question, since a plain json type is also tested as
// an rvalue.
static_assert(!std::is_constructible_v<JSONDeserializer, json&&>);
static_assert(!std::is_constructible_v<JSONDeserializer, json>);

// CreateDeserializer must give an independent object bound to its own argument, without
// redirecting the one it was called on.
TEST(JSONDeserializerTest, CreatedDeserializerAppliesItsOwnValue) {
    // Both values are named variables that outlive the deserializers, which only refer to them.
    const json outer{{"Label", "outer"}};
    const json inner{{"Label", "inner"}};
    JSONDeserializer deserializer(outer);
    FakeGain gain({1, 1, 1, 5}, 7);

    const std::shared_ptr<Common::IJSONDeserializer> created =
        deserializer.CreateDeserializer(inner);
    // The created one goes first and the original second, so the log would show inner twice if
    // creating it had changed the original.
    gain.Deserialize(*created);
    gain.Deserialize(deserializer);

    EXPECT_THAT(gain.calls, ElementsAre(R"(SetLabel("inner"))", R"(SetLabel("outer"))"));
}

}  // namespace
}  // namespace SerializationTests
