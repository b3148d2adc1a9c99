#pragma once

namespace Common {

class IJSONSerializer;
class IJSONDeserializer;

// Base of everything that can be written as JSON or changed from JSON.
class IJSONObject {
  public:
    virtual ~IJSONObject() = default;
    // Hands this object to the serialiser, which writes it by its most derived kind.
    virtual void Serialize(IJSONSerializer& serializer);
    // Hands this object to the deserialiser, which applies its JSON value to it.
    virtual void Deserialize(IJSONDeserializer& deserializer);
};

}  // namespace Common
