/*
 * Turns identifiers sent by clients into the decimal text used for lookups. `integerId` alone
 * decides what counts as an integer, and both text functions turn its refusal into a
 * BRALBadRequestException.
 */
#include "model/RequestIds.hpp"

#include <limits>

#include "BRALExceptions.hpp"

namespace BRAL {

namespace {

std::string integerRange() {
    return "an integer from " + std::to_string(std::numeric_limits<std::int64_t>::min()) + " to " +
           std::to_string(std::numeric_limits<std::int64_t>::max());
}

}  // namespace

std::optional<std::int64_t> integerId(const nlohmann::json& value) {
    // Tested first because the library counts unsigned values as integers too. 9223372036854775808
    // is one above the signed maximum and gives nothing here, where the signed conversion below
    // would wrap it; -5 skips this block.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::string integerIdText(const nlohmann::json& value, const std::string& name) {
    const auto number = integerId(value);
    if (!number) throw BRALBadRequestException("\"" + name + "\" must be " + integerRange() + ".");
    return std::to_string(*number);
}

std::string subscriptionIdText(const nlohmann::json& body) {
    const auto id = body.find("id");
    if (id == body.end()) return "";
    // A text is taken unchecked, so "007" stays "007" while 7 becomes "7".
    if (id->is_string()) return id->get<std::string>();
    const auto number = integerId(*id);
    if (!number) throw BRALBadRequestException("\"id\" must be a text or " + integerRange() + ".");
    return std::to_string(*number);
}

}  // namespace BRAL
