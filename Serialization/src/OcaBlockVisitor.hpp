#pragma once

#include "OcaRootVisitors.hpp"

namespace Serialization {

// Visitor of IOcaBlock: the worker keys plus "Type" and "Members", the object identifications of
// the block's members (null when unavailable). Applies what a worker applies.
class OcaBlockVisitor : public OcaWorkerVisitor {
  public:
    nlohmann::json Visit(JSONSerializer& serializer, Common::IJSONObject& object) const override;
};

}  // namespace Serialization
