/*
 * Lists the objects of one device instance by serialising them, so that writing an object's JSON
 * and finding its neighbours happen in the same pass. collectObjects begins at two fixed object
 * numbers, Serialize records an object the first time it is met, and Follow fetches what
 * identifications and manager descriptors name and serialises it in turn. The serialisers of a
 * walk share one Walk, whose found map keeps an object from being written twice.
 */
#include "CollectingSerializer.hpp"

#include "IOcaRoot.hpp"
#include "JSONSerializerException.hpp"
#include "KindCache.hpp"

namespace BackendAPI {

namespace {

using OCAModel::OcaObjectIdentification;

// The object the instance has under the identification, or null.
std::shared_ptr<OCAModel::IOcaRoot> fetch(OCAModel::IOcaDevice& instance,
                                          const OcaObjectIdentification& id) {
    // An unknown number and an expired object both end as null, so callers have one case to test.
    try {
        return instance.GetObject(id).lock();
    } catch (const OCAModel::IOcaDevice::ObjectNotFoundException&) {
        return nullptr;
    }
}

}  // namespace

CollectingSerializer::CollectingSerializer(std::shared_ptr<Walk> walk, DeviceManagerSource source,
                                           bool walkStart)
    : JSONSerializer(std::move(source)), walk_(std::move(walk)), walkStart_(walkStart) {}

std::shared_ptr<Common::IJSONSerializer> CollectingSerializer::CreateSerializer() {
    return std::make_shared<CollectingSerializer>(walk_, GetDeviceManagerSource());
}

void CollectingSerializer::Serialize(Common::IJSONObject& object) {
    if (auto* root = Serialization::CastIfKind<OCAModel::IOcaRoot>(object)) {
        const OcaObjectIdentification id(root->GetObjectNumber(),
                                         {root->GetClassID(), root->GetClassVersion()});
        const auto number = static_cast<std::int32_t>(id.ONo);
        // Recorded before its content is written: if object 100 leads to 5 and 5 back to 100, the
        // second insert of 100 fails and the recursion ends.
        const auto inserted = walk_->collected.found.emplace(number, id).second;
        if (inserted) {
            JSONSerializer::Serialize(object);
            walk_->collected.written.emplace(number, walkStart_ ? TakeJSON() : GetJSON());
        }
        return;
    }
    JSONSerializer::Serialize(object);
    if (auto* id = Serialization::CastIfKind<OcaObjectIdentification>(object)) {
        Follow(*id);
    } else if (auto* manager = Serialization::CastIfKind<OCAModel::OcaManagerDescriptor>(object)) {
        Follow({manager->ObjectNumber, {manager->ClassID, manager->ClassVersion}});
    }
}

void CollectingSerializer::Follow(const OcaObjectIdentification& id) {
    if (walk_->collected.found.count(static_cast<std::int32_t>(id.ONo))) return;
    const auto object = fetch(walk_->instance, id);
    if (!object) {
        throw Serialization::JSONSerializerException(
            Serialization::JSONSerializerException::kWrongKind,
            "Object " + std::to_string(id.ONo) + " is not in the instance.");
    }
    // A serialiser of its own keeps the followed object's JSON out of the value being written
    // here.
    CollectingSerializer(walk_, GetDeviceManagerSource(), true).Serialize(*object);
}

CollectedObjects collectObjects(OCAModel::IOcaDevice& instance,
                                const Serialization::JSONSerializer::DeviceManagerSource& source) {
    auto walk =
        std::make_shared<CollectingSerializer::Walk>(CollectingSerializer::Walk{instance, {}});

    const OcaObjectIdentification starts[] = {{1, {{1, 3, 1}, 0}}, {100, {{1, 1, 3}, 0}}};
    for (const auto& start : starts) {
        // A missing start is skipped, whereas a missing object in Follow raises.
        if (const auto object = fetch(instance, start)) {
            CollectingSerializer(walk, source, true).Serialize(*object);
        }
    }
    // The move is needed because collected is a member, not a local variable, and would be copied.
    return std::move(walk->collected);
}

}  // namespace BackendAPI
