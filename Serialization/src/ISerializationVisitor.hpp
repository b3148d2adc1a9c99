#pragma once

#include <nlohmann/json.hpp>

#include "IJSONObject.hpp"

namespace Serialization {

class JSONSerializer;
class JSONDeserializer;

// Writes one kind of object as JSON and applies JSON to it. Visitors are stateless and shared by
// all serialisers; a visitor of a derived kind extends the visitor of its base kind.
class ISerializationVisitor {
  public:
    virtual ~ISerializationVisitor() = default;

    // The object's JSON value. Nested records are written through serialisers that `serializer`
    // creates, so that a serialiser of a derived kind can follow them.
    virtual nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const = 0;
    // Applies `value` to the object through its setters.
    virtual void Apply(JSONDeserializer& deserializer, Common::IJSONObject& object,
                       const nlohmann::json& value) const = 0;
};

}  // namespace Serialization
