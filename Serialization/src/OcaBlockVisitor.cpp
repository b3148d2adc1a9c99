/*
 * Adds a block's type and the identifications of its members to the worker keys, each member
 * written by its own nested serialiser.
 */
#include "OcaBlockVisitor.hpp"

#include <vector>

#include "IOcaBlock.hpp"
#include "JSONSerializer.hpp"
#include "JSONValueWriting.hpp"

namespace Serialization {

nlohmann::json OcaBlockVisitor::Visit(JSONSerializer& serializer,
                                      Common::IJSONObject& object) const {
    nlohmann::json result = OcaWorkerVisitor::Visit(serializer, object);
    auto& block = dynamic_cast<OCAModel::IOcaBlock&>(object);
    result["Type"] = NumberJSON(block.GetType());
    std::vector<OCAModel::OcaObjectIdentification> members;
    // Null marks a member list that could not be read, while a block without members gives an
    // empty array.
    result["Members"] = block.GetMembers(members) == OCAModel::OcaStatusOK
                            ? NestedJSONArray(serializer, members)
                            : nlohmann::json();
    return result;
}

}  // namespace Serialization
