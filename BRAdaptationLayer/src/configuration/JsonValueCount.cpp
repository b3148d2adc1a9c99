#include "configuration/JsonValueCount.hpp"

#include <string>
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

namespace {

// Counts values as the parser reads them, building nothing, and stops the parser at the first
// value beyond the limit.
class ValueCounter {
  public:
    explicit ValueCounter(std::size_t limit) : limit_(limit) {}

    bool null() { return count(); }
    bool boolean(bool) { return count(); }
    bool number_integer(json::number_integer_t) { return count(); }
    bool number_unsigned(json::number_unsigned_t) { return count(); }
    bool number_float(json::number_float_t, const json::string_t&) { return count(); }
    bool string(json::string_t&) { return count(); }
    bool binary(json::binary_t&) { return count(); }
    bool start_object(std::size_t) { return count(); }
    bool key(json::string_t&) { return true; }
    bool end_object() { return true; }
    bool start_array(std::size_t) { return count(); }
    bool end_array() { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    std::size_t counted() const { return counted_; }
    bool exceeded() const { return counted_ > limit_; }

  private:
    bool count() { return ++counted_ <= limit_; }

    std::size_t limit_;
    std::size_t counted_ = 0;
};

}  // namespace

json parseJsonWithin(std::string_view text, std::size_t limit, std::size_t& count) {
    // Counted first, without building anything: a text over the limit costs no memory, and the
    // parser builds only what is known to fit. (Counting through the parser's callback would
    // cost time growing with the square of an array's objects.)
    ValueCounter counter(limit);
    json::sax_parse(text, &counter);
    if (counter.exceeded()) throw JsonValueLimitExceeded();
    // A text that is no JSON raises the parser's own error here.
    json parsed = json::parse(text);
    count = counter.counted();
    return parsed;
}

}  // namespace BRAL
