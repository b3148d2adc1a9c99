/*
 * Both calls pass the object itself on, so the serialiser or deserialiser decides how to treat it.
 */
#include "IJSONObject.hpp"

#include "IJSONDeserializer.hpp"
#include "IJSONSerializer.hpp"

namespace Common {

void IJSONObject::Serialize(IJSONSerializer& serializer) {
    serializer.Serialize(*this);
}

void IJSONObject::Deserialize(IJSONDeserializer& deserializer) {
    deserializer.Deserialize(*this);
}

}  // namespace Common
