/*
 * Translates decoded OCP.1 commands into calls on the device's C++ object model and encodes what
 * comes back. callMethod() picks a function by the definition level in the method ID, that
 * function picks the object's method by index, and run() wraps the call with parameter checks,
 * error mapping and the output buffer. An empty optional travels back up as "no such method" and
 * becomes BadMethod only in callMethod(), while methods that are defined but not offered answer
 * NotImplemented. encodePropertyValue() is a separate entry that encodes a single dynamically
 * typed property value in wire form. No state is kept between calls.
 */
#include "Ocp1Device/ObjectCalls.hpp"

#include <charconv>
#include <functional>
#include <stdexcept>
#include <string>

#include "IOcaActuators.hpp"
#include "IOcaAgents.hpp"
#include "IOcaBlock.hpp"
#include "IOcaManagers.hpp"
#include "IOcaSensors.hpp"
#include "Ocp1/Values.hpp"
#include "Ocp1/Wire.hpp"

namespace Ocp1Device {

namespace {

using OCAModel::OcaStatus;
using OCAModel::OcaStatusOK;
using Ocp1::Reader;
using Ocp1::Status;
using Ocp1::Writer;

// The AES70 version these devices report (AES70-2018).
constexpr std::uint16_t kOcaVersion = 3;

// Codes up to PermissionDenied have the same number on both sides and are cast; higher ones have
// no counterpart on the wire and become DeviceError. Bodies that return a Status cast to
// OcaStatus, such as ParameterOutOfRange, rely on this to get the same code back out.
Status wireStatus(OcaStatus status) {
    return status <= static_cast<OcaStatus>(Status::PermissionDenied) ? static_cast<Status>(status)
                                                                      : Status::DeviceError;
}

// A method's body: reads its in-parameters from `in`, calls the object and writes the
// out-parameters to `out`, counting them in `outCount`.
using Body = std::function<OcaStatus(Reader& in, Writer& out, std::uint8_t& outCount)>;

// Runs `body` for a method with `inCount` in-parameters. Parameters that are missing, left
// over or no values of their types make the call a BadFormat before the object is touched,
// because every body reads all of its parameters before it calls the object.
CallResult run(const Ocp1::Command& command, std::uint8_t inCount, const Body& body) {
    // With no in-parameters expected, the body never looks at its Reader, so stray bytes have to
    // be caught here: a count of 0 with two bytes of data is a BadFormat. With one or more
    // expected, only the count is checked here, and the body finds leftovers through finish().
    if (command.parameterCount != inCount || (inCount == 0 && !command.parameters.empty())) {
        return {Status::BadFormat, 0, {}};
    }
    Reader in(command.parameters);
    Writer out;
    std::uint8_t outCount = 0;
    OcaStatus status = OcaStatusOK;
    try {
        // The object is called inside this try as well, so a std::invalid_argument thrown by the
        // object also ends as ProcessingFailed. Exceptions of unrelated types leave run() and
        // reach the caller of callMethod().
        status = body(in, out, outCount);
    } catch (const Ocp1::DecodeError&) {
        return {Status::BadFormat, 0, {}};
    } catch (const std::invalid_argument&) {
        // A value the wire cannot carry (a text too long to count).
        return {Status::ProcessingFailed, 0, {}};
    }
    // On failure the output and its count are dropped. That is why many bodies write their
    // out-parameters without looking at the status first: half-filled values never reach the
    // controller as long as the status is returned.
    if (status != OcaStatusOK) return {wireStatus(status), 0, {}};
    return {Status::OK, outCount, out.take()};
}

// Throws BadFormat when in-parameters are left over; bodies call it before touching the object.
void finish(const Reader& in) {
    // Called after the last read. For a method taking one 16-bit number, three bytes of parameters
    // leave one remaining, and the throw becomes BadFormat in run() with the object unchanged.
    if (in.remaining() != 0) {
        throw Ocp1::DecodeError(Ocp1::DecodeErrorKind::SizeMismatch, "parameters left over");
    }
}

CallResult notImplemented() {
    return {Status::NotImplemented, 0, {}};
}

// A standard method the object's class defines (index up to `count`) but does not offer, or
// no method of the class at all.
std::optional<CallResult> unsupported(std::uint16_t index, std::uint16_t count) {
    // With a count of 6, indexes 1 to 6 give NotImplemented, while 0 and 7 give nullopt and end as
    // BadMethod. Callers reach this after their own cases have returned, so the count has to be
    // the number of methods the class defines, not the number handled here.
    if (index >= 1 && index <= count) return notImplemented();
    return std::nullopt;
}

Ocp1::ClassIdentification wireClass(const OCAModel::OcaClassIdentification& id) {
    return {id.ClassID, id.ClassVersion};
}

void writeObjectIdentification(Writer& w, const OCAModel::OcaObjectIdentification& id) {
    w.objectNumber(id.ONo);
    w.classIdentification(wireClass(id.ClassIdentification));
}

void writeVersion(Writer& w, const OCAModel::OcaVersion& version) {
    w.u32(version.Major);
    w.u32(version.Minor);
    w.u32(version.Build);
    // The component is a number on the wire; ours are kept as its decimal text.
    std::uint16_t component = 0;
    // from_chars leaves the number untouched when it finds no digits or the value does not fit 16
    // bits, so an empty text, "abc" and "70000" are all sent as 0. It stops at the first character
    // that is no digit: "12b" is sent as 12.
    std::from_chars(version.Component.data(), version.Component.data() + version.Component.size(),
                    component);
    w.u16(component);
}

// Getter with value, minimum and maximum.
template <class T, class Object, class Getter>
CallResult getRanged(const Ocp1::Command& command, Object& object, Getter getter) {
    // T is named by the caller and has to match the getter's reference parameters exactly, since a
    // member function pointer allows no conversion there. It also decides how the three values are
    // encoded, so a wrong T is mostly a compile error and not a wrong answer.
    return run(command, 0, [&](Reader&, Writer& out, std::uint8_t& n) {
        T value{}, min{}, max{};
        const OcaStatus status = (object.*getter)(value, min, max);
        Ocp1::writeValue(out, value);
        Ocp1::writeValue(out, min);
        Ocp1::writeValue(out, max);
        // The count is of out-parameters, not bytes: value, minimum and maximum are three separate
        // ones, in this order.
        n = 3;
        return status;
    });
}

template <class T, class Object, class Getter>
CallResult getSingle(const Ocp1::Command& command, Object& object, Getter getter) {
    return run(command, 0, [&](Reader&, Writer& out, std::uint8_t& n) {
        T value{};
        const OcaStatus status = (object.*getter)(value);
        Ocp1::writeValue(out, value);
        n = 1;
        return status;
    });
}

template <class T, class Object, class Setter>
CallResult set(const Ocp1::Command& command, Object& object, Setter setter) {
    return run(command, 1, [&](Reader& in, Writer&, std::uint8_t&) {
        // The value is read and the leftovers are checked before the setter runs. Swapping these
        // steps would let a malformed command change the object and still be answered with
        // BadFormat.
        const T value = Ocp1::readValue<T>(in);
        finish(in);
        return (object.*setter)(value);
    });
}

CallResult getText(const Ocp1::Command& command,
                   const std::function<OcaStatus(std::string&)>& get) {
    return run(command, 0, [&](Reader&, Writer& out, std::uint8_t& n) {
        std::string text;
        const OcaStatus status = get(text);
        // Writing a text can throw when it is too long, so it is written only on OK. Otherwise a
        // failing getter that left such a text behind would be answered with ProcessingFailed
        // instead of its own status.
        if (status == OcaStatusOK) out.string(text);
        n = 1;
        return status;
    });
}

CallResult setText(const Ocp1::Command& command,
                   const std::function<OcaStatus(const std::string&)>& set) {
    return run(command, 1, [&](Reader& in, Writer&, std::uint8_t&) {
        // Copies the text out of the command first; a text cut short or followed by extra bytes
        // ends the call before the label or setting is touched.
        const std::string text = in.string();
        finish(in);
        return set(text);
    });
}

// --- class by class; nullopt: the class defines no such method -------------------------------

std::optional<CallResult> rootCall(OCAModel::IOcaRoot& o, const Ocp1::Command& c) {
    // Level 1 belongs to the root class, so callMethod() comes here without a cast, whatever the
    // object is. Index 6 has no case and falls through to NotImplemented; 7 and above are no
    // methods of this class.
    switch (c.method.index) {
        case 1:
            return run(c, 0, [&](Reader&, Writer& out, std::uint8_t& n) {
                out.classIdentification({o.GetClassID(), o.GetClassVersion()});
                n = 1;
                return OcaStatusOK;
            });
        case 2:
            return getSingle<bool>(c, o, &OCAModel::IOcaRoot::GetLockable);
        case 3:
            return run(c, 0, [&](Reader&, Writer&, std::uint8_t&) { return o.Lock(); });
        case 4:
            return run(c, 0, [&](Reader&, Writer&, std::uint8_t&) { return o.Unlock(); });
        case 5:
            return getText(c, [&](std::string& role) { return o.GetRole(role); });
    }
    return unsupported(c.method.index, 6);
}

std::optional<CallResult> workerCall(OCAModel::IOcaWorker& o, const Ocp1::Command& c) {
    switch (c.method.index) {
        case 1:
            return getSingle<bool>(c, o, &OCAModel::IOcaWorker::GetEnabled);
        case 2:
            return set<bool>(c, o, &OCAModel::IOcaWorker::SetEnabled);
        case 5:
            return run(c, 0, [&](Reader&, Writer& out, std::uint8_t& n) {
                std::vector<OCAModel::OcaPort> ports;
                const OcaStatus status = o.GetPorts(ports);
                // The order of the writes is the layout of a port on the wire: owner, mode, index,
                // name. The list as a whole is one out-parameter, so the count stays 1 for no
                // ports as for ten.
                out.list(ports, [](Writer& w, const OCAModel::OcaPort& port) {
                    w.objectNumber(port.Owner);
                    w.u8(port.ID.Mode);
                    w.u16(port.ID.Index);
                    w.string(port.Name);
                });
                n = 1;
                return status;
            });
        case 8:
            return getText(c, [&](std::string& label) { return o.GetLabel(label); });
        case 9:
            return setText(c, [&](const std::string& label) { return o.SetLabel(label); });
        case 10:
            return getSingle<std::uint32_t>(c, o, &OCAModel::IOcaWorker::GetOwner);
        case 11:
            return getSingle<float>(c, o, &OCAModel::IOcaWorker::GetLatency);
    }
    // Indexes 3, 4, 6, 7, 12 and 13 have no case above and are answered with NotImplemented.
    return unsupported(c.method.index, 13);
}

std::optional<CallResult> agentCall(OCAModel::IOcaAgent& o, const Ocp1::Command& c) {
    switch (c.method.index) {
        case 1:
            return getText(c, [&](std::string& label) { return o.GetLabel(label); });
        case 2:
            return setText(c, [&](const std::string& label) { return o.SetLabel(label); });
        case 3:
            return getSingle<std::uint32_t>(c, o, &OCAModel::IOcaAgent::GetOwner);
    }
    // Indexes 1 to 3 have all returned above, so this yields nullopt for whatever is left.
    return unsupported(c.method.index, 3);
}

// Members of `block` and of the blocks in it, depth first, each with its container. Bounded by
// `depth` against a tree that contains itself.
OcaStatus collectMembers(OCAModel::IOcaDevice& device, OCAModel::IOcaBlock& block, Writer& items,
                         std::uint16_t& count, int depth) {
    // The starting block is depth 0, so 32 levels of nesting below it are accepted. A tree that
    // contains itself fails the whole call with ProcessingFailed rather than giving a shortened
    // list, because each level passes the status straight up.
    if (depth > 32) return static_cast<OcaStatus>(Status::ProcessingFailed);
    std::vector<OCAModel::OcaObjectIdentification> members;
    if (const OcaStatus status = block.GetMembers(members); status != OcaStatusOK) return status;
    for (const auto& member : members) {
        // The list is counted in 16 bits. Testing before the increment keeps the count from
        // wrapping to 0: 65535 entries fit, and the next one ends the call with BufferOverflow.
        if (count == 0xFFFF) return static_cast<OcaStatus>(Status::BufferOverflow);
        writeObjectIdentification(items, member);
        // The container is the block being walked, not the one the call was made on, so a
        // controller can rebuild the tree from the flat list.
        items.objectNumber(block.GetObjectNumber());
        ++count;
        std::shared_ptr<OCAModel::IOcaRoot> object;
        try {
            // The lock gives shared ownership, which keeps a nested block alive while the
            // recursion below walks through it.
            object = device.GetObject(member).lock();
        } catch (const OCAModel::IOcaDevice::ObjectNotFoundException&) {
        }
        // A member that is unknown to the device or already gone leaves the pointer null, and
        // dynamic_cast of null is null. Such a member therefore stays in the list but is not
        // descended into, just like a member that is no block.
        if (auto* nested = dynamic_cast<OCAModel::IOcaBlock*>(object.get())) {
            if (const OcaStatus status = collectMembers(device, *nested, items, count, depth + 1);
                status != OcaStatusOK) {
                return status;
            }
        }
    }
    return OcaStatusOK;
}

std::optional<CallResult> blockCall(OCAModel::IOcaDevice& device, OCAModel::IOcaBlock& o,
                                    const Ocp1::Command& c) {
    switch (c.method.index) {
        case 1:
            return run(c, 0, [&](Reader&, Writer& out, std::uint8_t& n) {
                out.u32(o.GetType());
                n = 1;
                return OcaStatusOK;
            });
        case 5:
            return run(c, 0, [&](Reader&, Writer& out, std::uint8_t& n) {
                std::vector<OCAModel::OcaObjectIdentification> members;
                const OcaStatus status = o.GetMembers(members);
                out.list(members, writeObjectIdentification);
                n = 1;
                return status;
            });
        case 6:
            return run(c, 0, [&](Reader&, Writer& out, std::uint8_t& n) {
                // The count goes in front of the items but is known only after the whole tree has
                // been walked, so the items are gathered in a Writer of their own and appended
                // afterwards. Nested calls share this Writer and the count, which makes one flat
                // list out of all levels.
                Writer items;
                std::uint16_t count = 0;
                const OcaStatus status = collectMembers(device, o, items, count, 0);
                out.u16(count);
                out.raw(items.bytes());
                n = 1;
                return status;
            });
    }
    // Of the twenty block methods, 1, 5 and 6 are served; the others in that range are answered
    // with NotImplemented.
    return unsupported(c.method.index, 20);
}

std::optional<CallResult> sensorCall(OCAModel::IOcaSensor& o, const Ocp1::Command& c) {
    if (c.method.index == 1) {
        return run(c, 0, [&](Reader&, Writer& out, std::uint8_t& n) {
            OCAModel::OcaSensorReadingState state{};
            const OcaStatus status = o.GetReadingState(state);
            // The state is sent as one byte, the same width encodePropertyValue() uses when the
            // state is reported as a property.
            out.u8(static_cast<std::uint8_t>(state));
            n = 1;
            return status;
        });
    }
    return unsupported(c.method.index, 1);
}

// Classes below OcaActuator and OcaSensor, one level each: the level is the one of the class.
std::optional<CallResult> leafCall(OCAModel::IOcaRoot& object, const Ocp1::Command& c) {
    using namespace OCAModel;
    const std::uint16_t index = c.method.index;
    const std::uint16_t level = c.method.defLevel;
    // The level in the command picks the branch, not the depth of the object's own class, so an
    // object of a deeper class still answers the methods it inherits from level 4. The casts are
    // tried in order and the first match decides: an index it does not know is not offered to the
    // casts after it.
    if (level == 4) {
        if (auto* o = dynamic_cast<IOcaGain*>(&object)) {
            if (index == 1) return getRanged<float>(c, *o, &IOcaGain::GetGain);
            if (index == 2) return set<float>(c, *o, &IOcaGain::SetGain);
            return unsupported(index, 2);
        }
        if (auto* o = dynamic_cast<IOcaFrequencyActuator*>(&object)) {
            if (index == 1) return getRanged<float>(c, *o, &IOcaFrequencyActuator::GetFrequency);
            if (index == 2) return set<float>(c, *o, &IOcaFrequencyActuator::SetFrequency);
            return unsupported(index, 2);
        }
        if (auto* o = dynamic_cast<IOcaSwitch*>(&object)) {
            switch (index) {
                case 1:
                    return getRanged<std::uint16_t>(c, *o, &IOcaSwitch::GetPosition);
                case 2:
                    return set<std::uint16_t>(c, *o, &IOcaSwitch::SetPosition);
                case 3:
                    return run(c, 1, [&](Reader& in, Writer& out, std::uint8_t& n) {
                        const std::uint16_t position = in.u16();
                        finish(in);
                        std::vector<std::string> names;
                        const OcaStatus status = o->GetPositionNames(names);
                        if (status != OcaStatusOK) return status;
                        // Positions count from 0 here. With four names, 3 gives the last one and 4
                        // is answered with ParameterOutOfRange; without this test the access below
                        // would read past the end of the vector.
                        if (position >= names.size()) {
                            return static_cast<OcaStatus>(Status::ParameterOutOfRange);
                        }
                        out.string(names[position]);
                        n = 1;
                        return OcaStatusOK;
                    });
                case 5:
                    return run(c, 0, [&](Reader&, Writer& out, std::uint8_t& n) {
                        std::vector<std::string> names;
                        const OcaStatus status = o->GetPositionNames(names);
                        out.list(names, [](Writer& w, const std::string& s) { w.string(s); });
                        n = 1;
                        return status;
                    });
                case 7:
                    return run(c, 1, [&](Reader& in, Writer& out, std::uint8_t& n) {
                        std::uint16_t position = in.u16();
                        finish(in);
                        bool enabled = false;
                        // No range test is made here: the object judges the position, and its
                        // status is what the controller gets.
                        const OcaStatus status = o->GetPositionEnabled(position, enabled);
                        out.boolean(enabled);
                        n = 1;
                        return status;
                    });
                case 9:
                    return run(c, 0, [&](Reader&, Writer& out, std::uint8_t& n) {
                        std::vector<bool> enableds;
                        const OcaStatus status = o->GetPositionEnableds(enableds);
                        // Writes the list by hand in the layout used for block members, a 16-bit
                        // count followed by the items. vector<bool> packs its elements into bits,
                        // so the loop turns each into a plain bool before it is written.
                        out.u16(static_cast<std::uint16_t>(enableds.size()));
                        for (const bool e : enableds) out.boolean(e);
                        n = 1;
                        return status;
                    });
            }
            // The even indexes from 4 to 10 have no case above and are answered with
            // NotImplemented.
            return unsupported(index, 10);
        }
        if (auto* o = dynamic_cast<IOcaLevelSensor*>(&object)) {
            if (index == 1) return getRanged<float>(c, *o, &IOcaLevelSensor::GetReading);
            return unsupported(index, 1);
        }
        if (auto* o = dynamic_cast<IOcaTemperatureSensor*>(&object)) {
            if (index == 1) return getRanged<float>(c, *o, &IOcaTemperatureSensor::GetReading);
            return unsupported(index, 1);
        }
        return std::nullopt;
    }
    // These classes sit one level deeper and differ mainly in the type of their value. The
    // template argument has to follow the class, because a controller decodes the answer by the
    // type that the class defines and the answer itself carries no type.
    if (level == 5) {
        if (auto* o = dynamic_cast<IOcaBooleanActuator*>(&object)) {
            if (index == 1) return getSingle<bool>(c, *o, &IOcaBooleanActuator::GetSetting);
            if (index == 2) return set<bool>(c, *o, &IOcaBooleanActuator::SetSetting);
            return unsupported(index, 2);
        }
        if (auto* o = dynamic_cast<IOcaInt32Actuator*>(&object)) {
            if (index == 1) return getRanged<std::int32_t>(c, *o, &IOcaInt32Actuator::GetSetting);
            if (index == 2) return set<std::int32_t>(c, *o, &IOcaInt32Actuator::SetSetting);
            return unsupported(index, 2);
        }
        if (auto* o = dynamic_cast<IOcaFloat32Actuator*>(&object)) {
            if (index == 1) return getRanged<float>(c, *o, &IOcaFloat32Actuator::GetSetting);
            if (index == 2) return set<float>(c, *o, &IOcaFloat32Actuator::SetSetting);
            return unsupported(index, 2);
        }
        if (auto* o = dynamic_cast<IOcaUint64Actuator*>(&object)) {
            if (index == 1) {
                return getRanged<std::uint64_t>(c, *o, &IOcaUint64Actuator::GetSetting);
            }
            if (index == 2) return set<std::uint64_t>(c, *o, &IOcaUint64Actuator::SetSetting);
            return unsupported(index, 2);
        }
        if (auto* o = dynamic_cast<IOcaStringActuator*>(&object)) {
            if (index == 1) {
                return getText(c, [&](std::string& s) { return o->GetSetting(s); });
            }
            if (index == 2) {
                return setText(c, [&](const std::string& s) { return o->SetSetting(s); });
            }
            // Index 3 is defined for the string actuator but not served, hence the count of 3
            // after two cases.
            return unsupported(index, 3);
        }
        if (auto* o = dynamic_cast<IOcaBooleanSensor*>(&object)) {
            if (index == 1) return getSingle<bool>(c, *o, &IOcaBooleanSensor::GetReading);
            return unsupported(index, 1);
        }
        if (auto* o = dynamic_cast<IOcaInt32Sensor*>(&object)) {
            if (index == 1) return getRanged<std::int32_t>(c, *o, &IOcaInt32Sensor::GetReading);
            return unsupported(index, 1);
        }
        if (auto* o = dynamic_cast<IOcaUint8Sensor*>(&object)) {
            if (index == 1) return getRanged<std::uint8_t>(c, *o, &IOcaUint8Sensor::GetReading);
            return unsupported(index, 1);
        }
        if (auto* o = dynamic_cast<IOcaUint16Sensor*>(&object)) {
            if (index == 1) return getRanged<std::uint16_t>(c, *o, &IOcaUint16Sensor::GetReading);
            return unsupported(index, 1);
        }
        if (auto* o = dynamic_cast<IOcaUint32Sensor*>(&object)) {
            if (index == 1) return getRanged<std::uint32_t>(c, *o, &IOcaUint32Sensor::GetReading);
            return unsupported(index, 1);
        }
        if (auto* o = dynamic_cast<IOcaUint64Sensor*>(&object)) {
            if (index == 1) return getRanged<std::uint64_t>(c, *o, &IOcaUint64Sensor::GetReading);
            return unsupported(index, 1);
        }
        if (auto* o = dynamic_cast<IOcaFloat32Sensor*>(&object)) {
            if (index == 1) return getRanged<float>(c, *o, &IOcaFloat32Sensor::GetReading);
            return unsupported(index, 1);
        }
        if (auto* o = dynamic_cast<IOcaStringSensor*>(&object)) {
            // The string sensor reads its text through GetString and has no minimum or maximum;
            // its second method gives the maximum length instead. Index 3 is answered with
            // NotImplemented.
            if (index == 1) return getText(c, [&](std::string& s) { return o->GetString(s); });
            if (index == 2) return getSingle<std::uint16_t>(c, *o, &IOcaStringSensor::GetMaxLen);
            return unsupported(index, 3);
        }
        return std::nullopt;
    }
    // The impedance sweep sensor is a proprietary class: its methods are at its own level.
    if (auto* o = dynamic_cast<IOcaVoskImpedanceSweepDataSensor*>(&object);
        o && level == object.GetClassID().size()) {
        // The length of the class ID is the class's level: an ID of six fields puts these methods
        // at level 6. Levels 4 and 5 have already returned above, so this sensor is reached only
        // when its ID has six fields or more.
        if (index == 1) {
            return run(c, 0, [&](Reader&, Writer& out, std::uint8_t& n) {
                std::vector<float> resistances, phases, frequencies;
                const OcaStatus status = o->GetReading(resistances, phases, frequencies);
                const auto floats = [](Writer& w, float f) { w.f32(f); };
                out.list(resistances, floats);
                out.list(phases, floats);
                out.list(frequencies, floats);
                // Three lists are three out-parameters here, each with its own count in front, so
                // their lengths may differ on the wire.
                n = 3;
                return status;
            });
        }
        // Any other index is BadMethod, not NotImplemented, since this class defines just the one
        // method.
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<CallResult> managerCall(OCAModel::IOcaRoot& object, const Ocp1::Command& c) {
    using namespace OCAModel;
    const std::uint16_t index = c.method.index;
    // Callers have already ruled out blocks and sensors. The three manager types are tried in
    // turn, and an object that is none of them gets nullopt, so a level 3 call on it ends as
    // BadMethod.
    if (auto* o = dynamic_cast<IOcaDeviceManager*>(&object)) {
        switch (index) {
            case 1:
                return run(c, 0, [&](Reader&, Writer& out, std::uint8_t& n) {
                    // Answered from the constant above without asking the object, because the
                    // version describes this protocol layer.
                    out.u16(kOcaVersion);
                    n = 1;
                    return OcaStatusOK;
                });
            case 3:
                return getText(c, [&](std::string& s) { return o->GetSerialNumber(s); });
            case 4:
                return getText(c, [&](std::string& s) { return o->GetDeviceName(s); });
            case 5:
                return setText(c, [&](const std::string& s) { return o->SetDeviceName(s); });
            case 6:
                return run(c, 0, [&](Reader&, Writer& out, std::uint8_t& n) {
                    OcaModelDescription description;
                    const OcaStatus status = o->GetModelDescription(description);
                    out.string(description.Manufacturer);
                    out.string(description.Name);
                    out.string(description.Version);
                    // The three strings are the fields of one structure and so count as a single
                    // out-parameter, unlike the three separate values of getRanged().
                    n = 1;
                    return status;
                });
            case 19:
                return run(c, 0, [&](Reader&, Writer& out, std::uint8_t& n) {
                    std::vector<OcaManagerDescriptor> managers;
                    const OcaStatus status = o->GetManagers(managers);
                    // Writes number, name, class ID and class version per manager; the order is
                    // the layout and must not change.
                    out.list(managers, [](Writer& w, const OcaManagerDescriptor& m) {
                        w.objectNumber(m.ObjectNumber);
                        w.string(m.Name);
                        w.classIdentification({m.ClassID, m.ClassVersion});
                    });
                    n = 1;
                    return status;
                });
        }
        return unsupported(index, 20);
    }
    if (auto* o = dynamic_cast<IOcaFirmwareManager*>(&object)) {
        if (index == 1) {
            return run(c, 0, [&](Reader&, Writer& out, std::uint8_t& n) {
                std::vector<OcaVersion> versions;
                const OcaStatus status = o->GetComponentVersions(versions);
                // Each version goes through writeVersion(), so a component whose text is no number
                // appears as 0 in the list and does not fail the call.
                out.list(versions, writeVersion);
                n = 1;
                return status;
            });
        }
        return unsupported(index, 8);
    }
    if (auto* o = dynamic_cast<IOcaPowerManager*>(&object)) {
        if (index == 1) return getSingle<std::uint8_t>(c, *o, &IOcaPowerManager::GetState);
        if (index == 2) {
            return run(c, 1, [&](Reader& in, Writer&, std::uint8_t&) {
                // The state is read as one byte and passed on without a range test; the manager's
                // own status decides whether it was acceptable.
                const std::uint8_t state = in.u8();
                finish(in);
                return o->SetState(state);
            });
        }
        return unsupported(index, 6);
    }
    return std::nullopt;
}

}  // namespace

CallResult callMethod(OCAModel::IOcaDevice& device, OCAModel::IOcaRoot& object,
                      const Ocp1::Command& command) {
    // Stays empty when nothing matches: level 0, a level 2 call on an object that is neither
    // worker nor agent, or an index its class does not define. All of these meet in the BadMethod
    // answer at the end.
    std::optional<CallResult> result;
    const std::uint16_t level = command.method.defLevel;
    if (level == 1) {
        result = rootCall(object, command);
    } else if (level == 2) {
        if (auto* worker = dynamic_cast<OCAModel::IOcaWorker*>(&object)) {
            result = workerCall(*worker, command);
        } else if (auto* agent = dynamic_cast<OCAModel::IOcaAgent*>(&object)) {
            result = agentCall(*agent, command);
        }
    } else if (level == 3) {
        if (auto* block = dynamic_cast<OCAModel::IOcaBlock*>(&object)) {
            result = blockCall(device, *block, command);
        } else if (auto* sensor = dynamic_cast<OCAModel::IOcaSensor*>(&object)) {
            result = sensorCall(*sensor, command);
        } else {
            // Whatever is neither block nor sensor goes to the managers, including objects with no
            // level 3 methods served here; managerCall() sorts those out by returning nullopt.
            result = managerCall(object, command);
        }
    }
    if (!result && level >= 4) result = leafCall(object, command);
    // An empty result means that the method does not exist. A method that ran and failed has a
    // result carrying its status, so the two cases cannot be confused.
    if (!result) return {Status::BadMethod, 0, {}};
    return *result;
}

std::optional<Ocp1::Bytes> encodePropertyValue(OCAModel::IOcaRoot& object,
                                               OCAModel::OcaPropertyID property,
                                               const OCAModel::OcaDynamicValue& value) {
    // The value carries its type only at run time, and nullopt tells the caller that it has no
    // wire form here. The pointer form of any_cast returns null on a mismatch instead of throwing,
    // which lets the types be tried one after another.
    Writer w;
    const bool stateProperty = property == OCAModel::OcaPropertyID{3, 1};
    // Reading states and power states are one-byte enumerations on the wire, whatever integer
    // carries them here.
    if (stateProperty && (dynamic_cast<OCAModel::IOcaSensor*>(&object) ||
                          dynamic_cast<OCAModel::IOcaPowerManager*>(&object))) {
        // The general list below would send a 32-bit integer as four bytes, which a controller
        // expecting a one-byte enumeration would misread. A state of 1 therefore goes out as a
        // single byte whether it is held in 32 or 8 bits.
        if (const auto* v = boost::any_cast<std::uint32_t>(&value)) {
            w.u8(static_cast<std::uint8_t>(*v));
            return w.take();
        }
        if (const auto* v = boost::any_cast<std::uint8_t>(&value)) {
            w.u8(*v);
            return w.take();
        }
        // A state held in any other type is refused here and not passed to the general list, which
        // could encode it with the wrong width.
        return std::nullopt;
    }
    try {
        // any_cast matches the exact type and converts nothing: a value stored as int is found as
        // int32_t, while a const char* or an empty value matches no branch and gives nullopt.
        // Since no two branches share a type, their order does not affect the result. A new
        // property type needs a branch of its own.
        if (const auto* v = boost::any_cast<bool>(&value)) {
            w.boolean(*v);
        } else if (const auto* v = boost::any_cast<float>(&value)) {
            w.f32(*v);
        } else if (const auto* v = boost::any_cast<double>(&value)) {
            w.f64(*v);
        } else if (const auto* v = boost::any_cast<std::string>(&value)) {
            w.string(*v);
        } else if (const auto* v = boost::any_cast<std::uint8_t>(&value)) {
            w.u8(*v);
        } else if (const auto* v = boost::any_cast<std::uint16_t>(&value)) {
            w.u16(*v);
        } else if (const auto* v = boost::any_cast<std::uint32_t>(&value)) {
            w.u32(*v);
        } else if (const auto* v = boost::any_cast<std::uint64_t>(&value)) {
            w.u64(*v);
        } else if (const auto* v = boost::any_cast<std::int8_t>(&value)) {
            w.i8(*v);
        } else if (const auto* v = boost::any_cast<std::int16_t>(&value)) {
            w.i16(*v);
        } else if (const auto* v = boost::any_cast<std::int32_t>(&value)) {
            w.i32(*v);
        } else if (const auto* v = boost::any_cast<std::int64_t>(&value)) {
            w.i64(*v);
        } else if (const auto* v = boost::any_cast<std::vector<std::string>>(&value)) {
            w.list(*v, [](Writer& out, const std::string& s) { out.string(s); });
        } else {
            return std::nullopt;
        }
    } catch (const std::invalid_argument&) {
        // A text too long for the wire makes the Writer throw. Whatever was written before it,
        // such as the first strings of a list, is discarded with the Writer, so the caller never
        // gets a partial value.
        return std::nullopt;
    }
    return w.take();
}

}  // namespace Ocp1Device
