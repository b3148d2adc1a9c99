#include "configuration/BremXMLProjectDataProvider.hpp"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <boost/date_time/date_parsing.hpp>
#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/date_time/time_parsing.hpp>
#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <boost/tokenizer.hpp>
#include <chrono>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "Logger.hpp"
#include "data/JsonNesting.hpp"
#include "device/ZeltoIDGenerator.hpp"
#include "objects/BRALDeviceModelMap.hpp"
#include "project/ProjectStoreRecallException.hpp"
#include "project/XMLNestingGuard.hpp"

namespace BRAL {

namespace {

namespace pt = boost::property_tree;
using Common::ProjectStoreRecallException;
using nlohmann::json;

const char* const kParseError = "Unable to parse xml file during import.";
const char* const kDspNodeError =
    "DSP node frames are no longer supported. Use an older Brem (1.3.x) to open file";
const char* const kFrameIdError = "FrameID could not be parsed.";
const char* const kChannelError = "Unable to find channel with ID.";
const char* const kChannelDataError = "Imported frames refer to too much channel data.";
const char* const kComponentError = "Unrecognized component name.";
const char* const kModelError = "Unknown device model in imported frame.";
const char* const kFrameKeyError = "Frame key not found in BRAL";

const std::string kAdaptationLayerComponent = "BRAdaptationLayer";
const std::string kExtensionComponent = "vosk";

// Every import of the process draws its virtual frame identifiers from here, so that they never
// repeat within a run.
std::atomic<std::uint64_t> virtualFrameCounter{0};

[[noreturn]] void fail(const char* message) {
    throw ProjectStoreRecallException(ProjectStoreRecallException::kMalformedPackage, message);
}

pt::ptree parseDocument(const std::string& text) {
    // The reader recurses once per nested element; a document nested too deeply is refused like
    // one that does not parse, before the reader sees it. One with more nodes than the bound
    // would cost more memory than any real project and is refused with a text of its own.
    switch (Common::xmlWithinBounds(text, BremXMLProjectDataProvider::MaxNestingDepth,
                                    BremXMLProjectDataProvider::MaxNodes)) {
        case Common::XmlBounds::TooDeep:
            fail(kParseError);
        case Common::XmlBounds::TooManyNodes:
            throw ProjectStoreRecallException(
                ProjectStoreRecallException::kMalformedPackage,
                "Imported file has more than " +
                    std::to_string(BremXMLProjectDataProvider::MaxNodes) +
                    " elements and attributes.");
        case Common::XmlBounds::Within:
            break;
    }
    std::istringstream in(text);
    pt::ptree document;
    try {
        pt::read_xml(in, document, pt::xml_parser::trim_whitespace);
    } catch (const pt::xml_parser_error&) {
        fail(kParseError);
    }
    return document;
}

// The first child called `name`, in document order; null when there is none.
template <typename Tree>
Tree* firstChild(Tree& tree, std::string_view name) {
    for (auto& [key, child] : tree) {
        if (key == name) return &child;
    }
    return nullptr;
}

// The JSON text of an element as the property tree writes it: an object of its children, each
// child with children an object again and every other a text. Throws the writer's error for an
// element holding text beside children, or text of its own.
std::string jsonTextOf(const pt::ptree& element) {
    std::ostringstream text;
    pt::write_json(text, element, false);
    return text.str();
}

json parseJsonText(const std::string& text) {
    // The document's nesting bound keeps this text within the same bound; checked again here so
    // that the recursive operations on the parsed value (copies, dumps) stay bounded whatever
    // produced the text.
    if (!Common::jsonNestingWithin(text, BremXMLProjectDataProvider::MaxNestingDepth))
        fail(kParseError);
    return json::parse(text);
}

// A member the import needs as a text. A missing member reads as null, so that it fails with
// the JSON library's type error as a member of any other type does.
const std::string& textMember(const json& object, const char* name) {
    static const json missing;
    const auto found = object.find(name);
    return (found == object.end() ? missing : *found).get_ref<const std::string&>();
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isHexNumber(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isHexDigit);
}

// The frame's number from its "device_id": empty for a frame without a device (0), otherwise
// "<A>:<B>" in hexadecimal, giving the low 32 bits of A above all 64 bits of B. Checked by hand
// rather than with a regular expression, whose matcher recurses once per character.
std::uint64_t frameIdOf(const std::string& deviceId) {
    if (deviceId.empty()) return 0;
    const std::size_t colon = deviceId.find(':');
    if (colon == std::string::npos || !isHexNumber(std::string_view(deviceId).substr(0, colon)) ||
        !isHexNumber(std::string_view(deviceId).substr(colon + 1))) {
        fail(kFrameIdError);
    }
    // Either number read as signed 64 bits: std::out_of_range beyond that.
    const long long high = std::stoll(deviceId.substr(0, colon), nullptr, 16);
    const long long low = std::stoll(deviceId.substr(colon + 1), nullptr, 16);
    return (static_cast<std::uint64_t>(high) & 0xFFFFFFFFu) << 32 | static_cast<std::uint64_t>(low);
}

// "VIRTUAL_<n>_<ns>" for a frame without a device: the next number of the process-wide counter
// and the monotonic clock in nanoseconds.
std::string virtualIdentifier() {
    const std::uint64_t number = ++virtualFrameCounter;
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    std::string identifier = "VIRTUAL_" + std::to_string(number) + "_" + std::to_string(now);
    ZLOG(Logger::LogLevel::Debug) << "Generated UID: '" << identifier << "'";
    return identifier;
}

// Boost's tokenizer by default separates at every whitespace and punctuation character of the
// "C" locale and drops empty tokens. The same rule without the locale functions, which must not
// be given bytes above 0x7F as negative chars.
bool separatesTokens(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == ' ' || (u >= '\t' && u <= '\r') || (u >= '!' && u <= '/') ||
           (u >= ':' && u <= '@') || (u >= '[' && u <= '`') || (u >= '{' && u <= '~');
}

std::vector<std::string> tokensOf(const std::string& text) {
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (start < text.size()) {
        while (start < text.size() && separatesTokens(text[start])) ++start;
        std::size_t end = start;
        while (end < text.size() && !separatesTokens(text[end])) ++end;
        if (end > start) tokens.push_back(text.substr(start, end - start));
        start = end;
    }
    return tokens;
}

// The offset of the host's standard time from UTC in seconds, east positive; daylight saving
// time is never applied.
long standardUtcOffset() {
    ::tzset();
    return -::timezone;
}

// Boost's conversion of a text to unsigned short multiplies in int before it checks that a
// character is a digit, which overflows for a character below '0' or above 0x7F a few places
// before the end of the text. Such a text never converts: it is refused here, with the error the
// conversion raises, before the conversion sees it.
void checkUnsignedShortText(const std::string& text) {
    const std::size_t sign = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (std::any_of(text.begin() + sign, text.end(), [](char c) { return c < '0' || c > '9'; })) {
        throw boost::bad_lexical_cast(typeid(std::string), typeid(unsigned short));
    }
}

// What boost::date_time::parse_delimited_time<ptime>(text, 'T') does, step by step and with the
// same errors, with each text that it converts to unsigned short checked first: the year, a month
// given as a number and the day of the date, the minutes and seconds of the time of day.
boost::posix_time::ptime parseDelimitedDateTime(const std::string& text) {
    using Separators = boost::char_separator<char>;
    using Tokens = boost::tokenizer<Separators>;
    std::string date;
    std::string timeOfDay;
    boost::date_time::split(text, 'T', date, timeOfDay);
    std::size_t position = 0;
    for (const auto& token : Tokens(date, Separators(",-. /"))) {
        if (position != 1 || (token[0] >= '0' && token[0] <= '9')) checkUnsignedShortText(token);
        if (++position == 3) break;
    }
    const auto day = boost::date_time::parse_date<boost::gregorian::date>(date);
    position = 0;
    for (const auto& token : Tokens(timeOfDay, Separators("-:,."))) {
        if (position == 1 || position == 2) checkUnsignedShortText(token);
        if (++position == 3) break;
    }
    return boost::posix_time::ptime(
        day, boost::date_time::parse_delimited_time_duration<boost::posix_time::time_duration>(
                 timeOfDay));
}

// The seconds since 1970-01-01 00:00 UTC of a local standard date-time text of release 1.3:
// "<date>T<time of day>" as Boost's delimited parser reads them ("2019-03-07T14:05:09.250"),
// fractions dropped, given the host's standard UTC offset (see standardUtcOffset, taken once for
// many texts: it looks at the zone file each time). Throws the date-time library's error for a
// text it cannot read.
std::int64_t legacySeconds(const std::string& text, long utcOffset) {
    const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return (parseDelimitedDateTime(text) - epoch).total_seconds() - utcOffset;
}

}  // namespace

BremXMLProjectDataProvider::BremXMLProjectDataProvider(const std::string& document) {
    pt::ptree parsed = parseDocument(document);
    pt::ptree& legacy = parsed.get_child("configuration");
    pt::ptree sections;
    // Each with the length of the text it was read from.
    std::vector<std::pair<json, std::size_t>> channels;
    for (auto& [name, section] : legacy) {
        if (name == "frames") {
            for (const auto& frame : section) addFrame(parseJsonText(jsonTextOf(frame.second)));
        } else if (name == "channels") {
            for (const auto& channel : section) {
                const std::string text = jsonTextOf(channel.second);
                channels.emplace_back(parseJsonText(text), text.size());
            }
        } else {
            // Moved rather than copied: the sweep history can make up most of the document.
            sections.push_back(pt::ptree::value_type(name, pt::ptree()))->second.swap(section);
        }
    }
    configuration_.push_back(pt::ptree::value_type("configuration", pt::ptree()))
        ->second.swap(sections);
    linkChannels(channels);
    convertSweepTimestamps();
}

void BremXMLProjectDataProvider::addFrame(json frame) {
    if (textMember(frame, "frame_type") == "dspnode") fail(kDspNodeError);
    const std::uint64_t frameId = frameIdOf(textMember(frame, "device_id"));
    const std::string identifier = frameId == 0 ? virtualIdentifier() : std::to_string(frameId);
    frame["unique_id"] = identifier;
    // A later frame of the same device replaces an earlier one.
    frames_[Common::uuidToText(Common::deviceIdFromText(identifier))] = std::move(frame);
}

void BremXMLProjectDataProvider::linkChannels(
    const std::vector<std::pair<json, std::size_t>>& channels) {
    // The first channel of each id; channels whose id is no text cannot be named.
    std::unordered_map<std::string, std::size_t> byId;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const auto id = channels[i].first.find("id");
        if (id != channels[i].first.end() && id->is_string()) {
            byId.emplace(id->get<std::string>(), i);
        }
    }
    std::size_t linkedBytes = 0;
    for (auto& frame : frames_) {
        json linked = json::array();
        for (const auto& token : tokensOf(textMember(frame, "channels"))) {
            const auto found = byId.find(token);
            if (found == byId.end()) fail(kChannelError);
            const auto& [channel, size] = channels[found->second];
            linkedBytes += size;
            if (linkedBytes > MaxLinkedChannelBytes) fail(kChannelDataError);
            linked.push_back(channel);
        }
        frame["channels"] = std::move(linked);
    }
}

