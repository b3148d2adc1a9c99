// Serialisation benchmarks.
//
// The tree is that of an 8-channel amplifier as the generic API shows it: device-level managers,
// blocks and sensors, and per channel a block with gains, mutes, delay, four EQ bands, a limiter,
// high- and low-pass filters, routing, level, temperature and electrical sensors, fault flags, an
// impedance sweep and presets. Every getter succeeds, and every worker has two ports, so each
// object is written in full.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "FakeOcaObjects.hpp"
#include "JSONDeserializer.hpp"
#include "JSONSerializer.hpp"
#include "device/DeviceInstanceEvent.hpp"
#include "device/ZeltoIDGenerator.hpp"

namespace {

using namespace SerializationFakes;

// Builds the whole tree in its constructor. The device level has to come first: the first object
// that Add numbers gets 100 and becomes the root block, and AddChannel names 100 as the owner of
// each channel block. The device level gives 4 managers and 16 objects numbered 100 to 115, and
// each channel gives 61, so eight channels make 20 + 8 * 61 = 508 objects.
class AmplifierTree {
  public:
    static constexpr int kChannels = 8;

    AmplifierTree() {
        AddDeviceLevel();
        for (int channel = 1; channel <= kChannels; ++channel) AddChannel(channel);
    }

    const std::vector<std::shared_ptr<IOcaRoot>>& Objects() const { return objects_; }

  private:
    // A manager keeps the number the caller gives, so it uses none of the numbers from next_, and
    // it is entered in no block's member list.
    template <typename Fake>
    Fake& AddManager(OcaClassID classID, OcaONo number, const std::string& role) {
        auto object = std::make_shared<Fake>(std::move(classID), number);
        object->lockable = false;
        object->role = role;
        objects_.push_back(object);
        return *object;
    }

    // Numbers the object, fills the common fields and enters it in a block, then hands it back for
    // its own value to be set. The owner and the member list are set independently, so the caller
    // has to pass the number of the block in which the object will be listed.
    template <typename Fake>
    Fake& Add(OcaClassID classID, const std::string& role, OcaONo owner) {
        const OcaONo number = next_++;
        auto object = std::make_shared<Fake>(std::move(classID), number);
        object->lockable = true;
        object->role = role;
        object->enabled = true;
        // A role without a dot gives npos, and npos + 1 wraps to 0, so the whole role becomes the
        // label: "Ch1" stays "Ch1", while "Ch1.EQ.Band2.Gain" gives "Gain".
        object->label = role.substr(role.rfind('.') + 1);
        object->owner = owner;
        object->latency = 0.000125f;
        object->ports = std::vector<OcaPort>{OcaPort(number, OcaPortID(1, 1), "In"),
                                             OcaPort(number, OcaPortID(2, 1), "Out")};
        // The first block is the device's root block and holds the channel blocks; every other
        // object belongs to the block added last.
        const OcaObjectIdentification identification(
            number, OcaClassIdentification(object->GetClassID(), 2));
        if (auto* block = dynamic_cast<FakeBlock*>(object.get())) {
            // At the root block blockMembers_ is still empty, so the root is not entered as its
            // own member. Later blocks go to front(), the root's list, even when back() already
            // belongs to another channel.
            if (!blockMembers_.empty()) blockMembers_.front()->push_back(identification);
            blockMembers_.push_back(&block->members.emplace());
        } else if (!blockMembers_.empty()) {
            blockMembers_.back()->push_back(identification);
        }
        objects_.push_back(object);
        return *object;
    }

    // T has to be named at the call, since it cannot be deduced from a braced reading. The three
    // numbers are the reading and its lower and upper bound, as in 42.5 between -20 and 120 for
    // the first device temperature.
    template <typename Fake, typename T>
    void AddTypedSensor(OcaClassID classID, const std::string& role, OcaONo owner,
                        Limited<T> reading) {
        auto& sensor = Add<Fake>(std::move(classID), role, owner);
        sensor.readingState = OcaSensorReadingState::Valid;
        sensor.reading = reading;
    }

    void AddFlag(const std::string& role, OcaONo owner) {
        auto& flag = Add<FakeBooleanSensor>({1, 1, 2, 1}, role, owner);
        flag.readingState = OcaSensorReadingState::Valid;
        flag.reading = false;
    }

