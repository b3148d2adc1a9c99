#pragma once

#include "IJSONObject.hpp"
#include "ISerializationVisitor.hpp"

namespace Serialization {

// The visitor for the object's kind: the first of a fixed list of run-time type tests that
// succeeds, most derived kinds first. Null when the object is of no known kind.
const ISerializationVisitor* SelectVisitor(Common::IJSONObject& object);

}  // namespace Serialization
