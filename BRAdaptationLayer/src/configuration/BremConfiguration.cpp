#include "configuration/BremConfiguration.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "BRALExceptions.hpp"
#include "Logger.hpp"
#include "configuration/ConfigurationXml.hpp"
#include "configuration/ImpedanceSweepJson.hpp"
#include "configuration/JsonValueCount.hpp"
#include "data/JsonNesting.hpp"
#include "objects/DecimalText.hpp"

namespace BRAL {

namespace {

// Runs `f` when the scope it was made in ends without an exception: a write that fails leaves
// the document's state as it was.
template <typename F>
class OnSuccess {
  public:
    explicit OnSuccess(F f) : f_(std::move(f)) {}
    ~OnSuccess() {
        if (std::uncaught_exceptions() == exceptions_) f_();
    }
    OnSuccess(const OnSuccess&) = delete;
    OnSuccess& operator=(const OnSuccess&) = delete;

  private:
    F f_;
    int exceptions_ = std::uncaught_exceptions();
};

using nlohmann::json;
using Segments = BremConfiguration::Segments;

const std::string kUiStates = "ui_states";
const std::string kImpedanceSweeps = "impedance_sweeps";

// Never throws: text that is not UTF-8 (only a caller's channel id can bring such text in) is
// written with replacement characters.
std::string compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool isDecimal(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `element` is an object whose "id" is `id`: an id text is read as a decimal (a text
// that is not one raises std::invalid_argument), a numeric id is compared as it is.
bool hasId(const json& element, std::int64_t id) {
    if (!element.is_object()) return false;
    const auto found = element.find("id");
    if (found == element.end()) return false;
    if (found->is_string()) return std::stoll(found->get_ref<const std::string&>()) == id;
    if (found->is_number_unsigned()) {
        return id >= 0 && found->get<std::uint64_t>() == static_cast<std::uint64_t>(id);
    }
    if (found->is_number_integer()) return found->get<std::int64_t>() == id;
    if (found->is_number_float()) return found->get<double>() == static_cast<double>(id);
    return false;
}

// The id an element of an array counts with when the next id is chosen: a text read as a
// decimal, a number as it is (a fraction rounded down); none for elements without a text or
// numeric "id".
std::optional<std::int64_t> countedId(const json& element) {
    if (!element.is_object()) return std::nullopt;
    const auto found = element.find("id");
    if (found == element.end()) return std::nullopt;
    if (found->is_string()) return std::stoll(found->get_ref<const std::string&>());
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw std::out_of_range("Identifier out of range.");
        }
        return static_cast<std::int64_t>(value);
    }
    if (found->is_number_integer()) return found->get<std::int64_t>();
    if (found->is_number_float()) {
        const double value = std::floor(found->get<double>());
        if (!(value >= -0x1p63 && value < 0x1p63)) {
            throw std::out_of_range("Identifier out of range.");
        }
        return static_cast<std::int64_t>(value);
    }
    return std::nullopt;
}

std::int64_t nextId(const json& array) {
    std::int64_t greatest = 0;
    for (const auto& element : array) {
        if (const auto id = countedId(element)) greatest = std::max(greatest, *id);
    }
    if (greatest == std::numeric_limits<std::int64_t>::max()) {
        throw std::out_of_range("Identifier out of range.");
    }
    return greatest + 1;
}

// The child of `node` that `segment` names, by the rules of walking a path.
template <typename Json>
auto findChild(Json& node, const std::string& segment) {
    const std::string name = segment.substr(0, segment.find('?'));
    if (node.is_array() && isDecimal(name)) {
        const std::int64_t id = std::stoll(name);
        const auto found = std::find_if(node.begin(), node.end(),
                                        [id](const json& element) { return hasId(element, id); });
        if (found != node.end()) return found;
        throw URLNotFoundException();
    }
    if (node.is_object()) {
        const auto found = node.find(name);
        if (found != node.end()) return found;
    }
    throw URLNotFoundException();
}

template <typename Json>
Json& walk(Json& node, Segments::const_iterator first, Segments::const_iterator last) {
    Json* current = &node;
    for (; first != last; ++first) current = &*findChild(*current, *first);
    return *current;
}

// Whether `element` holds every pair of `query`.
bool matches(const json& element, const BremConfiguration::Query& query) {
    for (const auto& [key, expected] : query) {
        if (!element.is_object()) return false;
        const auto found = element.find(key);
        if (found == element.end()) return false;
        if (found->is_string()) {
            if (found->get_ref<const std::string&>() != expected) return false;
        } else if (found->is_number_unsigned()) {
            const std::int64_t value = std::stoll(expected);
            if (value < 0 || found->get<std::uint64_t>() != static_cast<std::uint64_t>(value)) {
                return false;
            }
        } else if (found->is_number_integer()) {
            if (found->get<std::int64_t>() != std::stoll(expected)) return false;
        } else {
            return false;
        }
    }
    return true;
}

std::string tooManyValues(const char* what) {
    return std::string(what) + " more than " + std::to_string(BremConfiguration::MaxValues) +
           " values.";
}

// A request body, checked and parsed before the document is locked. A body nested too deeply, or
// of too many values (counted first), is never built.
// Its errors are raised only where the operation needs the body, so that a path naming nothing
// is still reported first.
class Body {
  public:
    explicit Body(const std::string& text) {
        try {
            if (!Common::jsonNestingWithin(text, BremConfiguration::MaxNestingDepth)) {
                throw BRALBadRequestException();
            }
            std::size_t count = 0;
            try {
                value_ = parseJsonWithin(text, BremConfiguration::MaxValues, count);
            } catch (const JsonValueLimitExceeded&) {
                throw BRALBadRequestException(tooManyValues("JSON holds"));
            }
        } catch (...) {
            error_ = std::current_exception();
        }
    }

