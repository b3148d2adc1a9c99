/*
 * Lets TakeJSON fall back to GetJSON, so a serialiser needn't override it.
 */
#include "IJSONSerializer.hpp"

#include <nlohmann/json.hpp>

namespace Common {

nlohmann::json IJSONSerializer::TakeJSON() {
    return GetJSON();
}

}  // namespace Common
