/*
 * Checks how single hardware objects are translated to and from JSON members, using fake objects
 * in place of amplifiers. Each test binds a member name to a fake, sets the fake's value or
 * answer, and then reads through read or writes through fromJSON. The fakes record the calls they
 * receive, which shows what a write really sent. Failures are compared as one text through
 * failureOf.
 */
#include <gtest/gtest.h>

#include "FakeOcaObjects.hpp"
#include "objects/BremOcaProperty.hpp"

namespace {

using namespace SerializationFakes;
using namespace BRAL;
using nlohmann::json;

// The texts of the exception `call` raises, as "message(name)"; empty when it raises none.
template <class Call>
std::string failureOf(Call&& call) {
    try {
        call();
    } catch (const BremOcaPropertyException& e) {
        return e.message() + "(" + e.name() + ")";
    }
    return "";
}

// Starts from a null value, which becomes an object when the property adds its member. The result
// therefore holds that one member and nothing else.
json read(IBremOcaProperty& property) {
    json out;
    return property.toJSON(out);
}

// Three hardware states map onto two JSON values: state 1 reads as 1, and states 2 and 3 read as
// 0.
TEST(Bindings, PowerStateIsOnOrStandby) {
    auto power = std::make_shared<FakePowerManager>(OcaClassID{1, 3, 5}, 5);
    PowerStateProperty binding("power_status", power);
    for (const auto& [state, reads] :
         std::vector<std::pair<std::uint8_t, int>>{{1, 1}, {2, 0}, {3, 0}}) {
        power->state = state;
        EXPECT_EQ(read(binding), json({{"power_status", reads}}));
    }
    binding.fromJSON(json{{"power_status", 0}});
    // A 7 writes state 1 just as a 1 would be expected to, while 0 writes state 2, so the number
    // is taken as on or off.
    binding.fromJSON(json{{"power_status", 7}});
    EXPECT_EQ(power->calls, (std::vector<std::string>{"SetState(2)", "SetState(1)"}));
    // An empty state makes the fake's read fail, which must surface as an exception and not as a
    // value of 0.
    power->state.reset();
    EXPECT_EQ(failureOf([&] { read(binding); }), "Can not get power state.(power_status)");
}

// A switch whose write answers a chosen status.
class AnsweringSwitch : public FakeSwitch {
  public:
    using FakeSwitch::FakeSwitch;
    OcaStatus SetPosition(std::uint16_t value) override {
        FakeSwitch::SetPosition(value);
        return answer;
    }
    OcaStatus answer = OcaStatusOK;
};

// Some devices may lack a switch function, so "not implemented" is swallowed while another error
// status, here 7, raises the exception.
TEST(Bindings, ASwitchWriteThatIsNotImplementedCountsAsDone) {
    auto sw = std::make_shared<AnsweringSwitch>(OcaClassID{1, 1, 1, 4}, 20);
    SwitchProperty binding("profile", sw);
    sw->answer = OcaStatusNotImplemented;
    EXPECT_EQ(failureOf([&] { binding.fromJSON(json{{"profile", 2}}); }), "");
    sw->answer = 7;
    EXPECT_EQ(failureOf([&] {
                  binding.fromJSON(json{{"profile", 2}});
              }),
              "Can not set switch position.(profile)");
    sw->position = Limited<std::uint16_t>{2, 0, 3};
    EXPECT_EQ(read(binding), json({{"profile", 2}}));
    // JSON numbers compare equal across signed and unsigned types, so the type needs a check of
    // its own.
    EXPECT_TRUE(read(binding)["profile"].is_number_unsigned());
}

// A row without a text stands for a sensor that can not be read, and its expected value is then
// the failure text and not a number.
struct StatusCase {
    std::optional<std::string> text;
    json expected;  // or the failure text
};

// The rows fit a search for OK, then Warning, then Fault, where the first hit decides: "Warning:
// OK" gives 0 and "Warning Fault" gives 1. Case matters, and a text with no hit, the empty one
// included, gives 3.
TEST(Bindings, StatusTextsBecomeNumbers) {
    const std::vector<StatusCase> cases{
        {"OK", 0},    {"Warning: OK", 0},   {"Warning", 1},
        {"Fault", 2}, {"Warning Fault", 1}, {"ok", 3},
        {"", 3},      {"FAULT", 3},         {std::nullopt, "Can not read sensor.(mon_amp_status)"}};
    auto sensor = std::make_shared<FakeStringSensor>(OcaClassID{1, 1, 2, 14}, 30);
    BremOcaStatusSensorProperty binding("mon_amp_status", sensor);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(unreadable)"));
        sensor->text = c.text;
        if (c.text) {
            const auto value = read(binding)["mon_amp_status"];
            EXPECT_EQ(value, c.expected);
            // Zero and 0.0 compare equal in JSON, so this makes sure that the value is written as
            // a whole number.
            EXPECT_TRUE(value.is_number_integer());
        } else {
            EXPECT_EQ(failureOf([&] { read(binding); }), c.expected.get<std::string>());
        }
    }
}

