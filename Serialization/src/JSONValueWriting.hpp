#pragma once

#include <nlohmann/json.hpp>
#include <type_traits>
#include <vector>

#include "IJSONObject.hpp"
#include "IJSONSerializer.hpp"
#include "OcaTypes.hpp"

namespace Serialization {

// A number as JSON: unsigned types as unsigned numbers, signed types as signed numbers, and
// 32-bit floats widened to 64 bits, so that 0.1f is written 0.10000000149011612.
template <typename Number>
nlohmann::json NumberJSON(Number value) {
    static_assert(std::is_arithmetic_v<Number> && !std::is_same_v<Number, bool>);
    if constexpr (std::is_same_v<Number, float>) {
        return nlohmann::json(static_cast<double>(value));
    } else {
        return nlohmann::json(value);
    }
}

// An array of widened floats.
nlohmann::json FloatsJSON(const std::vector<float>& values);

// A dynamically typed value by the type it holds: bool, signed and unsigned integers of 8 to 64
// bits, float (widened), double and std::string. An empty value or one of any other type is null.
nlohmann::json DynamicValueJSON(const OCAModel::OcaDynamicValue& value);

// A nested record's JSON, written by a new serialiser that `serializer` creates.
nlohmann::json NestedJSON(Common::IJSONSerializer& serializer, Common::IJSONObject& record);

// An array of nested records' JSON, each written by its own new serialiser.
template <typename Record>
nlohmann::json NestedJSONArray(Common::IJSONSerializer& serializer, std::vector<Record>& records) {
    nlohmann::json array = nlohmann::json::array();
    for (Record& record : records) {
        array.push_back(NestedJSON(serializer, record));
    }
    return array;
}

}  // namespace Serialization