    // The parsed body, moved out: an operation takes it once.
    json take() {
        if (error_) std::rethrow_exception(error_);
        return std::move(value_);
    }

  private:
    json value_;
    std::exception_ptr error_;
};

std::ptrdiff_t signedCount(const json& value) {
    return static_cast<std::ptrdiff_t>(jsonValueCount(value));
}

// A write lands at most as deep as its path is long; together with the bound on the body this
// keeps every value of the document within MaxStoredNesting.
void checkWriteDepth(const Segments& segments) {
    if (segments.size() > BremConfiguration::MaxNestingDepth) throw BRALBadRequestException();
}

std::string joinFixed(const std::vector<float>& values) {
    std::string text;
    for (const float value : values) {
        if (!text.empty()) text += ' ';
        text += fixedOneDecimal(value);
    }
    return text;
}

// The text a stored number is read from: a text as it is, a number in its JSON form. Anything
// else cannot be read.
std::string numberText(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return compact(value);
    throw std::invalid_argument("not a number");
}

std::vector<std::string> spaceSeparated(const std::string& text) {
    std::vector<std::string> pieces;
    std::istringstream stream(text);
    std::string piece;
    while (std::getline(stream, piece, ' ')) {
        if (!piece.empty()) pieces.push_back(std::move(piece));
    }
    return pieces;
}

// `value` as a 32-bit float; a finite value beyond its range cannot be narrowed.
float narrowed(double value) {
    if (std::isfinite(value) && std::abs(value) > std::numeric_limits<float>::max()) {
        throw std::out_of_range("value out of range");
    }
    return static_cast<float>(value);
}

const json* memberOf(const json& entry, const char* name) {
    const auto found = entry.find(name);
    return found == entry.end() ? nullptr : &*found;
}

// One stored history entry as a sweep. An optional "dc_resistance" gives a first point at 0 Hz;
// then either "resistances" with "phases" or, in entries of earlier versions, "reals" with
// "imags" give the points of the table's frequencies, as many as all three have. Unreadable
// numbers raise std::invalid_argument or std::out_of_range.
ImpedanceSweep sweepOf(const json& entry) {
    ImpedanceSweep sweep;
    if (const json* dc = memberOf(entry, "dc_resistance")) {
        sweep.frequencies.push_back(0);
        sweep.phases.push_back(0);
        sweep.resistances.push_back(std::stof(numberText(*dc)));
    }
    const auto& frequencies = impedanceSweepFrequencies();
    const json* resistances = memberOf(entry, "resistances");
    const json* phases = memberOf(entry, "phases");
    const json* reals = memberOf(entry, "reals");
    const json* imags = memberOf(entry, "imags");
    if (resistances && phases) {
        const auto magnitudes = spaceSeparated(numberText(*resistances));
        const auto angles = spaceSeparated(numberText(*phases));
        const std::size_t count = std::min({magnitudes.size(), angles.size(), frequencies.size()});
        for (std::size_t i = 0; i < count; ++i) {
            sweep.frequencies.push_back(frequencies[i]);
            sweep.resistances.push_back(narrowed(std::stod(magnitudes[i])));
            sweep.phases.push_back(narrowed(std::stod(angles[i])));
        }
    } else if (reals && imags) {
        const auto realParts = spaceSeparated(numberText(*reals));
        const auto imaginaryParts = spaceSeparated(numberText(*imags));
        const std::size_t count =
            std::min({realParts.size(), imaginaryParts.size(), frequencies.size()});
        const double pi = std::acos(-1.0);
        for (std::size_t i = 0; i < count; ++i) {
            const double re = std::stod(realParts[i]);
            const double im = std::stod(imaginaryParts[i]);
            sweep.frequencies.push_back(frequencies[i]);
            sweep.resistances.push_back(narrowed(std::sqrt(re * re + im * im)));
            sweep.phases.push_back(narrowed(std::atan2(im, re) * 180 / pi));
        }
    }
    if (const json* timestamp = memberOf(entry, "timestamp")) {
        sweep.timestamp = std::stoll(numberText(*timestamp));
    }
    return sweep;
}

}  // namespace

std::string BremConfiguration::getValue(const Segments& segments) {
    std::lock_guard lock(mutex_);
    const json& node = walk(std::as_const(document_), segments.begin(), segments.end());
    return node.is_string() ? node.get<std::string>() : compact(node);
}

std::string BremConfiguration::queryValues(const Segments& segments, const Query& query) {
    std::lock_guard lock(mutex_);
    const json& node = walk(std::as_const(document_), segments.begin(), segments.end());
    json found = json::array();
    if (node.is_array() || node.is_object()) {
        for (const auto& element : node) {
            if (matches(element, query)) found.push_back(element);
        }
    }
    return compact(found);
}

std::string BremConfiguration::postValue(const Segments& segments, const std::string& body) {
    Body parsed(body);
    std::lock_guard lock(mutex_);
    const OnSuccess markDirty([&] { markDirtyFor(segments); });
    checkWriteDepth(segments);
    json* node = &document_;
    for (auto segment = segments.begin(); segment != segments.end(); ++segment) {
        // Unlike the other operations, a post follows object members only, by the whole segment.
        if (node->is_object()) {
            const auto member = node->find(*segment);
            if (member != node->end()) {
                node = &*member;
                continue;
            }
        }
        if (std::next(segment) != segments.end()) throw URLNotFoundException();
        json value = parsed.take();
        json created = json::array();
        if (!value.is_array()) value["id"] = 1;
        const std::string answer = compact(value);
        if (value.is_array()) {
            created = std::move(value);
        } else {
            created.push_back(std::move(value));
        }
        // Only an object or the empty document, which becomes one (a value for a value), takes
        // a member: on an array or scalar the JSON library raises its type error here, before
        // anything changed.
        if (!node->is_null() && !node->is_object()) (void)(*node)[*segment];
        const std::ptrdiff_t added = signedCount(created);
        checkGrowth(added);
        (*node)[*segment] = std::move(created);
        values_ += static_cast<std::size_t>(added);
        return answer;
    }
    if (!node->is_array()) throw URLNotFoundException();
    json value = parsed.take();
    value["id"] = nextId(*node);
    const std::ptrdiff_t added = signedCount(value);
    checkGrowth(added);
    const std::string answer = compact(value);
    node->push_back(std::move(value));
    values_ += static_cast<std::size_t>(added);
    return answer;
}

std::string BremConfiguration::putValue(const Segments& segments, const std::string& body) {
    Body parsed(body);
    std::lock_guard lock(mutex_);
    const OnSuccess markDirty([&] { markDirtyFor(segments); });
    checkWriteDepth(segments);
    json& node = walk(document_, segments.begin(), segments.end());
    json value = parsed.take();
    const std::ptrdiff_t change = signedCount(value) - signedCount(node);
    checkGrowth(change);
    node = std::move(value);
    values_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(values_) + change);
    return compact(node);
}

