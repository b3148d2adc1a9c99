/*
 * Applies a JSON value to an object: SelectVisitor picks the visitor for the object's kind, and
 * that visitor calls the setters.
 */
#include "JSONDeserializer.hpp"

#include <stdexcept>
#include <typeinfo>

#include "JSONSerializerException.hpp"
#include "VisitorSelection.hpp"

namespace Serialization {

void JSONDeserializer::Deserialize(Common::IJSONObject& object) {
    const ISerializationVisitor* visitor = SelectVisitor(object);
    if (visitor == nullptr) {
        throw std::runtime_error("Serialization of object type not supported.");
    }
    try {
        // Only a failed cast is translated below. The JSON library's errors and those of the
        // setters' checks reach the caller unchanged.
        visitor->Apply(*this, object, *value_);
    } catch (const std::bad_cast&) {
        throw JSONSerializerException(JSONSerializerException::kWrongKind,
                                      "Object is not of the kind its deserialization expects.");
    }
}

std::shared_ptr<Common::IJSONDeserializer> JSONDeserializer::CreateDeserializer(
    const nlohmann::json& value) {
    return std::make_shared<JSONDeserializer>(value);
}

}  // namespace Serialization