    // Adds the managers, then the root block, then the objects that belong to it. No other Add
    // call may precede the root's: it would take number 100, and an object added before any block
    // is entered in no member list.
    void AddDeviceLevel() {
        auto& deviceManager = AddManager<FakeDeviceManagerObject>({1, 3, 1}, 1, "DeviceManager");
        deviceManager.serialNumber = "SN-0001-4711";
        deviceManager.modelDescription = OcaModelDescription{"Maker", "Amp8", "3.2.1"};
        // These descriptors repeat by hand the class IDs, numbers and roles of the four managers
        // added in this method, so a change to either needs the same change in the other.
        deviceManager.managers = std::vector<OcaManagerDescriptor>{
            OcaManagerDescriptor(1, "DeviceManager", {1, 3, 1}, 2),
            OcaManagerDescriptor(3, "FirmwareManager", {1, 3, 3}, 2),
            OcaManagerDescriptor(4, "SubscriptionManager", {1, 3, 4}, 2),
            OcaManagerDescriptor(5, "PowerManager", {1, 3, 5}, 2)};
        auto& firmware = AddManager<FakeFirmwareManager>({1, 3, 3}, 3, "FirmwareManager");
        firmware.versions = std::vector<OcaVersion>{
            OcaVersion(3, 2, 1, 0, "Main"),         OcaVersion(1, 4, 0, 0, "DSP"),
            OcaVersion(2, 0, 7, 0, "Network"),      OcaVersion(1, 1, 3, 0, "Bootloader"),
            OcaVersion(0, 9, 12, 0, "PowerSupply"), OcaVersion(0, 0, 0, 0, "")};
        AddManager<FakeSubscriptionManager>({1, 3, 4}, 4, "SubscriptionManager");
        AddManager<FakePowerManager>({1, 3, 5}, 5, "PowerManager").state = 2;

        auto& root = Add<FakeBlock>({1, 1, 3}, "Dev", 0);
        root.type = 1;
        const OcaONo device = root.GetObjectNumber();
        for (int i = 1; i <= 4; ++i) {
            AddTypedSensor<FakeTemperatureSensor, float>(
                {1, 1, 2, 3}, "Dev.Temperature.Sensor" + std::to_string(i), device,
                {41.5f + static_cast<float>(i), -20.0f, 120.0f});
        }
        for (const char* flag : {"Mains", "Fan", "Overtemp", "Standby", "Protect", "Network"}) {
            AddFlag(std::string("Dev.Status.") + flag, device);
        }
        auto& status = Add<FakeStringSensor>({1, 1, 2, 4}, "Dev.Status.StatusReason", device);
        status.readingState = OcaSensorReadingState::Valid;
        status.text = "Normal operation";
        status.maxLen = 64;
        AddTypedSensor<FakeFloat32Sensor, float>({1, 1, 2, 5}, "Dev.Mains.Voltage", device,
                                                 {230.4f, 0.0f, 300.0f});
        AddTypedSensor<FakeUint64Sensor, std::uint64_t>({1, 1, 2, 8}, "Dev.Operating.Hours", device,
                                                        {12345, 0, 1u << 31});
        auto& mode = Add<FakeSwitch>({1, 1, 1, 6}, "Dev.Power.Mode", device);
        // Position, names and enableds describe the same choices and have to stay in step: bounds
        // 0 to 2 go with three entries in each list, and position 1 is "Standby".
        mode.position = Limited<std::uint16_t>{1, 0, 2};
        mode.names = std::vector<std::string>{"Off", "Standby", "On"};
        mode.enableds = std::vector<bool>{true, true, true};
        Add<FakeStringActuator>({1, 1, 1, 2, 13}, "Dev.Name", device).setting = "Stage left";
    }

