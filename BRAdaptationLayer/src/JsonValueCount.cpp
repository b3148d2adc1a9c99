#include "JsonValueCount.hpp"

#include <vector>

namespace BRAL {

using nlohmann::json;

std::size_t jsonValueCount(const json& value) {
    std::size_t count = 0;
    std::vector<const json*> pending{&value};
    while (!pending.empty()) {
        const json* next = pending.back();
        pending.pop_back();
        ++count;
        if (next->is_structured()) {
            for (const auto& child : *next) pending.push_back(&child);
        }
    }
    return count;
}

json parseJsonWithin(std::string_view text, std::size_t limit, std::size_t& count) {
    std::size_t seen = 0;
    // Containers are announced by their start, scalars once read; the ends of containers and
    // member names are not values of their own.
    const json::parser_callback_t counter = [&seen, limit](int, json::parse_event_t event, json&) {
        if (event == json::parse_event_t::object_start ||
            event == json::parse_event_t::array_start || event == json::parse_event_t::value) {
            if (++seen > limit) throw JsonValueLimitExceeded();
        }
        return true;
    };
    json parsed = json::parse(text, counter);
    count = seen;
    return parsed;
}

}  // namespace BRAL
