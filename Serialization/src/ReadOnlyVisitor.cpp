/*
 * Refuses every attempt to apply JSON: Apply throws kNotSupported without looking at the object or
 * the value.
 */
#include "ReadOnlyVisitor.hpp"

#include "JSONSerializerException.hpp"

namespace Serialization {

void ReadOnlyVisitor::Apply(JSONDeserializer&, Common::IJSONObject&, const nlohmann::json&) const {
    throw JSONSerializerException(JSONSerializerException::kNotSupported,
                                  "Deserialization of this object type is not supported.");
}

}  // namespace Serialization
