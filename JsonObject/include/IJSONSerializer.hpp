#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>

namespace Common {

class IJSONObject;

// Turns objects into JSON values.
class IJSONSerializer {
  public:
    virtual ~IJSONSerializer() = default;
    // A copy of the JSON value held.
    virtual nlohmann::json GetJSON() = 0;
    // The JSON value held, handed over; serialisers that can move it out spare the copy.
    virtual nlohmann::json TakeJSON();
    // A new, empty serialiser of the same kind, used for nested records.
    virtual std::shared_ptr<IJSONSerializer> CreateSerializer() = 0;
    // Replaces the held value with the object's JSON.
    virtual void Serialize(IJSONObject& object) = 0;
};

}  // namespace Common