// The fakes are left without a value, so each read fails. The texts differ between property types
// and are part of what clients receive.
TEST(Bindings, ReadFailuresCarryTheirTexts) {
    // These variables keep the objects alive: a binding can be made from a weak pointer, and an
    // object that is gone would give the "does not exist" text instead.
    auto boolean = std::make_shared<FakeBooleanActuator>(OcaClassID{1, 1, 1, 1, 1}, 1);
    auto text = std::make_shared<FakeStringActuator>(OcaClassID{1, 1, 1, 1, 11}, 2);
    auto gain = std::make_shared<FakeGain>(OcaClassID{1, 1, 1, 5}, 3);
    auto floatActuator = std::make_shared<FakeFloat32Actuator>(OcaClassID{1, 1, 1, 1, 8}, 4);
    auto sw = std::make_shared<FakeSwitch>(OcaClassID{1, 1, 1, 4}, 5);
    auto sensor =
        std::make_shared<FakeTypedSensor<IOcaFloat32Sensor, float>>(OcaClassID{1, 1, 2, 1}, 6);
    auto booleanSensor = std::make_shared<FakeBooleanSensor>(OcaClassID{1, 1, 2, 2}, 7);
    auto stringSensor = std::make_shared<FakeStringSensor>(OcaClassID{1, 1, 2, 14}, 8);
    // The two last rows show that a wrong kind of object and a missing one are noticed at the
    // read, not when the binding is made, and give the same text.
    const std::vector<std::pair<std::shared_ptr<IBremOcaProperty>, std::string>> cases{
        {std::make_shared<BooleanActuatorProperty>("mute", boolean), "Can not read value.(mute)"},
        {std::make_shared<StringActuatorProperty>("name", text), "Can not get string value.(name)"},
        {std::make_shared<GainProperty>("attenuation", gain),
         "Can not read gain value.(attenuation)"},
        {std::make_shared<FloatActuatorProperty>("t1_factor", floatActuator),
         "Can not read setting.(t1_factor)"},
        {std::make_shared<SwitchProperty>("fuse_type", sw),
         "Can not get the reading from this switch.(fuse_type)"},
        {std::make_shared<FloatSensorProperty>("threshold", sensor),
         "Can not read sensor type.(threshold)"},
        {std::make_shared<BooleanSensorProperty>("bridged", booleanSensor),
         "Can not read value.(bridged)"},
        {std::make_shared<StringSensorProperty>("mod_label", stringSensor),
         "Can not read value.(mod_label)"},
        // Bound to an object of another kind.
        {std::make_shared<GainProperty>("wrong", boolean), "This property does not exist.(wrong)"},
        {std::make_shared<BooleanActuatorProperty>("gone", std::weak_ptr<IOcaRoot>()),
         "This property does not exist.(gone)"},
    };
    for (const auto& [binding, failure] : cases) {
        EXPECT_EQ(failureOf([&] { read(*binding); }), failure);
    }
}

TEST(Bindings, ValuesHaveTheirJSONTypes) {
    auto floatActuator = std::make_shared<FakeFloat32Actuator>(OcaClassID{1, 1, 1, 1, 8}, 4);
    // The first number is the value that is read. The float 0.1 widened to double is about
    // 0.10000000149, so the expectation casts the float and does not use the literal 0.1.
    floatActuator->setting = Limited<float>{0.1f, 0.0f, 1.0f};
    auto counter = std::make_shared<FakeTypedSensor<IOcaUint64Sensor, std::uint64_t>>(
        OcaClassID{1, 1, 2, 9}, 9);
    counter->reading = Limited<std::uint64_t>{UINT64_MAX, 0, UINT64_MAX};
    EXPECT_EQ(read(*std::make_shared<FloatActuatorProperty>("f", floatActuator))["f"],
              static_cast<double>(0.1f));
    // The largest 64-bit number has to keep its last digit. Passing through a double would round
    // it up to 18446744073709551616.
    EXPECT_EQ(read(*std::make_shared<Uint64SensorProperty>("c", counter)).dump(),
              "{\"c\":18446744073709551615}");
    // A fixed text has no hardware object behind it. The "false" stays a quoted string and does
    // not become a boolean.
    StaticTextProperty fixed("controls_bridge", "false");
    EXPECT_EQ(read(fixed).dump(), "{\"controls_bridge\":\"false\"}");
    json existing = {{"other", 1}};
    // Writing into an object that already has members adds to it, which lets several properties
    // fill one description.
    fixed.toJSON(existing);
    EXPECT_EQ(existing, json({{"other", 1}, {"controls_bridge", "false"}}));
    // A write is accepted without an exception but has no effect on the fixed text.
    fixed.fromJSON(json{{"controls_bridge", "true"}});
    EXPECT_EQ(read(fixed)["controls_bridge"], "false");
}

// The conversion must throw before the hardware is touched, so the list of calls stays empty. Even
// the number 1 is refused for a boolean.
TEST(Bindings, AWrongJSONTypeWritesNothing) {
    auto boolean = std::make_shared<FakeBooleanActuator>(OcaClassID{1, 1, 1, 1, 1}, 1);
    BooleanActuatorProperty binding("mute", boolean);
    EXPECT_THROW(binding.fromJSON(json{{"mute", "true"}}), json::type_error);
    EXPECT_THROW(binding.fromJSON(json{{"mute", 1}}), json::type_error);
    EXPECT_TRUE(boolean->calls.empty());
    // A proper boolean then goes through on the same binding, which shows that the earlier
    // failures left it usable.
    binding.fromJSON(json{{"mute", true}});
    EXPECT_EQ(boolean->calls, std::vector<std::string>{"SetSetting(true)"});
}

}  // namespace
