// Applies arbitrary JSON bodies to OCA objects the way a PUT of the device interface does: the
// body is parsed (text that is not JSON is answered 400 before any object is touched), then
// applied through the object's Deserialize with a JSONDeserializer. The first input byte chooses
// the kind of object and which of its getters answer; the rest is the body.
//
// Errors the interface answers 400 are fine: JSONSerializerException, the JSON library's errors,
// std::invalid_argument and std::out_of_range. Any other exception, crash, sanitizer report or
// hang is a finding. Further checks:
//  - afterwards the object still serialises;
//  - an apply that succeeds had identifying keys ("ClassID", "ObjectNumber", "Role") that match
//    the object as it serialises (but on the firmware manager, which takes any body);
//  - a numeric value that reached a setter is the value the body holds (integers are never
//    wrapped or truncated, floats are the body's number narrowed);
//  - objects whose apply is documented as all or nothing (the event ID record: both numbers are
//    read before either changes; the firmware manager: nothing is writable) serialise as before
//    when the apply fails.
// Workers run their setters before the identifying keys are checked, so a failed apply may leave
// a worker changed; that is not checked.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeOcaObjects.hpp"
#include "JSONDeserializer.hpp"
#include "JSONSerializer.hpp"
#include "JSONSerializerException.hpp"

namespace {

using namespace SerializationFakes;
using nlohmann::json;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

// The object under test with what the checks need to know of it.
struct Subject {
    std::shared_ptr<Common::IJSONObject> object;
    // The setter calls logged so far; null for objects that log none.
    const std::vector<std::string>* calls = nullptr;
    // The key whose number goes to a setter, and that setter's name.
    const char* numberKey = nullptr;
    const char* setter = nullptr;
    bool floatSetter = false;
    bool allOrNothing = false;
    // Whether an apply checks "ClassID", "ObjectNumber" and "Role" (the firmware manager takes
    // any body and changes nothing).
    bool checksIdentity = true;
};

// Getters answer unless their bit in `flags` is set; the role bit gives the object a role.
template <typename Fake>
std::shared_ptr<Fake> worker(std::uint8_t flags, OcaClassID classID) {
    auto fake = std::make_shared<Fake>(std::move(classID), 500);
    if (!(flags & 0x10)) {
        fake->enabled = true;
        fake->label = "Out 1";
        fake->owner = 100;
        fake->latency = 0.25f;
        fake->lockable = false;
    }
    if (flags & 0x20) fake->role = "Ch1.Gain";
    return fake;
}

template <typename Fake>
Subject logged(std::shared_ptr<Fake> fake, const char* key = nullptr, const char* setter = nullptr,
               bool floatSetter = false) {
    Subject subject;
    subject.calls = &fake->calls;
    subject.object = std::move(fake);
    subject.numberKey = key;
    subject.setter = setter;
    subject.floatSetter = floatSetter;
    return subject;
}

Subject makeSubject(std::uint8_t selector) {
    const std::uint8_t flags = selector & 0xF0;
    const bool answers = !(flags & 0x10);
    switch (selector & 0x0F) {
        case 0: {
            auto fake = worker<FakeInt32Actuator>(flags, {1, 1, 1, 7});
            if (answers) fake->setting = Limited<std::int32_t>{3, -100, 100};
            return logged(fake, "Setting", "SetSetting");
        }
        case 1: {
            auto fake = worker<FakeUint64Actuator>(flags, {1, 1, 1, 9});
            if (answers) fake->setting = Limited<std::uint64_t>{3, 0, 1000};
            return logged(fake, "Setting", "SetSetting");
        }
        case 2: {
            auto fake = worker<FakeFloat32Actuator>(flags, {1, 1, 1, 8});
            if (answers) fake->setting = Limited<float>{0.5f, -1, 1};
            return logged(fake, "Setting", "SetSetting", true);
        }
        case 3: {
            auto fake = worker<FakeGain>(flags, {1, 1, 1, 5});
            if (answers) fake->gain = Limited<float>{-6, -80, 12};
            return logged(fake, "Gain", "SetGain", true);
        }
        case 4: {
            auto fake = worker<FakeFrequencyActuator>(flags, {1, 1, 1, 1, 2});
            if (answers) fake->frequency = Limited<float>{1000, 20, 20000};
            return logged(fake, "Frequency", "SetFrequency", true);
        }
        case 5: {
            auto fake = worker<FakeSwitch>(flags, {1, 1, 1, 4});
            if (answers) {
                fake->position = Limited<std::uint16_t>{1, 0, 2};
                fake->names = std::vector<std::string>{"a", "b", "c"};
                fake->enableds = std::vector<bool>{true, false, true};
            }
            return logged(fake, "Position", "SetPosition");
        }
        case 6: {
            auto fake = worker<FakeBooleanActuator>(flags, {1, 1, 1, 1});
            if (answers) fake->setting = true;
            return logged(fake);
        }
        case 7: {
            auto fake = worker<FakeStringActuator>(flags, {1, 1, 1, 11});
            if (answers) fake->setting = "text";
            return logged(fake);
        }
        case 8: {
            auto fake = worker<FakeLevelSensor>(flags, {1, 1, 2, 2, 1});
            if (answers) {
                fake->reading = Limited<float>{-20, -120, 20};
                fake->readingState = OcaSensorReadingState{};
            }
            return logged(fake);
        }
        case 9: {
            auto fake = worker<FakeStringSensor>(flags, {1, 1, 2, 11});
            if (answers) {
                fake->text = "reading";
                fake->maxLen = 32;
            }
            return logged(fake);
        }
        case 10: {
            auto fake = worker<FakeBlock>(flags, {1, 1, 3});
            if (answers) fake->members = std::vector<OcaObjectIdentification>{};
            return logged(fake);
        }
        case 11: {
            auto fake = std::make_shared<FakePowerManager>(OcaClassID{1, 3, 5}, 5);
            if (answers) fake->state = 2;
            return logged(fake, "State", "SetState");
        }
        case 12: {
            auto fake = std::make_shared<FakeDeviceManagerObject>(OcaClassID{1, 3, 1}, 1);
            if (answers) {
                fake->deviceName = "Amp";
                fake->serialNumber = "123";
            }
            return logged(fake);
        }
        case 13: {
            auto fake = std::make_shared<FakeFirmwareManager>(OcaClassID{1, 3, 3}, 3);
            if (answers) fake->versions = std::vector<OcaVersion>{};
            Subject subject = logged(fake);
            subject.allOrNothing = true;
            subject.checksIdentity = false;
            return subject;
        }
        case 14: {
            Subject subject;
            subject.object = std::make_shared<OcaEventID>(1, 2);
            subject.allOrNothing = true;
            return subject;
        }
        default: {
            auto fake = worker<FakeImpedanceSweepSensor>(flags, {1, 1, 2, 1, 1});
            if (answers) fake->sweep = Sweep{{8, 9}, {1, 2}, {100, 200}};
            return logged(fake);
        }
    }
}

json serialize(Common::IJSONObject& object) {
    Serialization::JSONSerializer serializer;
    try {
        object.Serialize(serializer);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "exception: %s\n", error.what());
        fail("the object does not serialise");
    }
    return serializer.TakeJSON();
}

