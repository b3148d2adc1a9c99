#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>

namespace Common {

class IJSONObject;

// Applies a JSON value to objects.
class IJSONDeserializer {
  public:
    virtual ~IJSONDeserializer() = default;
    // Applies the referred JSON value to the object.
    virtual void Deserialize(IJSONObject& object) = 0;
    // A new deserialiser referring to `value`.
    virtual std::shared_ptr<IJSONDeserializer> CreateDeserializer(const nlohmann::json& value) = 0;
};

}  // namespace Common
