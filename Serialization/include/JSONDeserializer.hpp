#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "IJSONDeserializer.hpp"
#include "IJSONObject.hpp"

namespace Serialization {

// Applies a JSON object to OCA objects through their setters, choosing the visitor as
// JSONSerializer does. Only few properties are writable; identifying keys ("ClassID",
// "ObjectNumber", "Role") are checked against the object after the setters have run.
//
// The deserialiser refers to its JSON value without copying it: the value must outlive it.
// One thread at a time; the caller holds the device lock of the instance it changes.
class JSONDeserializer : public Common::IJSONDeserializer {
  public:
    explicit JSONDeserializer(const nlohmann::json& value) : value_(&value) {}
    // A temporary would be gone before the deserialiser uses it.
    explicit JSONDeserializer(const nlohmann::json&& value) = delete;

    // Applies the referred value to the object. Raises std::runtime_error "Serialization of
    // object type not supported." for an object of no known kind, JSONSerializerException for
    // objects that cannot be changed (code 0) or whose identifying keys differ (code 2), and the
    // JSON library's errors for values of the wrong type or out of range.
    void Deserialize(Common::IJSONObject& object) override;
    // `value` must outlive the new deserialiser, like the value of this one.
    std::shared_ptr<Common::IJSONDeserializer> CreateDeserializer(
        const nlohmann::json& value) override;
    std::shared_ptr<Common::IJSONDeserializer> CreateDeserializer(const nlohmann::json&& value) =
        delete;

    const nlohmann::json& GetValue() const { return *value_; }

  private:
    const nlohmann::json* value_;
};

}  // namespace Serialization
