#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "IOcaDevice.hpp"
#include "JSONSerializer.hpp"
#include "OcaTypes.hpp"

namespace BackendAPI {

// The identifications of the objects reachable in one instance, ordered by object number as a
// signed 32-bit value.
using ObjectIdentifications = std::map<std::int32_t, OCAModel::OcaObjectIdentification>;

// What a walk found: the identifications, and the JSON written for each of those objects on the
// way (under the same object number).
struct CollectedObjects {
    ObjectIdentifications found;
    std::map<std::int32_t, nlohmann::json> written;
};

// A JSON serialiser that walks an instance's object tree: every OCA object it meets is recorded
// (and its content written only the first time), and every object identification or manager
// descriptor it meets leads it on to the object named there. The recorded identifications are
// the result, together with each object's JSON, so that a listing need not write them again.
class CollectingSerializer : public Serialization::JSONSerializer {
  public:
    struct Walk {
        OCAModel::IOcaDevice& instance;
        CollectedObjects collected;
    };

    // `walkStart`: the serialiser was made to walk one object and nobody reads its own value,
    // so the object's JSON can move into the walk instead of being copied.
    CollectingSerializer(std::shared_ptr<Walk> walk, DeviceManagerSource source,
                         bool walkStart = false);

    std::shared_ptr<Common::IJSONSerializer> CreateSerializer() override;
    void Serialize(Common::IJSONObject& object) override;

  private:
    // Fetches the named object from the instance and walks it, unless it was seen already.
    // Raises JSONSerializerException code 2 when the instance does not have it.
    void Follow(const OCAModel::OcaObjectIdentification& id);

    std::shared_ptr<Walk> walk_;
    bool walkStart_ = false;
};

// Every object reachable from the device manager and the root block of the instance.
CollectedObjects collectObjects(OCAModel::IOcaDevice& instance,
                                const Serialization::JSONSerializer::DeviceManagerSource& source);

}  // namespace BackendAPI
