#pragma once

#include <nlohmann/json.hpp>

#include "IJSONObject.hpp"
#include "IOcaRoot.hpp"
#include "ISerializationVisitor.hpp"

namespace Serialization {

// Visitor of IOcaRoot, the base of the visitors of all OCA objects.
//
// Writes "ClassID", "ClassVersion", "ObjectNumber", "Lockable" (null when unavailable) and "Role"
// (absent when unavailable).
//
// Apply requires a JSON object, lets the visitor of the object's kind call the setters for the
// keys it knows (ApplySettings), and then checks the identifying keys "ClassID", "ObjectNumber"
// and "Role" against the object, raising JSONSerializerException code 2 on a mismatch. The checks
// come after the setters, so a body that names another object still changes this one before it
// fails.
class OcaRootVisitor : public ISerializationVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;
    void Apply(JSONDeserializer& deserializer, Common::IJSONObject& object,
               const nlohmann::json& value) const override;

  protected:
    // Calls the object's setters for the keys present in `value`, a JSON object. A visitor of a
    // derived kind applies its own keys first and then calls its base's. The root has none.
    virtual void ApplySettings(Common::IJSONObject& object, const nlohmann::json& value) const;

    // The identifying-key checks of Apply.
    static void CheckIdentity(OCAModel::IOcaRoot& root, const nlohmann::json& value);
};

// Visitor of IOcaWorker: the root keys plus "Enabled", "Label", "Owner", "Latency" (each null when
// unavailable) and "Ports" (absent when unavailable).
//
// Applies "Enabled" when it is a JSON bool and "Label" when it is a JSON string; values of other
// types are ignored.
class OcaWorkerVisitor : public OcaRootVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;

  protected:
    void ApplySettings(Common::IJSONObject& object, const nlohmann::json& value) const override;
};

}  // namespace Serialization
