/*
 * Checks JSON values before they are used as objects or numbers and raises the JSON library's own
 * error types.
 */
#include "JSONValueReading.hpp"

namespace Serialization {

void RequireObject(const nlohmann::json& value) {
    if (!value.is_object()) {
        throw nlohmann::json::type_error::create(
            302, std::string("type must be object, but is ") + value.type_name(), &value);
    }
}

void RequireNumber(const nlohmann::json& value) {
    if (!value.is_number()) {
        throw nlohmann::json::type_error::create(
            302, std::string("type must be number, but is ") + value.type_name(), &value);
    }
}

void ThrowNumberOutOfRange(const nlohmann::json& value, const std::string& type) {
    throw nlohmann::json::out_of_range::create(
        406, "number " + value.dump() + " is out of range (" + type + ")", &value);
}

bool NumberEquals(const nlohmann::json& value, std::uint64_t expected) {
    RequireNumber(value);
    // This test must come first, because is_number_integer() is also true for unsigned numbers.
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() == expected;
    }
    if (value.is_number_integer()) {
        // Compares the mathematical values: -1 does not equal 18446744073709551615, as it would
        // with == after conversion to unsigned.
        return std::cmp_equal(value.get<std::int64_t>(), expected);
    }
    return value.get<double>() == static_cast<double>(expected);
}

}  // namespace Serialization