void BremXMLProjectDataProvider::convertSweepTimestamps() {
    pt::ptree* sweeps = firstChild(configuration_.front().second, "impedance_sweeps");
    if (sweeps == nullptr) return;
    const long utcOffset = standardUtcOffset();
    for (auto& [name, sweep] : *sweeps) {
        if (name != "impedance_sweep") continue;
        if (pt::ptree* timestamp = firstChild(sweep, "timestamp")) {
            timestamp->data() = std::to_string(legacySeconds(timestamp->data(), utcOffset));
        }
    }
}

Common::ProjectHeader BremXMLProjectDataProvider::header() const {
    const pt::ptree* project = &configuration_;
    for (const char* name : {"configuration", "settings", "setting", "project"}) {
        if (project != nullptr) project = firstChild(*project, name);
    }
    return Common::ProjectHeader{project != nullptr ? project->data() : std::string(),
                                 "Imported from Brem 1.3", "", "", "0"};
}

std::vector<std::string> BremXMLProjectDataProvider::componentNames() const {
    return {kAdaptationLayerComponent, kExtensionComponent};
}

Common::Bytes BremXMLProjectDataProvider::componentSettings(const std::string& name) const {
    if (name == kAdaptationLayerComponent) {
        // The form in which the configuration store writes its XML.
        std::ostringstream xml;
        pt::write_xml(xml, configuration_, pt::xml_writer_settings<std::string>(' ', 0, "utf-8"));
        // Both texts are moved in: they make up most of the settings.
        json settings = json::object();
        settings["bral"] = frames_.empty() ? std::string() : frames_.dump();
        settings["configuration"] = std::move(xml).str();
        settings["version"] = 1;
        return Common::bytesFromText(settings.dump());
    }
    if (name == kExtensionComponent) {
        return Common::bytesFromText(json{{"vosk_feature_set", "brem"}}.dump());
    }
    fail(kComponentError);
}