std::string BremConfiguration::deleteValue(const Segments& segments) {
    std::lock_guard lock(mutex_);
    const OnSuccess markDirty([&] { markDirtyFor(segments); });
    if (segments.empty()) {
        if (document_.is_array()) throw UnsupportedOperationException();
        throw URLNotFoundException();
    }
    json& parent = walk(document_, segments.begin(), std::prev(segments.end()));
    const auto child = findChild(parent, segments.back());
    json removed = std::move(*child);
    parent.erase(child);
    values_ -= jsonValueCount(removed);
    return compact(removed);
}

std::string BremConfiguration::projectFileName() const {
    std::lock_guard lock(mutex_);
    return projectFileName_;
}

void BremConfiguration::setProjectFileName(const std::string& name) {
    std::lock_guard lock(mutex_);
    projectFileName_ = name;
}

bool BremConfiguration::storableName(std::string_view name) {
    if (name.empty() || name.front() == '!') return false;
    if (name == "<xmlattr>" || name == "<xmlcomment>" || name == "<xmltext>") return false;
    return name.find_first_of(std::string_view(" \t\n\v\f\r/>?\0", 10)) == std::string_view::npos;
}

Common::Bytes BremConfiguration::store() {
    std::string xml;
    {
        // Cleared together with the conversion, so that a write after it stays unsaved.
        std::lock_guard lock(mutex_);
        xml = configurationXml(document_);
        dirty_ = false;
    }
    return Common::bytesFromText(xml);
}

