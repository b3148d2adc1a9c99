#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace BRAL {

// Identifiers that clients send as numbers in request bodies (job and request ids, frame and
// channel numbers of requests, subscription ids). Only a JSON integer that fits a signed 64-bit
// value is one: a fraction, a number written with a fraction or exponent, a number beyond that
// range, a boolean, null, an array or an object is not, and is never converted.

// `value` when it is such an integer; nothing otherwise.
std::optional<std::int64_t> integerId(const nlohmann::json& value);

// The decimal text of `value`, the member `name` of a request; BRALBadRequestException with a
// text naming the member when `value` is no such integer.
std::string integerIdText(const nlohmann::json& value, const std::string& name);

// A subscription's "id" member as the text that names its frame or channel: a text as it is, an
// integer in decimal, "" when `body` has none; BRALBadRequestException for any other value.
std::string subscriptionIdText(const nlohmann::json& body);

}  // namespace BRAL
