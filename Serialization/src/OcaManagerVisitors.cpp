/*
 * Writes the device, firmware and power managers as JSON on top of the manager keys, and defines
 * what may be applied to the latter two. Values that cannot be read are treated differently from
 * key to key: some are written as null, others are left out, and clients can see the difference.
 * Lists of records go through NestedJSONArray, which uses a new serialiser for each element.
 */
#include "OcaManagerVisitors.hpp"
#include "SetterStatus.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "IOcaManagers.hpp"
#include "JSONSerializer.hpp"
#include "JSONValueReading.hpp"
#include "JSONValueWriting.hpp"

namespace Serialization {

using nlohmann::json;
using OCAModel::OcaStatusOK;

namespace {

// The firmware and power managers repeat the class identification after the manager keys.
void WriteClassIdentification(json& result, OCAModel::IOcaRoot& root) {
    result["ClassID"] = root.GetClassID();
    result["ClassVersion"] = NumberJSON(root.GetClassVersion());
}

}  // namespace

json OcaDeviceManagerVisitor::Visit(JSONSerializer& serializer, Common::IJSONObject& object) const {
    json result = OcaManagerVisitor::Visit(serializer, object);
    auto& manager = dynamic_cast<OCAModel::IOcaDeviceManager&>(object);
    std::string serialNumber;
    result["SerialNumber"] =
        manager.GetSerialNumber(serialNumber) == OcaStatusOK ? json(serialNumber) : json();
    OCAModel::OcaModelDescription description;
    // The three texts come from one call, so the description is written whole or as null, never in
    // part.
    if (manager.GetModelDescription(description) == OcaStatusOK) {
        json model;
        model["Manufacturer"] = description.Manufacturer;
        model["Name"] = description.Name;
        model["Version"] = description.Version;
        result["ModelDescription"] = std::move(model);
    } else {
        result["ModelDescription"] = nullptr;
    }
    std::vector<OCAModel::OcaManagerDescriptor> managers;
    // Unlike the two keys above, "Managers" is left out when the list cannot be read.
    if (manager.GetManagers(managers) == OcaStatusOK) {
        result["Managers"] = NestedJSONArray(serializer, managers);
    }
    return result;
}

json OcaFirmwareManagerVisitor::Visit(JSONSerializer& serializer,
                                      Common::IJSONObject& object) const {
    json result = OcaManagerVisitor::Visit(serializer, object);
    auto& manager = dynamic_cast<OCAModel::IOcaFirmwareManager&>(object);
    WriteClassIdentification(result, manager);
    std::vector<OCAModel::OcaVersion> versions;
    result["Versions"] = manager.GetComponentVersions(versions) == OcaStatusOK
                             ? NestedJSONArray(serializer, versions)
                             : json();
    return result;
}

// Overrides the inherited Apply with an empty body, so applying JSON to a firmware manager
// succeeds without effect, whatever the JSON holds.
void OcaFirmwareManagerVisitor::Apply(JSONDeserializer&, Common::IJSONObject&, const json&) const {}

json OcaPowerManagerVisitor::Visit(JSONSerializer& serializer, Common::IJSONObject& object) const {
    json result = OcaManagerVisitor::Visit(serializer, object);
    auto& manager = dynamic_cast<OCAModel::IOcaPowerManager&>(object);
    WriteClassIdentification(result, manager);
    std::uint8_t state = 0;
    if (manager.GetState(state) == OcaStatusOK) {
        // The cast makes the state a signed JSON number; without it NumberJSON would store an
        // unsigned one. The text is the same either way.
        result["State"] = NumberJSON(static_cast<std::int64_t>(state));
    }
    return result;
}

// Replaces the inherited Apply without calling it, so "State" is the only key that has an effect.
// It is required, unlike the actuators' optional settings, and must fit 8 bits: 255 is passed on,
// 256 raises the out-of-range error.
void OcaPowerManagerVisitor::Apply(JSONDeserializer&, Common::IJSONObject& object,
                                   const json& value) const {
    auto& manager = dynamic_cast<OCAModel::IOcaPowerManager&>(object);
    // at() raises the JSON library's error for a missing key or a body that is no object.
    RequireAccepted(manager.SetState(ReadNumber<std::uint8_t>(value.at("State"))), "State");
}

}  // namespace Serialization