std::vector<Common::DeviceDescriptor> BremXMLProjectDataProvider::devices() const {
    std::vector<Common::DeviceDescriptor> devices;
    for (const auto& [uuid, frame] : frames_.items()) {
        Common::DeviceDescriptor device;
        device.deviceUUID = Common::uuidFromText(uuid);
        const auto model = frame.find("model");
        if (model == frame.end()) fail(kModelError);
        // Model numbers are 32 bits wide, as they were where release 1.3 read them.
        unsigned long number = 0;
        try {
            number = std::stoul(model->get<std::string>());
        } catch (const std::invalid_argument&) {
            throw std::invalid_argument("invalid stoul argument");
        } catch (const std::out_of_range&) {
            throw std::out_of_range("stoul argument out of range");
        }
        if (number > std::numeric_limits<std::uint32_t>::max()) {
            throw std::out_of_range("stoul argument out of range");
        }
        const auto modelName = frame.find("model_name");
        const std::string name = modelName == frame.end() ? "" : modelName->get<std::string>();
        try {
            device.deviceTypeID = BRALDeviceModelMap::modelName(
                static_cast<std::int32_t>(static_cast<std::uint32_t>(number)), name);
        } catch (const BRALDeviceModelMap::BRALDeviceModelMapNotFoundException&) {
            fail(kModelError);
        }
        devices.push_back(std::move(device));
    }
    return devices;
}

