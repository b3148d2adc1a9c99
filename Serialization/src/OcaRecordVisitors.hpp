#pragma once

#include "ReadOnlyVisitor.hpp"

namespace Serialization {

// Visitors of the OCA value records. Nested records (a port's ID, an identification's class
// identification) are written through new serialisers of the serialiser in use. Only an event ID
// can be applied; the other records are read-only.

// "ClassID" (array) and "ClassVersionNumber".
class OcaClassIdentificationVisitor : public ReadOnlyVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;
};

// "ONo" and "ClassIdentification".
class OcaObjectIdentificationVisitor : public ReadOnlyVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;
};

// "ObjectNumber", "Name", "ClassID" (array) and "ClassVersion".
class OcaManagerDescriptorVisitor : public ReadOnlyVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;
};

// "Mode" and "Index".
class OcaPortIDVisitor : public ReadOnlyVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;
};

// "Owner", "ID" and "Name".
class OcaPortVisitor : public ReadOnlyVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;
};

// "Major", "Minor", "Build" and "Component"; a version without a component name is null.
class OcaVersionVisitor : public ReadOnlyVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;
};

// "DefLevel" and "EventIndex". Apply takes both from the required keys of the same names.
class OcaEventIDVisitor : public ISerializationVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;
    void Apply(JSONDeserializer& deserializer, Common::IJSONObject& object,
               const nlohmann::json& value) const override;
};

}  // namespace Serialization
