#pragma once

#include <boost/any.hpp>
#include <compare>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "IJSONObject.hpp"

namespace OCAModel {

// Result of every OCA getter and setter: 0 is success, anything else a failure, in which case the
// output arguments carry nothing usable.
using OcaStatus = std::uint32_t;

inline constexpr OcaStatus OcaStatusOK = 0;
// The status with which objects answer an operation they do not implement.
inline constexpr OcaStatus OcaStatusNotImplemented = 8;

// Object number of an OCA object within its device.
using OcaONo = std::uint32_t;
// Class ID: one number per inheritance level, 1.2.8 is {1, 2, 8}.
using OcaClassID = std::vector<std::uint16_t>;
using OcaClassVersionNumber = std::uint16_t;
// An opaque byte sequence, e.g. the context of a subscription.
using OcaBlob = std::vector<std::uint8_t>;
// A value whose type is only known at run time (bool, integers of 8 to 64 bits, float, double,
// std::string), or empty.
using OcaDynamicValue = boost::any;

enum class OcaSensorReadingState : std::uint32_t {
    Unknown = 0,
    Valid = 1,
    UnderRange = 2,
    OverRange = 3,
    Error = 4,
};

class OcaClassIdentification : public Common::IJSONObject {
  public:
    OcaClassIdentification() = default;
    OcaClassIdentification(OcaClassID classID, OcaClassVersionNumber classVersion)
        : ClassID(std::move(classID)), ClassVersion(classVersion) {}

    friend bool operator==(const OcaClassIdentification& a, const OcaClassIdentification& b) {
        return a.ClassID == b.ClassID && a.ClassVersion == b.ClassVersion;
    }

    OcaClassID ClassID;
    OcaClassVersionNumber ClassVersion = 0;
};

class OcaObjectIdentification : public Common::IJSONObject {
  public:
    OcaObjectIdentification() = default;
    OcaObjectIdentification(OcaONo oNo, OcaClassIdentification classIdentification)
        : ONo(oNo), ClassIdentification(std::move(classIdentification)) {}

    friend bool operator==(const OcaObjectIdentification& a, const OcaObjectIdentification& b) {
        return a.ONo == b.ONo && a.ClassIdentification == b.ClassIdentification;
    }

    OcaONo ONo = 0;
    OcaClassIdentification ClassIdentification;
};

// Identifies an event within the class that defines it: the class's inheritance level and the
// event's index there.
class OcaEventID : public Common::IJSONObject {
  public:
    OcaEventID() = default;
    OcaEventID(std::uint16_t defLevel, std::uint16_t eventIndex)
        : DefLevel(defLevel), EventIndex(eventIndex) {}

    friend bool operator==(const OcaEventID& a, const OcaEventID& b) {
        return a.DefLevel == b.DefLevel && a.EventIndex == b.EventIndex;
    }
    // Ordered by level, then index, so that events can key ordered containers.
    friend std::strong_ordering operator<=>(const OcaEventID& a, const OcaEventID& b) {
        return std::tie(a.DefLevel, a.EventIndex) <=> std::tie(b.DefLevel, b.EventIndex);
    }

    std::uint16_t DefLevel = 0;
    std::uint16_t EventIndex = 0;
};

// One event of one emitting object; what a subscription is made for.
struct OcaEvent {
    OcaONo EmitterONo = 0;
    OcaEventID EventID;

    friend bool operator==(const OcaEvent&, const OcaEvent&) = default;
    friend std::strong_ordering operator<=>(const OcaEvent&, const OcaEvent&) = default;
};

class OcaPortID : public Common::IJSONObject {
  public:
    OcaPortID() = default;
    OcaPortID(std::uint8_t mode, std::uint16_t index) : Mode(mode), Index(index) {}

    friend bool operator==(const OcaPortID& a, const OcaPortID& b) {
        return a.Mode == b.Mode && a.Index == b.Index;
    }

    std::uint8_t Mode = 0;
    std::uint16_t Index = 0;
};

class OcaPort : public Common::IJSONObject {
  public:
    OcaPort() = default;
    OcaPort(OcaONo owner, OcaPortID id, std::string name)
        : Owner(owner), ID(std::move(id)), Name(std::move(name)) {}

