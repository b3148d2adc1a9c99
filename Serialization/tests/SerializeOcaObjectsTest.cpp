/*
 * Checks the exact JSON for workers, actuators, sensors, managers and agents, using fakes whose
 * getters answer from fields a test can set. Make turns a fake type, class ID, object number and
 * optional setter into the factory of a table row; one parameterised test shared by four tables
 * then builds the object, serialises it and compares the text. A field left unset stands for a
 * getter that fails, which gives null for some keys and no key at all for others. Two further
 * tests look at the reading state texts and at which getters a switch is asked.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "FakeOcaObjects.hpp"
#include "JSONSerializer.hpp"
#include "SerializationTestSupport.hpp"

namespace SerializationTests {
namespace {

using namespace SerializationFakes;

// Returns a factory and not an object, so the fake is built inside the running test and not while
// the tables are registered. The lambda copies its three arguments and stays valid after Make has
// returned. The setter gets the concrete fake, so a row can set fields that the IJSONObject
// interface does not show.
template <typename Fake>
std::function<std::shared_ptr<Common::IJSONObject>()> Make(OcaClassID classID, OcaONo number,
                                                           std::function<void(Fake&)> set = {}) {
    return [classID, number, set] {
        auto object = std::make_shared<Fake>(classID, number);
        // Rows without a setter pass an empty std::function, and calling one would throw
        // std::bad_function_call.
        if (set) set(*object);
        // Still a pointer to the concrete fake; std::function converts it to the IJSONObject
        // pointer that the row's type asks for.
        return object;
    };
}

// Several tables run through this one fixture, and their prefixes keep the test names apart.
// Within a table the row name becomes part of the test name, so it must be unique and made of
// letters, digits or underscores.
class SerializeOcaObjectTest : public testing::TestWithParam<SerializationCase> {};

// Serialises through the IJSONObject interface, so what gets written depends on the object's own
// type. The row supplies just the factory and the text.
TEST_P(SerializeOcaObjectTest, WritesTheExpectedJSON) {
    const std::shared_ptr<Common::IJSONObject> object = GetParam().make();
    EXPECT_EQ(SerializedText(*object), GetParam().expected);
}

// Too large for a signed 64-bit integer and not exact as a double, so it shows up a conversion to
// either. At namespace scope, the setters below can use it without a capture.
const std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// These rows show the part common to workers. Enabled, Label, Latency, Lockable and Owner turn
// null when their getters fail, whereas Ports and Role vanish. ClassVersion is 2 though no row
// passes it, so it comes from the object itself. The keys are in alphabetical order because
// nlohmann::json sorts them, whatever the order in which they are written.
INSTANTIATE_TEST_SUITE_P(
    Workers, SerializeOcaObjectTest,
    testing::Values(
        SerializationCase{
            "WorkerWithFailingGetters", Make<FakePlainWorker>({1, 1}, 1001),
            R"({"ClassID":[1,1],"ClassVersion":2,"Enabled":null,"Label":null,"Latency":null,)"
            R"("Lockable":null,"ObjectNumber":1001,"Owner":null})"},
        SerializationCase{
            "WorkerWithAllGetters",
            Make<FakePlainWorker>({1, 1}, 1001,
                                  [](FakePlainWorker& o) {
                                      o.role = "Ch1.Input";
                                      // An answer of false has to stay different from null, which
                                      // stands for no answer.
                                      o.lockable = false;
                                      o.enabled = true;
                                      // The port ID takes the mode first and then the index, so 1,
                                      // 2 becomes Mode 1 and Index 2. Owner in the port record is
                                      // its first argument, 1001, and has nothing to do with the
                                      // worker's own owner, 100.
                                      o.ports = std::vector<OcaPort>{
                                          OcaPort(1001, OcaPortID(1, 2), "In 1")};
                                      // Expected unescaped: dump leaves UTF-8 text as it is unless
                                      // told to write ASCII. It also throws on bytes that are not
                                      // valid UTF-8, so this source has to stay UTF-8.
                                      o.label = "Eingang Ü";
                                      o.owner = 100;
                                      // JSON numbers are held as double, and the float nearest to
                                      // 0.1 widens to 0.10000000149011612.
                                      o.latency = 0.1f;
                                  }),
            R"({"ClassID":[1,1],"ClassVersion":2,"Enabled":true,"Label":"Eingang Ü",)"
            R"("Latency":0.10000000149011612,"Lockable":false,"ObjectNumber":1001,"Owner":100,)"
            R"("Ports":[{"ID":{"Index":2,"Mode":1},"Name":"In 1","Owner":1001}],)"
            R"("Role":"Ch1.Input"})"},
        SerializationCase{
            "Block",
            Make<FakeBlock>({1, 1, 3}, 100,
                            [](FakeBlock& o) {
                                o.type = 5;
                                // Array order follows the list, so 2001 stays before 3001; sorting
                                // applies to keys alone. The next row leaves members unset and
                                // expects null, not an empty array and not a missing key.
                                o.members = std::vector<OcaObjectIdentification>{
                                    OcaObjectIdentification(
                                        2001, OcaClassIdentification({1, 1, 2, 5}, 2)),
                                    OcaObjectIdentification(
                                        3001, OcaClassIdentification({1, 1, 1, 6}, 3))};
                            }),
            R"({"ClassID":[1,1,3],"ClassVersion":2,"Enabled":null,"Label":null,"Latency":null,)"
            R"("Lockable":null,"Members":[{"ClassIdentification":{"ClassID":[1,1,2,5],)"
            R"("ClassVersionNumber":2},"ONo":2001},{"ClassIdentification":{"ClassID":[1,1,1,6],)"
            R"("ClassVersionNumber":3},"ONo":3001}],"ObjectNumber":100,"Owner":null,"Type":5})"},
        SerializationCase{
            "BlockWithoutMembers",
            Make<FakeBlock>({1, 1, 3}, 100, [](FakeBlock& o) { o.type = 0; }),
            R"({"ClassID":[1,1,3],"ClassVersion":2,"Enabled":null,"Label":null,"Latency":null,)"
            R"("Lockable":null,"Members":null,"ObjectNumber":100,"Owner":null,"Type":0})"}),
    CaseName);

// An actuator's own keys follow a different rule from the common worker keys: when the getter for
// the value fails, they are left out and not set to null. The rows whose names contain "Without"
// pin this down for the switch, gain, integer and boolean actuators. The integer and float rows
// also fix how the numbers are printed.
INSTANTIATE_TEST_SUITE_P(
    Actuators, SerializeOcaObjectTest,
    testing::Values(
        SerializationCase{
            "Switch",
            Make<FakeSwitch>({1, 1, 1, 6}, 3001,
                             [](FakeSwitch& o) {
                                 // Limited takes the value, then the minimum, then the maximum:
                                 // here position 2 between 0 and 3. A switch writes just the
                                 // value, so the limits do not appear in the text.
                                 o.position = Limited<std::uint16_t>{2, 0, 3};
                                 // Four names and four flags match the four positions from 0 to 3.
                                 o.names = std::vector<std::string>{"Off", "Low", "Mid", "High"};
                                 // The flags have to come out as JSON booleans, although
                                 // std::vector<bool> hands out proxy objects and not plain bool.
                                 o.enableds = std::vector<bool>{true, true, false, true};
                             }),
            R"({"ClassID":[1,1,1,6],"ClassVersion":2,"Enabled":null,"Label":null,)"
            R"("Latency":null,"Lockable":null,"ObjectNumber":3001,"Owner":null,"Position":2,)"
            R"("PositionEnable":[true,true,false,true],"PositionNames":["Off","Low","Mid","High"]})"},
        SerializationCase{
            "SwitchWithoutNamesAndEnableds",
            Make<FakeSwitch>({1, 1, 1, 6}, 3001,
                             [](FakeSwitch& o) {
                                 // With a position but neither names nor flags, PositionNames and
                                 // PositionEnable are missing, not null.
                                 o.position = Limited<std::uint16_t>{1, 0, 3};
                             }),
            R"({"ClassID":[1,1,1,6],"ClassVersion":2,"Enabled":null,"Label":null,)"
            R"("Latency":null,"Lockable":null,"ObjectNumber":3001,"Owner":null,"Position":1})"},
        SerializationCase{"SwitchWithoutPosition",
                          Make<FakeSwitch>({1, 1, 1, 6}, 3001,
                                           [](FakeSwitch& o) {
                                               // Both lists have values, yet neither is expected in
                                               // the text: without a position the switch writes
                                               // none of its own keys. SerializeSwitchTest below
                                               // shows that the two getters are not even called.
                                               o.names = std::vector<std::string>{"Off", "On"};
                                               o.enableds = std::vector<bool>{true, true};
                                           }),
                          R"({"ClassID":[1,1,1,6],"ClassVersion":2,"Enabled":null,"Label":null,)"
                          R"("Latency":null,"Lockable":null,"ObjectNumber":3001,"Owner":null})"},
        SerializationCase{
            "Gain",
            Make<FakeGain>({1, 1, 1, 5}, 3002,
                           [](FakeGain& o) {
                               // The three numbers become Gain -6.5, MinGain -80.0 and MaxGain
                               // 12.0. Whole floats keep their decimal point, so a reader can tell
                               // them from integers.
                               o.gain = Limited<float>{-6.5f, -80.0f, 12.0f};
                           }),
            R"({"ClassID":[1,1,1,5],"ClassVersion":2,"Enabled":null,"Gain":-6.5,"Label":null,)"
            R"("Latency":null,"Lockable":null,"MaxGain":12.0,"MinGain":-80.0,)"
            R"("ObjectNumber":3002,"Owner":null})"},
        SerializationCase{"GainWithoutGain", Make<FakeGain>({1, 1, 1, 5}, 3002),
                          R"({"ClassID":[1,1,1,5],"ClassVersion":2,"Enabled":null,"Label":null,)"
                          R"("Latency":null,"Lockable":null,"ObjectNumber":3002,"Owner":null})"},
        SerializationCase{
            "FrequencyActuator",
            Make<FakeFrequencyActuator>({1, 1, 1, 9}, 3003,
                                        [](FakeFrequencyActuator& o) {
                                            // Has the same shape as the gain, but under its own
                                            // key names: 1000, 20 and 20000 become Frequency,
                                            // MinFrequency and MaxFrequency.
                                            o.frequency = Limited<float>{1000.0f, 20.0f, 20000.0f};
                                        }),
            R"({"ClassID":[1,1,1,9],"ClassVersion":2,"Enabled":null,"Frequency":1000.0,)"
            R"("Label":null,"Latency":null,"Lockable":null,"MaxFrequency":20000.0,)"
            R"("MinFrequency":20.0,"ObjectNumber":3003,"Owner":null})"},
        SerializationCase{
            "Int32Actuator",
            Make<FakeInt32Actuator>({1, 1, 1, 2, 4}, 3004,
                                    [](FakeInt32Actuator& o) {
                                        // Integers are printed without a decimal point and keep
                                        // their sign, so the limits read -10 and 10 where a float
                                        // actuator would give -10.0 and 10.0.
                                        o.setting = Limited<std::int32_t>{-3, -10, 10};
                                    }),
            R"({"ClassID":[1,1,1,2,4],"ClassVersion":2,"Enabled":null,"Label":null,)"
            R"("Latency":null,"Lockable":null,"MaxSetting":10,"MinSetting":-10,)"
            R"("ObjectNumber":3004,"Owner":null,"Setting":-3})"},
        SerializationCase{
            "Float32Actuator",
            Make<FakeFloat32Actuator>({1, 1, 1, 2, 11}, 3005,
                                      [](FakeFloat32Actuator& o) {
                                          // 0.1f shows its float rounding once widened to double,
                                          // while 0.0 and 1.0 are exact and stay short.
                                          o.setting = Limited<float>{0.1f, 0.0f, 1.0f};
                                      }),
            R"({"ClassID":[1,1,1,2,11],"ClassVersion":2,"Enabled":null,"Label":null,)"
            R"("Latency":null,"Lockable":null,"MaxSetting":1.0,"MinSetting":0.0,)"
            R"("ObjectNumber":3005,"Owner":null,"Setting":0.10000000149011612})"},
        SerializationCase{
            "Uint64Actuator",
            Make<FakeUint64Actuator>({1, 1, 1, 2, 10}, 3006,
                                     [](FakeUint64Actuator& o) {
                                         // Value and maximum are both 2^64 - 1. Stored as a signed
                                         // number they would print as -1.
                                         o.setting = Limited<std::uint64_t>{kMax64, 0, kMax64};
                                     }),
            R"({"ClassID":[1,1,1,2,10],"ClassVersion":2,"Enabled":null,"Label":null,)"
            R"("Latency":null,"Lockable":null,"MaxSetting":18446744073709551615,)"
            R"("MinSetting":0,"ObjectNumber":3006,"Owner":null,)"
            R"("Setting":18446744073709551615})"},
        SerializationCase{"Int32ActuatorWithoutSetting",
                          Make<FakeInt32Actuator>({1, 1, 1, 2, 4}, 3004),
                          R"({"ClassID":[1,1,1,2,4],"ClassVersion":2,"Enabled":null,"Label":null,)"
                          R"("Latency":null,"Lockable":null,"ObjectNumber":3004,"Owner":null})"},
        SerializationCase{
            "BooleanActuator",
            Make<FakeBooleanActuator>({1, 1, 1, 2, 1}, 3007,
                                      [](FakeBooleanActuator& o) { o.setting = true; }),
            R"({"ClassID":[1,1,1,2,1],"ClassVersion":2,"Enabled":null,"Label":null,)"
            R"("Latency":null,"Lockable":null,"ObjectNumber":3007,"Owner":null,"Setting":true})"},
        SerializationCase{"BooleanActuatorWithoutSetting",
                          Make<FakeBooleanActuator>({1, 1, 1, 2, 1}, 3007),
                          R"({"ClassID":[1,1,1,2,1],"ClassVersion":2,"Enabled":null,"Label":null,)"
                          R"("Latency":null,"Lockable":null,"ObjectNumber":3007,"Owner":null})"},
        SerializationCase{
            "StringActuatorWrittenAsActuator",
            Make<FakeStringActuator>({1, 1, 1, 2, 13}, 3008,
                                     [](FakeStringActuator& o) {
                                         // Set on purpose although it must not appear: a string
                                         // actuator is written with the common worker keys alone.
                                         // The label set next does appear, which proves that the
                                         // setter ran.
                                         o.setting = "Main";
                                         o.label = "Preset";
                                     }),
            R"({"ClassID":[1,1,1,2,13],"ClassVersion":2,"Enabled":null,"Label":"Preset",)"
            R"("Latency":null,"Lockable":null,"ObjectNumber":3008,"Owner":null})"}),
    CaseName);

// For the numeric sensors, Reading depends on two getters. With no reading, Reading and both
// limits are left out. With a reading, the limits are written, and Reading holds the value if the
// state is Valid and null if the state is UnderRange or unknown because its getter failed. The
// level sensor departs from this and writes its value under range too. ReadingState is left out
// when its getter fails.
INSTANTIATE_TEST_SUITE_P(
    Sensors, SerializeOcaObjectTest,
    testing::Values(
        SerializationCase{
            "Float32SensorUnderRange",
            Make<FakeFloat32Sensor>({1, 1, 2, 5}, 2001,
                                    [](FakeFloat32Sensor& o) {
                                        // The fake holds 21.5, but the state is not Valid, so
                                        // Reading is null. MaxReading and MinReading do not depend
                                        // on the state.
                                        o.readingState = OcaSensorReadingState::UnderRange;
                                        o.reading = Limited<float>{21.5f, -10.0f, 120.0f};
                                    }),
            R"({"ClassID":[1,1,2,5],"ClassVersion":2,"Enabled":null,"Label":null,)"
            R"("Latency":null,"Lockable":null,"MaxReading":120.0,"MinReading":-10.0,)"
            R"("ObjectNumber":2001,"Owner":null,"Reading":null,"ReadingState":"UnderRange"})"},
        SerializationCase{
            "Uint8SensorValid",
            Make<FakeUint8Sensor>({1, 1, 2, 6}, 2002,
                                  [](FakeUint8Sensor& o) {
                                      o.readingState = OcaSensorReadingState::Valid;
                                      // std::uint8_t is a character type in C++, so this row makes
                                      // sure that 7 and 255 are written as numbers.
                                      o.reading = Limited<std::uint8_t>{7, 0, 255};
                                  }),
            R"({"ClassID":[1,1,2,6],"ClassVersion":2,"Enabled":null,"Label":null,)"
            R"("Latency":null,"Lockable":null,"MaxReading":255,"MinReading":0,)"
            R"("ObjectNumber":2002,"Owner":null,"Reading":7,"ReadingState":"Valid"})"},
        SerializationCase{
            "Int32SensorWithoutReadingState",
            Make<FakeInt32Sensor>({1, 1, 2, 7}, 2003,
                                  [](FakeInt32Sensor& o) {
                                      // No reading state is set. ReadingState is left out, and
                                      // Reading is null even though -5 is there, because nothing
                                      // says that the value is valid.
                                      o.reading = Limited<std::int32_t>{-5, -100, 100};
                                  }),
            R"({"ClassID":[1,1,2,7],"ClassVersion":2,"Enabled":null,"Label":null,)"
            R"("Latency":null,"Lockable":null,"MaxReading":100,"MinReading":-100,)"
            R"("ObjectNumber":2003,"Owner":null,"Reading":null})"},
        SerializationCase{"Uint64SensorWithoutReading",
                          Make<FakeUint64Sensor>({1, 1, 2, 8}, 2004,
                                                 [](FakeUint64Sensor& o) {
                                                     // A Valid state does not help when the reading
                                                     // itself is missing: Reading, MaxReading and
                                                     // MinReading are all left out, where the row above
                                                     // has a null Reading.
                                                     o.readingState = OcaSensorReadingState::Valid;
                                                 }),
                          R"({"ClassID":[1,1,2,8],"ClassVersion":2,"Enabled":null,"Label":null,)"
                          R"("Latency":null,"Lockable":null,"ObjectNumber":2004,"Owner":null,)"
                          R"("ReadingState":"Valid"})"},
        SerializationCase{
            "LevelSensorUnderRangeStillReads",
            Make<FakeLevelSensor>({1, 1, 2, 2}, 2005,
                                  [](FakeLevelSensor& o) {
                                      // The same state that makes the Float32 sensor's reading
                                      // null leaves this one at -20.0, so the level sensor must
                                      // not share that check.
                                      o.readingState = OcaSensorReadingState::UnderRange;
                                      o.reading = Limited<float>{-20.0f, -60.0f, 20.0f};
                                  }),
            R"({"ClassID":[1,1,2,2],"ClassVersion":2,"Enabled":null,"Label":null,)"
            R"("Latency":null,"Lockable":null,"MaxReading":20.0,"MinReading":-60.0,)"
            R"("ObjectNumber":2005,"Owner":null,"Reading":-20.0,"ReadingState":"UnderRange"})"},
        SerializationCase{"TemperatureSensorWithoutReading",
                          Make<FakeTemperatureSensor>({1, 1, 2, 3}, 2006,
                                                      [](FakeTemperatureSensor& o) {
                                                          // Gives the same result as the Uint64 sensor without
                                                          // a reading: the state alone is written.
                                                          o.readingState =
                                                              OcaSensorReadingState::Valid;
                                                      }),
                          R"({"ClassID":[1,1,2,3],"ClassVersion":2,"Enabled":null,"Label":null,)"
                          R"("Latency":null,"Lockable":null,"ObjectNumber":2006,"Owner":null,)"
                          R"("ReadingState":"Valid"})"},
        SerializationCase{"BooleanSensor",
                          Make<FakeBooleanSensor>({1, 1, 2, 1}, 2007,
                                                  [](FakeBooleanSensor& o) {
                                                      o.readingState = OcaSensorReadingState::Valid;
                                                      // A reading of false must be written as false and
                                                      // not be mistaken for a missing one. A boolean has
                                                      // no range, so there are no limit keys.
                                                      o.reading = false;
                                                  }),
                          R"({"ClassID":[1,1,2,1],"ClassVersion":2,"Enabled":null,"Label":null,)"
                          R"("Latency":null,"Lockable":null,"ObjectNumber":2007,"Owner":null,)"
                          R"("Reading":false,"ReadingState":"Valid"})"},
        SerializationCase{
            "StringSensor",
            Make<FakeStringSensor>({1, 1, 2, 4}, 2008,
                                   [](FakeStringSensor& o) {
                                       // The text goes under String and not under Reading, and no
                                       // ReadingState is expected. The next row sets neither text
                                       // nor length, and both keys are then missing.
                                       o.text = "Ready";
                                       o.maxLen = 32;
                                   }),
            R"({"ClassID":[1,1,2,4],"ClassVersion":2,"Enabled":null,"Label":null,)"
            R"("Latency":null,"Lockable":null,"MaxLen":32,"ObjectNumber":2008,"Owner":null,)"
            R"("String":"Ready"})"},
        SerializationCase{"StringSensorWithoutText", Make<FakeStringSensor>({1, 1, 2, 4}, 2008),
                          R"({"ClassID":[1,1,2,4],"ClassVersion":2,"Enabled":null,"Label":null,)"
                          R"("Latency":null,"Lockable":null,"ObjectNumber":2008,"Owner":null})"},
        SerializationCase{
            "ImpedanceSweepSensor",
            Make<FakeImpedanceSweepSensor>(
                {1, 1, 2, 1, 1}, 2009,
                [](FakeImpedanceSweepSensor& o) {
                    o.readingState = OcaSensorReadingState::Valid;
                    // Sweep takes the resistances, then the phases, then the frequencies. The JSON
                    // has them the other way round, because the keys are sorted. With neither
                    // state nor sweep, the next row expects a null Reading, where the numeric
                    // sensors leave the key out.
                    o.sweep = Sweep{{8.0f, 7.5f}, {0.1f, -0.2f}, {20.0f, 20000.0f}};
                }),
            R"({"ClassID":[1,1,2,1,1],"ClassVersion":2,"Enabled":null,"Label":null,)"
            R"("Latency":null,"Lockable":null,"ObjectNumber":2009,"Owner":null,)"
            R"("Reading":{"Frequencies":[20.0,20000.0],)"
            R"("Phases":[0.10000000149011612,-0.20000000298023224],"Resistances":[8.0,7.5]},)"
            R"("ReadingState":"Valid"})"},
        SerializationCase{
            "ImpedanceSweepSensorWithoutReading",
            Make<FakeImpedanceSweepSensor>({1, 1, 2, 1, 1}, 2009),
            R"({"ClassID":[1,1,2,1,1],"ClassVersion":2,"Enabled":null,"Label":null,)"
            R"("Latency":null,"Lockable":null,"ObjectNumber":2009,"Owner":null,"Reading":null})"},
        SerializationCase{"SensorWithoutValueOfItsOwnType",
                          Make<FakePlainSensor>({1, 1, 2}, 2010,
                                                [](FakePlainSensor& o) {
                                                    // A sensor with no value type of its own still
                                                    // writes its state, but has no Reading key, not even
                                                    // a null one.
                                                    o.readingState =
                                                        OcaSensorReadingState::OverRange;
                                                }),
                          R"({"ClassID":[1,1,2],"ClassVersion":2,"Enabled":null,"Label":null,)"
                          R"("Latency":null,"Lockable":null,"ObjectNumber":2010,"Owner":null,)"
                          R"("ReadingState":"OverRange"})"}),
    CaseName);

// Managers and agents lack the worker keys Enabled, Label, Latency and Owner, and keep ClassID,
// ClassVersion, Lockable and ObjectNumber, with Role when it is set. Failing getters differ by
// key: ModelDescription, SerialNumber and Versions turn null, while Managers and State are left
// out. The last two rows use types without keys of their own, which get just this common part.
INSTANTIATE_TEST_SUITE_P(
    ManagersAndAgents, SerializeOcaObjectTest,
    testing::Values(
        SerializationCase{
            "DeviceManager",
            Make<FakeDeviceManagerObject>(
                {1, 3, 1}, 1,
                [](FakeDeviceManagerObject& o) {
                    // Set although the text has no key for it, so the row would fail if the device
                    // name began to be written.
                    o.deviceName = "Stage left";
                    o.serialNumber = "SN-42";
                    // The three strings are the manufacturer, the name and the version, in that
                    // order.
                    o.modelDescription = OcaModelDescription{"Maker", "Amp8", "2.1"};
                    // A descriptor takes the object number, name, class ID and class version. The
                    // ClassVersion in these records is the last argument, not the version of the
                    // manager being serialised.
                    o.managers = std::vector<OcaManagerDescriptor>{
                        OcaManagerDescriptor(1, "DeviceManager", {1, 3, 1}, 2),
                        OcaManagerDescriptor(4, "SubscriptionManager", {1, 3, 4}, 2)};
                }),
            R"({"ClassID":[1,3,1],"ClassVersion":2,"Lockable":null,"Managers":[)"
            R"({"ClassID":[1,3,1],"ClassVersion":2,"Name":"DeviceManager","ObjectNumber":1},)"
            R"({"ClassID":[1,3,4],"ClassVersion":2,"Name":"SubscriptionManager",)"
            R"("ObjectNumber":4}],"ModelDescription":{"Manufacturer":"Maker","Name":"Amp8",)"
            R"("Version":"2.1"},"ObjectNumber":1,"SerialNumber":"SN-42"})"},
        SerializationCase{
            "DeviceManagerWithFailingGetters", Make<FakeDeviceManagerObject>({1, 3, 1}, 1),
            R"({"ClassID":[1,3,1],"ClassVersion":2,"Lockable":null,"ModelDescription":null,)"
            R"("ObjectNumber":1,"SerialNumber":null})"},
        SerializationCase{
            "FirmwareManagerWithEmptyComponent",
            Make<FakeFirmwareManager>({1, 3, 3}, 3,
                                      [](FakeFirmwareManager& o) {
                                          // The first three numbers are Major, Minor and Build;
                                          // the fourth, 77, is not written. The second entry
                                          // becomes null and is not dropped, so positions in the
                                          // array still match those in the list.
                                          o.versions = std::vector<OcaVersion>{
                                              OcaVersion(1, 2, 3, 77, "Main"),
                                              OcaVersion(4, 5, 6, 0, "")};
                                      }),
            R"({"ClassID":[1,3,3],"ClassVersion":2,"Lockable":null,"ObjectNumber":3,)"
            R"("Versions":[{"Build":3,"Component":"Main","Major":1,"Minor":2},null]})"},
        SerializationCase{"FirmwareManagerWithoutVersions", Make<FakeFirmwareManager>({1, 3, 3}, 3),
                          R"({"ClassID":[1,3,3],"ClassVersion":2,"Lockable":null,"ObjectNumber":3,)"
                          R"("Versions":null})"},
        SerializationCase{
            "PowerManager",
            Make<FakePowerManager>({1, 3, 5}, 5, [](FakePowerManager& o) { o.state = 2; }),
            R"({"ClassID":[1,3,5],"ClassVersion":2,"Lockable":null,"ObjectNumber":5,"State":2})"},
        SerializationCase{
            "PowerManagerWithoutState", Make<FakePowerManager>({1, 3, 5}, 5),
            R"({"ClassID":[1,3,5],"ClassVersion":2,"Lockable":null,"ObjectNumber":5})"},
        SerializationCase{
            "SubscriptionManagerWrittenAsManager",
            Make<FakeSubscriptionManager>({1, 3, 4}, 4,
                                          [](FakeSubscriptionManager& o) { o.role = "Subs"; }),
            R"({"ClassID":[1,3,4],"ClassVersion":2,"Lockable":null,"ObjectNumber":4,)"
            R"("Role":"Subs"})"},
        SerializationCase{
            "EventHandlerWrittenAsRoot",
            Make<FakeEventHandler>({1, 2, 8}, 0, [](FakeEventHandler& o) { o.lockable = true; }),
            R"({"ClassID":[1,2,8],"ClassVersion":2,"Lockable":true,"ObjectNumber":0})"}),
    CaseName);

// The reading state's text for every state, and an empty text for values outside them.
class ReadingStateNameTest : public testing::TestWithParam<std::pair<std::uint32_t, const char*>> {
};

// Casts the number to the enumeration, so a row can also hold values that have no enumerator. A
// plain sensor is enough here, since it writes its state without a reading beside it.
TEST_P(ReadingStateNameTest, IsWrittenAsItsText) {
    FakePlainSensor sensor({1, 1, 2}, 2010);
    sensor.readingState = static_cast<OcaSensorReadingState>(GetParam().first);
    Serialization::JSONSerializer serializer;
    serializer.Serialize(sensor);
    // If the key were left out, at would throw and the test would fail, so a value outside the
    // known states must still produce a ReadingState.
    EXPECT_EQ(serializer.GetJSON().at("ReadingState"), GetParam().second);
}

// The last two rows lie outside the known states: 5 is the first number after Error, and
// 0xFFFFFFFF is the largest that the 32-bit parameter can hold.
INSTANTIATE_TEST_SUITE_P(AllStates, ReadingStateNameTest,
                         testing::Values(std::pair{0u, "Unknown"}, std::pair{1u, "Valid"},
                                         std::pair{2u, "UnderRange"}, std::pair{3u, "OverRange"},
                                         std::pair{4u, "Error"}, std::pair{5u, ""},
                                         std::pair{0xFFFFFFFFu, ""}));

// Compares how often the fakes' getters are called, which the JSON text cannot show.
TEST(SerializeSwitchTest, DoesNotAskForNamesOrEnabledFlagsWithoutAPosition) {
    FakeSwitch withoutPosition({1, 1, 1, 6}, 3001);
    FakeSwitch withPosition({1, 1, 1, 6}, 3002);
    // Position 0 is a real position. It has to count as present, so the serialiser must test
    // whether there is a value and not whether the value is zero.
    withPosition.position = Limited<std::uint16_t>{0, 0, 1};

    // One serialiser can take both switches, because the call counts are kept in the fakes.
    Serialization::JSONSerializer serializer;
    serializer.Serialize(withoutPosition);
    serializer.Serialize(withPosition);

    EXPECT_EQ(withoutPosition.namesAsked, 0);
    EXPECT_EQ(withoutPosition.enabledsAsked, 0);
    // Neither names nor flags are set on this switch, so both getters fail. Each is still asked
    // exactly once: a failed names call neither stops the flags call nor is repeated.
    EXPECT_EQ(withPosition.namesAsked, 1);
    EXPECT_EQ(withPosition.enabledsAsked, 1);
}

}  // namespace
}  // namespace SerializationTests