Common::Bytes BremXMLProjectDataProvider::deviceSettings(
    const Common::DeviceDescriptor& device) const {
    const auto stored = frames_.find(Common::uuidToText(device.deviceUUID));
    if (stored == frames_.end()) fail(kFrameKeyError);
    json frame = *stored;
    const long utcOffset = standardUtcOffset();
    for (auto& channel : frame["channels"]) {
        const auto calibrated = channel.find("last_calibrated");
        if (calibrated != channel.end() && *calibrated != "") {
            *calibrated = std::to_string(legacySeconds(calibrated->get<std::string>(), utcOffset));
        }
    }
    const std::string data = frame.dump();
    // Members in this order, which the device extension relies on.
    const nlohmann::ordered_json header{{"data_size", std::to_string(data.size())},
                                        {"format", "BREM_LEGACY_JSON"},
                                        {"frame_id", frameIdOf(textMember(frame, "device_id"))},
                                        {"type_id", device.deviceTypeID},
                                        {"unique_id", textMember(frame, "unique_id")},
                                        {"version", "0"}};
    const std::string head = header.dump();
    // The offset of the frame data, little-endian.
    const auto offset = static_cast<std::uint32_t>(4 + head.size());
    Common::Bytes block;
    block.reserve(offset + data.size());
    for (int shift = 0; shift < 32; shift += 8) {
        block.push_back(static_cast<std::uint8_t>(offset >> shift));
    }
    block.insert(block.end(), head.begin(), head.end());
    block.insert(block.end(), data.begin(), data.end());
    return block;
}

}  // namespace BRAL
