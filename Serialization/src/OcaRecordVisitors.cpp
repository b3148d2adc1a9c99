/*
 * Turns OCA value records into JSON and reads an event ID back from it. Each method casts the
 * object by reference to its record type, so an object of another kind raises std::bad_cast
 * instead of giving wrong keys. Numbers go through NumberJSON, and a record inside a record goes
 * through NestedJSON with the serialiser in use. The keys are assigned to a null JSON value, which
 * becomes an object at the first assignment.
 */
#include "OcaRecordVisitors.hpp"

#include <cstdint>

#include "JSONSerializer.hpp"
#include "JSONValueReading.hpp"
#include "JSONValueWriting.hpp"
#include "OcaTypes.hpp"

namespace Serialization {

using nlohmann::json;

json OcaClassIdentificationVisitor::Visit(JSONSerializer&, Common::IJSONObject& object) const {
    auto& record = dynamic_cast<OCAModel::OcaClassIdentification&>(object);
    json result;
    result["ClassID"] = record.ClassID;
    result["ClassVersionNumber"] = NumberJSON(record.ClassVersion);
    return result;
}

json OcaObjectIdentificationVisitor::Visit(JSONSerializer& serializer,
                                           Common::IJSONObject& object) const {
    auto& record = dynamic_cast<OCAModel::OcaObjectIdentification&>(object);
    json result;
    result["ONo"] = NumberJSON(record.ONo);
    // Passes the serialiser on, because the class identification is a record with keys of its own
    // and not a plain value.
    result["ClassIdentification"] = NestedJSON(serializer, record.ClassIdentification);
    return result;
}

json OcaManagerDescriptorVisitor::Visit(JSONSerializer&, Common::IJSONObject& object) const {
    auto& record = dynamic_cast<OCAModel::OcaManagerDescriptor&>(object);
    json result;
    result["ObjectNumber"] = NumberJSON(record.ObjectNumber);
    result["Name"] = record.Name;
    result["ClassID"] = record.ClassID;
    result["ClassVersion"] = NumberJSON(record.ClassVersion);
    return result;
}

json OcaPortIDVisitor::Visit(JSONSerializer&, Common::IJSONObject& object) const {
    auto& record = dynamic_cast<OCAModel::OcaPortID&>(object);
    json result;
    result["Mode"] = NumberJSON(record.Mode);
    result["Index"] = NumberJSON(record.Index);
    return result;
}

json OcaPortVisitor::Visit(JSONSerializer& serializer, Common::IJSONObject& object) const {
    auto& record = dynamic_cast<OCAModel::OcaPort&>(object);
    json result;
    result["Owner"] = NumberJSON(record.Owner);
    result["ID"] = NestedJSON(serializer, record.ID);
    result["Name"] = record.Name;
    return result;
}

json OcaVersionVisitor::Visit(JSONSerializer&, Common::IJSONObject& object) const {
    auto& record = dynamic_cast<OCAModel::OcaVersion&>(object);
    json result;
    // No key has been assigned yet, so the returned value is JSON null and not an empty object. A
    // record with Major 1 and Minor 2 but an empty Component therefore still gives null.
    if (record.Component.empty()) {
        return result;
    }
    result["Major"] = NumberJSON(record.Major);
    result["Minor"] = NumberJSON(record.Minor);
    result["Build"] = NumberJSON(record.Build);
    result["Component"] = record.Component;
    return result;
}

json OcaEventIDVisitor::Visit(JSONSerializer&, Common::IJSONObject& object) const {
    auto& record = dynamic_cast<OCAModel::OcaEventID&>(object);
    json result;
    result["DefLevel"] = NumberJSON(record.DefLevel);
    result["EventIndex"] = NumberJSON(record.EventIndex);
    return result;
}

void OcaEventIDVisitor::Apply(JSONDeserializer&, Common::IJSONObject& object,
                              const json& value) const {
    auto& record = dynamic_cast<OCAModel::OcaEventID&>(object);
    // Both are read before either is changed, so a failing body leaves the record as it was.
    const auto defLevel = ReadNumber<std::uint16_t>(value.at("DefLevel"));
    // at() throws when the key is missing. For {"DefLevel": 3} the first read gives 3, this one
    // throws, and the record keeps both of its old values.
    const auto eventIndex = ReadNumber<std::uint16_t>(value.at("EventIndex"));
    record.DefLevel = defLevel;
    record.EventIndex = eventIndex;
}

}  // namespace Serialization