    // Object number of the worker that owns the port.
    OcaONo Owner = 0;
    OcaPortID ID;
    std::string Name;
};

class OcaManagerDescriptor : public Common::IJSONObject {
  public:
    OcaManagerDescriptor() = default;
    OcaManagerDescriptor(OcaONo objectNumber, std::string name, OcaClassID classID,
                         OcaClassVersionNumber classVersion)
        : ObjectNumber(objectNumber),
          Name(std::move(name)),
          ClassID(std::move(classID)),
          ClassVersion(classVersion) {}

    OcaONo ObjectNumber = 0;
    std::string Name;
    OcaClassID ClassID;
    OcaClassVersionNumber ClassVersion = 0;
};

// Version of one firmware component.
class OcaVersion : public Common::IJSONObject {
  public:
    OcaVersion() = default;
    OcaVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t build,
               std::uint32_t reserved, std::string component)
        : Major(major),
          Minor(minor),
          Build(build),
          Reserved(reserved),
          Component(std::move(component)) {}

    std::uint32_t Major = 0;
    std::uint32_t Minor = 0;
    std::uint32_t Build = 0;
    // Carried along with the version; nothing here interprets it.
    std::uint32_t Reserved = 0;
    std::string Component;
};

struct OcaModelDescription {
    std::string Manufacturer;
    std::string Name;
    std::string Version;
};

// What an event handler is given: which object emitted which event. Events with a payload derive
// from it, so receivers find the payload by a run-time type conversion.
class OcaEventData : public Common::IJSONObject {
  public:
    OcaEventData() = default;
    OcaEventData(OcaONo emitterONo, OcaEventID eventID)
        : EmitterONo(emitterONo), EventID(std::move(eventID)) {}

    OcaONo EmitterONo = 0;
    OcaEventID EventID;
};

// Identifies a property within the class that defines it.
struct OcaPropertyID {
    std::uint16_t DefLevel = 0;
    std::uint16_t PropertyIndex = 0;

    friend bool operator==(const OcaPropertyID&, const OcaPropertyID&) = default;
};

// Payload of the property-changed event: which property changed and its new value.
class OcaPropertyChangedEventData : public OcaEventData {
  public:
    OcaPropertyChangedEventData() = default;
    OcaPropertyChangedEventData(OcaONo emitterONo, OcaEventID eventID, OcaPropertyID propertyID,
                                OcaDynamicValue propertyValue, std::uint32_t changeType,
                                OcaDynamicValue propertyKey)
        : OcaEventData(emitterONo, std::move(eventID)),
          PropertyID(propertyID),
          PropertyValue(std::move(propertyValue)),
          ChangeType(changeType),
          PropertyKey(std::move(propertyKey)) {}

    OcaPropertyID PropertyID;
    OcaDynamicValue PropertyValue;
    // Which aspect of the property changed; carried along, not interpreted here.
    std::uint32_t ChangeType = 0;
    // Key of the changed element when the property is a collection; empty otherwise.
    OcaDynamicValue PropertyKey;
};

// Class ID of the root of all OCA classes.
inline const OcaClassID& OcaRootClassID() {
    static const OcaClassID id{1};
    return id;
}

// The property-changed event is the first event of the root class, so it is defined on the root
// class's level.
inline OcaEventID OcaPropertyChangedEventID() {
    return OcaEventID(static_cast<std::uint16_t>(OcaRootClassID().size()), 1);
}

// Class of the event handler objects that this service hands to devices.
inline OcaClassIdentification OcaEventHandlerClassIdentification() {
    return OcaClassIdentification(OcaClassID{1, 2, 8}, 1);
}

// Every device instance has its subscription manager at a fixed object number.
inline constexpr OcaONo OcaSubscriptionManagerONo = 4;

// How a device instance's subscription manager is looked up; its class version is left at the
// default.
inline OcaObjectIdentification OcaSubscriptionManagerIdentification() {
    return OcaObjectIdentification(OcaSubscriptionManagerONo,
                                   OcaClassIdentification(OcaClassID{1, 3, 4}, 0));
}

}  // namespace OCAModel