    // Adds one channel block and its 60 members. The block is added first, because Add enters each
    // following object in the block added last. Channel 1 has its block at 116 and ends at 176, so
    // the block of channel 2 is 177.
    void AddChannel(int channel) {
        const std::string ch = "Ch" + std::to_string(channel);
        // The literal 100 is the root block's number; it has to change with the starting value of
        // next_ or with anything numbered ahead of the root.
        auto& block = Add<FakeBlock>({1, 1, 3}, ch, 100);
        block.type = 2;
        const OcaONo owner = block.GetObjectNumber();

        Add<FakeGain>({1, 1, 1, 5}, ch + ".Input.Gain", owner).gain =
            Limited<float>{-3.5f, -80.0f, 12.0f};
        Add<FakeBooleanActuator>({1, 1, 1, 2, 1}, ch + ".Mute", owner).setting = false;
        Add<FakeBooleanActuator>({1, 1, 1, 2, 1}, ch + ".Polarity", owner).setting = false;
        Add<FakeFloat32Actuator>({1, 1, 1, 2, 11}, ch + ".Delay", owner).setting =
            Limited<float>{0.0015f, 0.0f, 2.0f};
        for (int band = 1; band <= 4; ++band) {
            const std::string eq = ch + ".EQ.Band" + std::to_string(band);
            // The square spreads the bands: 125, 500, 1125 and 2000 for bands 1 to 4, each within
            // the bounds 20 to 20000.
            Add<FakeFrequencyActuator>({1, 1, 1, 9}, eq + ".Frequency", owner).frequency =
                Limited<float>{125.0f * static_cast<float>(band * band), 20.0f, 20000.0f};
            Add<FakeGain>({1, 1, 1, 5}, eq + ".Gain", owner).gain =
                Limited<float>{0.5f * static_cast<float>(band), -15.0f, 15.0f};
            Add<FakeFloat32Actuator>({1, 1, 1, 2, 11}, eq + ".Q", owner).setting =
                Limited<float>{0.7f, 0.1f, 10.0f};
            auto& type = Add<FakeSwitch>({1, 1, 1, 6}, eq + ".Type", owner);
            type.position = Limited<std::uint16_t>{0, 0, 3};
            type.names = std::vector<std::string>{"Bell", "LowShelf", "HighShelf", "Notch"};
            type.enableds = std::vector<bool>{true, true, true, false};
            Add<FakeBooleanActuator>({1, 1, 1, 2, 1}, eq + ".Bypass", owner).setting = true;
        }
        for (const char* filter : {"HighPass", "LowPass"}) {
            const std::string name = ch + "." + filter;
            // The first letter tells the two filters apart: "HighPass" gets 40 and "LowPass"
            // 18000. A further name not starting with H would also get 18000.
            Add<FakeFrequencyActuator>({1, 1, 1, 9}, name + ".Frequency", owner).frequency =
                Limited<float>{filter[0] == 'H' ? 40.0f : 18000.0f, 10.0f, 20000.0f};
            auto& slope = Add<FakeSwitch>({1, 1, 1, 6}, name + ".Slope", owner);
            slope.position = Limited<std::uint16_t>{2, 0, 3};
            slope.names = std::vector<std::string>{"6dB", "12dB", "24dB", "48dB"};
            slope.enableds = std::vector<bool>{true, true, true, true};
            Add<FakeBooleanActuator>({1, 1, 1, 2, 1}, name + ".Bypass", owner).setting = false;
        }
        const std::string limiter = ch + ".Limiter";
        Add<FakeFloat32Actuator>({1, 1, 1, 2, 11}, limiter + ".Threshold", owner).setting =
            Limited<float>{-6.0f, -40.0f, 0.0f};
        Add<FakeFloat32Actuator>({1, 1, 1, 2, 11}, limiter + ".Attack", owner).setting =
            Limited<float>{0.005f, 0.0001f, 0.1f};
        Add<FakeFloat32Actuator>({1, 1, 1, 2, 11}, limiter + ".Release", owner).setting =
            Limited<float>{0.2f, 0.01f, 2.0f};
        auto& limiterMode = Add<FakeSwitch>({1, 1, 1, 6}, limiter + ".Mode", owner);
        limiterMode.position = Limited<std::uint16_t>{1, 0, 1};
        limiterMode.names = std::vector<std::string>{"Peak", "RMS"};
        limiterMode.enableds = std::vector<bool>{true, true};
        Add<FakeBooleanActuator>({1, 1, 1, 2, 1}, limiter + ".Enable", owner).setting = true;
        auto& routing = Add<FakeSwitch>({1, 1, 1, 6}, ch + ".Routing", owner);
        routing.position = Limited<std::uint16_t>{0, 0, 3};
        routing.names = std::vector<std::string>{"A", "B", "A+B", "Network"};
        routing.enableds = std::vector<bool>{true, true, true, true};
        Add<FakeGain>({1, 1, 1, 5}, ch + ".Output.Gain", owner).gain =
            Limited<float>{0.0f, -80.0f, 6.0f};

        for (const char* level : {"Input", "Output", "GainReduction", "Limiter"}) {
            AddTypedSensor<FakeLevelSensor, float>({1, 1, 2, 2}, ch + ".Level." + level, owner,
                                                   {-18.25f, -120.0f, 24.0f});
        }
        AddTypedSensor<FakeTemperatureSensor, float>({1, 1, 2, 3}, ch + ".Temperature", owner,
                                                     {55.0f, -20.0f, 150.0f});
        AddTypedSensor<FakeUint8Sensor, std::uint8_t>({1, 1, 2, 6}, ch + ".Load", owner,
                                                      {37, 0, 100});
        AddTypedSensor<FakeUint8Sensor, std::uint8_t>({1, 1, 2, 6}, ch + ".Fan", owner, {2, 0, 5});
        AddTypedSensor<FakeUint16Sensor, std::uint16_t>({1, 1, 2, 9}, ch + ".ClipCount", owner,
                                                        {12, 0, 65535});
        AddTypedSensor<FakeUint32Sensor, std::uint32_t>({1, 1, 2, 10}, ch + ".ProtectCount", owner,
                                                        {3, 0, 4000000000u});
        // The upper bound ~0ull is 18446744073709551615, which a double could not hold exactly, so
        // the value has to stay an unsigned 64-bit integer on its way into the JSON.
        AddTypedSensor<FakeUint64Sensor, std::uint64_t>({1, 1, 2, 8}, ch + ".Samples", owner,
                                                        {987654321012ull, 0, ~0ull});
        AddTypedSensor<FakeInt32Sensor, std::int32_t>({1, 1, 2, 7}, ch + ".Offset", owner,
                                                      {-12, -1000, 1000});
        for (const char* quantity : {"Voltage", "Current", "Impedance"}) {
            AddTypedSensor<FakeFloat32Sensor, float>({1, 1, 2, 5}, ch + ".Output." + quantity,
                                                     owner, {12.75f, 0.0f, 400.0f});
        }
        for (const char* flag : {"Clip", "Protect", "Signal", "Fault"}) {
            AddFlag(ch + ".Status." + flag, owner);
        }
        auto& state = Add<FakeStringSensor>({1, 1, 2, 4}, ch + ".Status.Text", owner);
        state.readingState = OcaSensorReadingState::Valid;
        state.text = "OK";
        state.maxLen = 32;
        auto& sweep = Add<FakeImpedanceSweepSensor>({1, 1, 2, 1, 1}, ch + ".ImpedanceSweep", owner);
        sweep.readingState = OcaSensorReadingState::Valid;
        Sweep data;
        // Each pass adds one entry to each of the three lists, so they keep equal length and one
        // index means the same point in all of them. The frequency rises by 20 * 31 = 620 per
        // step, from 620 at point 0 to 19840 at point 31; resistance runs from 7.9 to 8.21 and
        // phase from -0.3 to 0.32.
        for (int point = 0; point < 32; ++point) {
            data.frequencies.push_back(20.0f * static_cast<float>(point + 1) * 31.0f);
            data.resistances.push_back(7.9f + 0.01f * static_cast<float>(point));
            data.phases.push_back(-0.3f + 0.02f * static_cast<float>(point));
        }
        sweep.sweep = std::move(data);
        Add<FakeInt32Actuator>({1, 1, 1, 2, 4}, ch + ".Preset", owner).setting =
            Limited<std::int32_t>{3, 0, 99};
        Add<FakeUint64Actuator>({1, 1, 1, 2, 10}, ch + ".Assignment", owner).setting =
            Limited<std::uint64_t>{0xFF, 0, ~0ull};
        Add<FakeStringActuator>({1, 1, 1, 2, 13}, ch + ".Name", owner).setting = ch;
    }

