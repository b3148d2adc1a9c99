/*
 * Writes the keys shared by OCA objects and by workers, and applies JSON to them. Visit builds
 * from the root outwards: the worker calls the root's Visit and adds its own keys to that result.
 * The root's Apply runs three steps, the shape of the value, the identity and then the settings,
 * and a derived visitor can hook into the last one through the virtual ApplySettings. Getters that
 * answer with a status fill a local variable, which is written only after OcaStatusOK.
 */
#include "OcaRootVisitors.hpp"
#include "SetterStatus.hpp"

#include <cstddef>
#include <string>
#include <vector>

#include "IOcaWorker.hpp"
#include "JSONSerializer.hpp"
#include "JSONSerializerException.hpp"
#include "JSONValueReading.hpp"
#include "JSONValueWriting.hpp"

namespace Serialization {

using nlohmann::json;
using OCAModel::OcaStatusOK;

namespace {

// Whether "ClassID", read as an array of unsigned 16-bit numbers, equals the class ID. A number
// that no 16-bit class ID element can have simply does not match.
bool ClassIDEquals(const json& value, const OCAModel::OcaClassID& classID) {
    if (!value.is_array()) {
        throw json::type_error::create(
            302, std::string("type must be array, but is ") + value.type_name(), &value);
    }
    // The length has to count on its own, since an element past the end of the class ID is
    // compared with 0: for [1, 2, 0] against class ID [1, 2] all three elements match, and only
    // the sizes 3 and 2 tell them apart.
    bool equal = value.size() == classID.size();
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Every element is checked for its type, also after a mismatch.
        const bool elementEqual = NumberEquals(value[i], i < classID.size() ? classID[i] : 0);
        equal = equal && elementEqual;
    }
    return equal;
}

void ThrowMismatch(const char* key) {
    throw JSONSerializerException(JSONSerializerException::kWrongKind,
                                  std::string("\"") + key + "\" does not match the object.");
}

}  // namespace

json OcaRootVisitor::Visit(JSONSerializer&, Common::IJSONObject& object) const {
    auto& root = dynamic_cast<OCAModel::IOcaRoot&>(object);
    json result;
    result["ClassID"] = root.GetClassID();
    result["ClassVersion"] = NumberJSON(root.GetClassVersion());
    result["ObjectNumber"] = NumberJSON(root.GetObjectNumber());
    bool lockable = false;
    result["Lockable"] = root.GetLockable(lockable) == OcaStatusOK ? json(lockable) : json();
    std::string role;
    if (root.GetRole(role) == OcaStatusOK) {
        result["Role"] = role;
    }
    return result;
}

void OcaRootVisitor::Apply(JSONDeserializer&, Common::IJSONObject& object,
                           const json& value) const {
    // find() on a non-object gives end(), so without this step an array or a number would pass the
    // identity checks and be taken as applied.
    RequireObject(value);
    auto& root = dynamic_cast<OCAModel::IOcaRoot&>(object);
    // A body that names another object changes nothing, not even the settings it carries.
    CheckIdentity(root, value);
    ApplySettings(object, value);
}

void OcaRootVisitor::ApplySettings(Common::IJSONObject&, const json&) const {}

// Each of the three keys is optional, and the first one that differs throws. A body with none of
// them passes, and "ClassVersion" is not compared.
void OcaRootVisitor::CheckIdentity(OCAModel::IOcaRoot& root, const json& value) {
    if (const auto classID = value.find("ClassID"); classID != value.end()) {
        if (!ClassIDEquals(*classID, root.GetClassID())) ThrowMismatch("ClassID");
    }
    if (const auto objectNumber = value.find("ObjectNumber"); objectNumber != value.end()) {
        if (!NumberEquals(*objectNumber, root.GetObjectNumber())) ThrowMismatch("ObjectNumber");
    }
    if (const auto role = value.find("Role"); role != value.end()) {
        // Compared whatever the getter's status; an object without a role has an empty one.
        std::string objectRole;
        root.GetRole(objectRole);
        // Comparing as JSON makes a role of another type, such as 5 or null, a mismatch and not a
        // type error.
        if (json(objectRole) != *role) ThrowMismatch("Role");
    }
}

json OcaWorkerVisitor::Visit(JSONSerializer& serializer, Common::IJSONObject& object) const {
    json result = OcaRootVisitor::Visit(serializer, object);
    auto& worker = dynamic_cast<OCAModel::IOcaWorker&>(object);
    bool enabled = false;
    result["Enabled"] = worker.GetEnabled(enabled) == OcaStatusOK ? json(enabled) : json();
    std::vector<OCAModel::OcaPort> ports;
    if (worker.GetPorts(ports) == OcaStatusOK) {
        result["Ports"] = NestedJSONArray(serializer, ports);
    }
    std::string label;
    result["Label"] = worker.GetLabel(label) == OcaStatusOK ? json(label) : json();
    OCAModel::OcaONo owner = 0;
    result["Owner"] = worker.GetOwner(owner) == OcaStatusOK ? NumberJSON(owner) : json();
    float latency = 0;
    result["Latency"] = worker.GetLatency(latency) == OcaStatusOK ? NumberJSON(latency) : json();
    return result;
}

void OcaWorkerVisitor::ApplySettings(Common::IJSONObject& object, const json& value) const {
    auto& worker = dynamic_cast<OCAModel::IOcaWorker&>(object);
    // Visit writes null when the getter fails; the type test skips that null when such output is
    // applied again.
    if (const auto enabled = value.find("Enabled");
        enabled != value.end() && enabled->is_boolean()) {
        RequireAccepted(worker.SetEnabled(enabled->get<bool>()), "Enabled");
    }
    if (const auto label = value.find("Label"); label != value.end() && label->is_string()) {
        RequireAccepted(worker.SetLabel(label->get<std::string>()), "Label");
    }
    OcaRootVisitor::ApplySettings(object, value);
}

}  // namespace Serialization
