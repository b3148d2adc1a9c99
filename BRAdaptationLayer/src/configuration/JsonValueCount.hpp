#pragma once

#include <cstddef>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

namespace BRAL {

// What a JSON document costs in memory grows with the number of its values far more than with
// its length: "[{},{}]" takes 3 bytes of text per object but some 80 bytes once parsed. These
// helpers count values (every object, array and scalar; member names are not counted apart from
// their values) so that documents can be bounded by what they hold.

// Raised by parseJsonWithin for a text holding more values than allowed.
class JsonValueLimitExceeded : public std::runtime_error {
  public:
    JsonValueLimitExceeded() : std::runtime_error("JSON holds too many values.") {}
};

// The number of values in `value`, itself included. Walks without recursion.
std::size_t jsonValueCount(const nlohmann::json& value);

// Parses `text` like nlohmann::json::parse after counting its values, without building them: a
// text holding more than `limit` values raises JsonValueLimitExceeded as soon as the count meets
// value `limit` + 1, so a refused text costs no memory. Text that is no JSON raises the parser's
// error. `count` receives the number of values of the result.
nlohmann::json parseJsonWithin(std::string_view text, std::size_t limit, std::size_t& count);

}  // namespace BRAL
