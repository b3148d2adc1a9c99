#pragma once

#include <typeinfo>
#include <unordered_map>

#include "IJSONObject.hpp"

namespace Serialization {

// dynamic_cast to `Kind`, answering "not a Kind" from memory for types already seen not to be
// one. A failed cross-cast walks the whole class hierarchy, and the object walks try the same
// casts on the same few types many times over; a successful cast is still done each time.
template <typename Kind>
Kind* CastIfKind(Common::IJSONObject& object) {
    thread_local std::unordered_map<const std::type_info*, bool> isKind;
    const auto [entry, inserted] = isKind.try_emplace(&typeid(object), false);
    if (!inserted && !entry->second) return nullptr;
    Kind* cast = dynamic_cast<Kind*>(&object);
    if (inserted) entry->second = cast != nullptr;
    return cast;
}

}  // namespace Serialization