    std::vector<std::shared_ptr<IOcaRoot>> objects_;
    // Non-owning, one pointer per block to the member list inside it: front() is the root's,
    // back() that of the block added last. The blocks are kept alive by objects_.
    std::vector<std::vector<OcaObjectIdentification>*> blockMembers_;
    OcaONo next_ = 100;
};

// Built on the first call and then shared by the benchmarks that serialise the tree. Callers have
// to fetch it before their timing loop, or the first iteration would include the construction.
const AmplifierTree& Tree() {
    static const AmplifierTree tree;
    return tree;
}

// Every object of the tree, each into one element of an array, as the generic API answers a
// request for a whole device instance.
void BM_SerializeAmplifierTree(benchmark::State& state) {
    const auto& objects = Tree().Objects();
    for (auto _ : state) {
        // One serializer serves all objects of a pass, so each result has to be taken with GetJSON
        // before the next Serialize. Its construction, and the release of the array at the end of
        // the body, fall within the measured time.
        Serialization::JSONSerializer serializer;
        nlohmann::json tree = nlohmann::json::array();
        for (const auto& object : objects) {
            object->Serialize(serializer);
            tree.push_back(serializer.GetJSON());
        }
        benchmark::DoNotOptimize(tree);
    }
    // The reported time is for a whole tree, while the item rate counts objects: 10 iterations
    // come to 5080 items.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(objects.size()));
    state.counters["objects"] = static_cast<double>(objects.size());
}
BENCHMARK(BM_SerializeAmplifierTree)->Unit(benchmark::kMillisecond);

// The same, including the compact text that goes out as the HTTP body.
void BM_SerializeAmplifierTreeToText(benchmark::State& state) {
    const auto& objects = Tree().Objects();
    std::size_t bytes = 0;
    for (auto _ : state) {
        Serialization::JSONSerializer serializer;
        nlohmann::json tree = nlohmann::json::array();
        for (const auto& object : objects) {
            object->Serialize(serializer);
            tree.push_back(serializer.GetJSON());
        }
        const std::string text = tree.dump();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(objects.size()));
    // bytes holds the length from the last pass only; multiplying it by the iterations is right as
    // long as each pass writes a text of the same length.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    state.counters["objects"] = static_cast<double>(objects.size());
    state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SerializeAmplifierTreeToText)->Unit(benchmark::kMillisecond);

// One object early in the visitor list (a gain) and one at its very end (an event handler,
// written as a root after every other kind test has failed).
void BM_SerializeGain(benchmark::State& state) {
    FakeGain gain({1, 1, 1, 5}, 7);
    gain.role = "Ch1.Input.Gain";
    gain.gain = Limited<float>{-3.5f, -80.0f, 12.0f};
    // Created once outside the loop, so its construction is not measured, unlike in the tree
    // benchmarks. The loop also stops short of GetJSON and of any text.
    Serialization::JSONSerializer serializer;
    for (auto _ : state) {
        gain.Serialize(serializer);
        benchmark::DoNotOptimize(serializer);
    }
}
BENCHMARK(BM_SerializeGain);

void BM_SerializeLastKindInTheList(benchmark::State& state) {
    FakeEventHandler handler({1, 2, 8}, 0);
    handler.role = "Proxy";
    Serialization::JSONSerializer serializer;
    for (auto _ : state) {
        handler.Serialize(serializer);
        benchmark::DoNotOptimize(serializer);
    }
}
BENCHMARK(BM_SerializeLastKindInTheList);

// A property-changed event to its text, as an event stream writes it.
void BM_SerializePropertyChangedEvent(benchmark::State& state) {
    // Event data, event and identifiers are built once, so the loop measures only serialising and
    // writing the text. This function keeps its own reference to data until the loop has ended.
    auto data = std::make_shared<OcaPropertyChangedEventData>(
        1234, OcaPropertyChangedEventID(), OcaPropertyID{4, 1}, -6.5f, 1, OcaDynamicValue());
    Common::DeviceInstanceEvent event(Common::uuidFromText("5d1c0a4e-8f2b-4c3d-9e7a-0b1c2d3e4f50"),
                                      Common::uuidFromText("a0b1c2d3-e4f5-4617-8899-aabbccddeeff"),
                                      data);
    Serialization::JSONSerializer serializer;
    for (auto _ : state) {
        event.Serialize(serializer);
        const std::string text = serializer.GetJSON().dump();
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_SerializePropertyChangedEvent);

// Applying a gain body with its identifying keys, as a PUT of the object does.
void BM_ApplyGainBody(benchmark::State& state) {
    FakeGain gain({1, 1, 1, 5}, 7);
    gain.role = "Ch1.Input.Gain";
    // Parsed once, so reading the text is not measured. ClassID, ObjectNumber and Role repeat what
    // the gain above was given and have to be changed along with it.
    const nlohmann::json body = nlohmann::json::parse(
        R"({"ClassID":[1,1,1,5],"ObjectNumber":7,"Role":"Ch1.Input.Gain","Gain":-4.5,)"
        R"("Label":"Input"})");
    for (auto _ : state) {
        Serialization::JSONDeserializer deserializer(body);
        gain.Deserialize(deserializer);
        // Empties what a pass may have left in calls, so that it does not grow with the number of
        // iterations. The clearing is measured too.
        gain.calls.clear();
    }
}
BENCHMARK(BM_ApplyGainBody);

}  // namespace

// Stays outside the unnamed namespace because the macro defines main.
BENCHMARK_MAIN();