void BremConfiguration::recall(const Common::Bytes& data) {
    const auto sections = configurationSections(Common::textFromBytes(data));
    const bool withHistory = std::any_of(sections.begin(), sections.end(), [](const auto& section) {
        return section.first == kImpedanceSweeps;
    });
    {
        std::lock_guard lock(mutex_);
        json recalled = document_;
        for (const auto& [name, elements] : sections) recalled[name] = elements;
        // The sweeps were measured in the project they are stored with: a project stored without
        // any brings none, and keeps none of the previous project.
        if (!withHistory && recalled.is_object()) recalled.erase(kImpedanceSweeps);
        document_ = std::move(recalled);
        values_ = jsonValueCount(document_);
        dirty_ = false;
    }
    for (const auto& section : sections) {
        ZLOG(Logger::LogLevel::Debug) << "Brem XML load element '" << section.first << "'.";
    }
}

void BremConfiguration::addSweep(const std::string& channelId, const ImpedanceSweep& sweep) {
    if (sweep.resistances.empty() || sweep.phases.empty()) return;
    json entry{{"channel_id", channelId},
               {"timestamp", std::to_string(sweep.timestamp)},
               {"resistances", joinFixed(sweep.resistances)},
               {"phases", joinFixed(sweep.phases)}};
    // Measurements are kept whatever the size of the document; a sweep takes 5 values.
    const std::size_t added = jsonValueCount(entry);
    {
        std::lock_guard lock(mutex_);
        if (document_.is_null()) document_ = json::object();
        if (document_.is_object()) {
            if (!document_.contains(kImpedanceSweeps)) ++values_;
            json& history = document_[kImpedanceSweeps];
            if (history.is_null()) history = json::array();
            if (history.is_array()) {
                history.push_back(std::move(entry));
                values_ += added;
                return;
            }
        }
    }
    // A client replaced the document or the history by something that is not an array.
    ZLOG(Logger::LogLevel::Warning)
        << "Unable to store impedance sweep for channel ID = " << channelId;
}

void BremConfiguration::clearSweeps() {
    std::lock_guard lock(mutex_);
    if (!document_.is_object()) return;
    const auto history = document_.find(kImpedanceSweeps);
    if (history == document_.end()) return;
    values_ -= jsonValueCount(*history);
    document_.erase(history);
}

std::vector<ImpedanceSweep> BremConfiguration::sweepsFor(const std::string& channelId) {
    std::vector<ImpedanceSweep> sweeps;
    std::lock_guard lock(mutex_);
    if (!document_.is_object()) return sweeps;
    const auto history = document_.find(kImpedanceSweeps);
    if (history == document_.end() || !history->is_array()) return sweeps;
    for (const auto& entry : *history) {
        if (!entry.is_object()) continue;
        const auto id = entry.find("channel_id");
        if (id == entry.end() || *id != channelId) continue;
        try {
            sweeps.push_back(sweepOf(entry));
        } catch (const std::invalid_argument&) {
            ZLOG(Logger::LogLevel::Warning)
                << "Unable to parse impedance sweep for channel ID = " << channelId;
        } catch (const std::out_of_range&) {
            ZLOG(Logger::LogLevel::Warning)
                << "Unable to parse impedance sweep for channel ID = " << channelId;
        }
    }
    return sweeps;
}

void BremConfiguration::checkGrowth(std::ptrdiff_t change) const {
    if (change > 0 && values_ + static_cast<std::size_t>(change) > MaxValues) {
        throw BRALBadRequestException(tooManyValues("The configuration would hold"));
    }
}

void BremConfiguration::markDirtyFor(const Segments& segments) {
    if (!segments.empty() && segments.front() != kUiStates) dirty_ = true;
}

}  // namespace BRAL