// Whether the number `sent` arrived as the text `argument` of a setter call.
bool arrivedAsSent(const json& sent, const std::string& argument, bool floatSetter) {
    const json received = json::parse(argument, nullptr, false);
    if (floatSetter) {
        const double value = sent.get<double>();
        // The call log writes an infinite float as null.
        if (!std::isfinite(static_cast<float>(value))) return received.is_null();
        return received.is_number() &&
               static_cast<float>(received.get<double>()) == static_cast<float>(value);
    }
    return received.is_number() && received == sent;
}

void checkIdentity(const json& body, const json& serialised) {
    if (!body.is_object()) return;
    const auto own = [&](const char* key) {
        const auto found = serialised.find(key);
        return found == serialised.end() ? json() : *found;
    };
    if (const auto classID = body.find("ClassID"); classID != body.end()) {
        const json ownClassID = own("ClassID");
        if (!classID->is_array() || classID->size() != ownClassID.size()) {
            fail("accepted a ClassID of another length");
        }
        for (std::size_t i = 0; i < classID->size(); ++i) {
            if ((*classID)[i] != ownClassID[i]) fail("accepted a different ClassID");
        }
    }
    if (const auto number = body.find("ObjectNumber"); number != body.end()) {
        if (*number != own("ObjectNumber")) fail("accepted a different ObjectNumber");
    }
    if (const auto role = body.find("Role"); role != body.end()) {
        const json objectRole = serialised.contains("Role") ? serialised["Role"] : json("");
        if (*role != objectRole) fail("accepted a different Role");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Subject subject = makeSubject(data[0]);
    const json body = json::parse(data + 1, data + size, nullptr, false);
    if (body.is_discarded()) return 0;

    const json before = serialize(*subject.object);
    const std::size_t callsBefore = subject.calls ? subject.calls->size() : 0;
    bool applied = false;
    try {
        Serialization::JSONDeserializer deserializer(body);
        subject.object->Deserialize(deserializer);
        applied = true;
    } catch (const Serialization::JSONSerializerException&) {
    } catch (const json::exception&) {
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    } catch (const std::exception& error) {
        std::fprintf(stderr, "exception: %s\n", error.what());
        fail("an exception the interface does not answer 400");
    } catch (...) {
        fail("a non-standard exception");
    }
    const json after = serialize(*subject.object);

    if (applied && subject.checksIdentity) checkIdentity(body, after);
    if (!applied && subject.allOrNothing && after != before) fail("a failed apply changed it");

    // Every number handed to a setter is the one of the body.
    if (subject.calls && subject.numberKey) {
        const std::string prefix = std::string(subject.setter) + "(";
        for (std::size_t i = callsBefore; i < subject.calls->size(); ++i) {
            const std::string& call = (*subject.calls)[i];
            if (call.rfind(prefix, 0) != 0) continue;
            const auto sent = body.find(subject.numberKey);
            if (sent == body.end() || !sent->is_number()) fail("a setter ran without a number");
            const std::string argument =
                call.substr(prefix.size(), call.size() - prefix.size() - 1);
            if (!arrivedAsSent(*sent, argument, subject.floatSetter)) {
                std::fprintf(stderr, "sent %s, setter got %s\n", sent->dump().c_str(),
                             argument.c_str());
                fail("a setter got another number than the body's");
            }
        }
    }
    return 0;
}
