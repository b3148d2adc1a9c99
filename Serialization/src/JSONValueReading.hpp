#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <utility>

namespace Serialization {

// Raises the JSON library's type error unless `value` is a JSON object.
void RequireObject(const nlohmann::json& value);

// Raises the JSON library's type error (302) unless `value` is a JSON number.
void RequireNumber(const nlohmann::json& value);

// Raises the JSON library's out-of-range error (406) for a number that does not fit a value of
// the described type.
[[noreturn]] void ThrowNumberOutOfRange(const nlohmann::json& value, const std::string& type);

// "signed 32-bit integer", "unsigned 8-bit integer", "32-bit float", for error messages.
template <typename Number>
std::string NumberTypeName() {
    std::string name;
    if constexpr (std::is_integral_v<Number>) {
        name = std::is_signed_v<Number> ? "signed " : "unsigned ";
    }
    name += std::to_string(sizeof(Number) * 8);
    name += std::is_integral_v<Number> ? "-bit integer" : "-bit float";
    return name;
}

// `value` as a number of type `Number`. Unlike the JSON library's own conversion, which turns
// booleans into numbers and silently wraps numbers that do not fit, a value that is not a JSON
// number raises the library's type error and one that the type cannot hold (out of range, or a
// fraction for an integer type) its out-of-range error, so that a setter never gets a value other
// than the one the client sent.
template <typename Number>
Number ReadNumber(const nlohmann::json& value) {
    static_assert(std::is_arithmetic_v<Number> && !std::is_same_v<Number, bool>);
    RequireNumber(value);
    if constexpr (std::is_floating_point_v<Number>) {
        const double number = value.get<double>();
        if (std::isfinite(number) && std::fabs(number) > std::numeric_limits<Number>::max()) {
            ThrowNumberOutOfRange(value, NumberTypeName<Number>());
        }
        return static_cast<Number>(number);
    } else {
        if (value.is_number_unsigned()) {
            const auto number = value.get<std::uint64_t>();
            if (std::in_range<Number>(number)) return static_cast<Number>(number);
        } else if (value.is_number_integer()) {
            const auto number = value.get<std::int64_t>();
            if (std::in_range<Number>(number)) return static_cast<Number>(number);
        } else {
            // A float with an integral value within the type's range: -2^digits (signed types) or
            // 0 up to, but excluding, 2^digits. NaN fails every comparison.
            const double number = value.get<double>();
            const double limit = std::ldexp(1.0, std::numeric_limits<Number>::digits);
            const double lowest = std::is_signed_v<Number> ? -limit : 0.0;
            if (number >= lowest && number < limit && std::trunc(number) == number) {
                return static_cast<Number>(number);
            }
        }
        ThrowNumberOutOfRange(value, NumberTypeName<Number>());
    }
}

// Whether the JSON number `value` equals `expected`; raises the library's type error when `value`
// is not a number.
bool NumberEquals(const nlohmann::json& value, std::uint64_t expected);

}  // namespace Serialization
