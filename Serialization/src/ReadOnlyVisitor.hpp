#pragma once

#include "ISerializationVisitor.hpp"

namespace Serialization {

// Base of the visitors of kinds that are only ever written (value records, devices, device
// instances, events): applying JSON to them raises JSONSerializerException code 0.
class ReadOnlyVisitor : public ISerializationVisitor {
  public:
    void Apply(JSONDeserializer& deserializer, Common::IJSONObject& object,
               const nlohmann::json& value) const override;
};

}  // namespace Serialization
