#include "configuration/ImpedanceSweepCsvExporter.hpp"

#include <ctime>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "configuration/IBremImpedanceSweepHistoryAccessor.hpp"
#include "objects/DecimalText.hpp"
#include "objects/IBRALChannel.hpp"
#include "objects/IBRALFrame.hpp"

namespace BRAL {

namespace {

using nlohmann::json;
using Row = std::vector<std::string>;

const Row kHeader{"Serial Number",
                  "Frame ID",
                  "Model",
                  "Frame Name",
                  "Placement",
                  "Tags",
                  "Zone",
                  "Module Name",
                  "DSP Channel Name",
                  "Power Channel Name",
                  "Power Channel Number",
                  "Date",
                  "Time",
                  "DC Resistance",
                  "Frequency",
                  "Impedance Magnitude",
                  "Impedance Phase"};

// A member of a JSON object as cell text: a text as it is, any other value as compact JSON;
// `fallback` when `object` is not an object or lacks the member.
std::string member(const json& object, const char* name, const std::string& fallback = "") {
    if (!object.is_object()) return fallback;
    const auto found = object.find(name);
    if (found == object.end()) return fallback;
    if (found->is_string()) return found->get<std::string>();
    return found->dump(-1, ' ', false, json::error_handler_t::replace);
}

// A text cell that a spreadsheet shows as the text it is: a value beginning with a character
// that starts a formula ("=", "+", "-", "@", a tab or a carriage return) gets a leading "'", which
// the spreadsheet takes as "this is text". Only for texts from clients, devices and projects;
// number cells keep their signs.
std::string textCell(std::string text) {
    static constexpr std::string_view kFormulaStarts = "=+-@\t\r";
    if (!text.empty() && kFormulaStarts.find(text.front()) != std::string_view::npos) {
        text.insert(text.begin(), '\'');
    }
    return text;
}

// The non-empty parts of room, rack and position, joined by ".".
std::string placement(const json& frame) {
    std::string text;
    for (const char* name : {"room", "rack", "position"}) {
        const std::string part = member(frame, name);
        if (part.empty()) continue;
        if (!text.empty()) text += '.';
        text += part;
    }
    return text;
}

// The channel's zero-based "channel_id" counted from one; empty when it does not start with a
// number.
std::string powerChannelNumber(const json& channel) {
    try {
        return std::to_string(static_cast<long long>(std::stoi(member(channel, "channel_id"))) + 1);
    } catch (const std::invalid_argument&) {
        return "";
    } catch (const std::out_of_range&) {
        return "";
    }
}

std::string localTime(std::int64_t timestamp, const char* format) {
    const auto time = static_cast<std::time_t>(timestamp);
    std::tm local{};
    if (localtime_r(&time, &local) == nullptr) return "";
    char text[64];
    return std::string(text, std::strftime(text, sizeof text, format, &local));
}

// The values from the second one on, each preceded by a space.
std::string pointsAfterFirst(const std::vector<float>& values) {
    std::string text;
    for (std::size_t i = 1; i < values.size(); ++i) {
        text += ' ';
        text += fixedOneDecimal(values[i]);
    }
    return text;
}

Row sweepRow(const json& frame, const json& channel, const ImpedanceSweep& sweep) {
    Row row{textCell(member(frame, "serial_number", "N/A")),
            textCell(member(frame, "device_id", "N/A")),
            textCell(member(frame, "model_name", "Unknown")),
            textCell(member(frame, "name")),
            textCell(placement(frame)),
            textCell(member(channel, "tags")),
            textCell(member(channel, "zone")),
            textCell(member(channel, "mod_label", "N/A")),
            textCell(member(channel, "dsp_label")),
            textCell(member(channel, "name")),
            powerChannelNumber(channel)};
    if (sweep.frequencies.empty() || sweep.resistances.empty() || sweep.phases.empty()) {
        return row;
    }
    row.push_back(localTime(sweep.timestamp, "%Y-%m-%d"));
    row.push_back(localTime(sweep.timestamp, "%H:%M:%S"));
    row.push_back(fixedOneDecimal(sweep.resistances.front()));
    row.push_back(pointsAfterFirst(sweep.frequencies));
    row.push_back(pointsAfterFirst(sweep.resistances));
    row.push_back(pointsAfterFirst(sweep.phases));
    return row;
}

void writeRow(std::string& csv, const Row& row) {
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) csv += ',';
        csv += '"';
        for (const char c : row[i]) {
            if (c == '"') csv += '"';
            csv += c;
        }
        csv += '"';
    }
    csv += '\n';
}

}  // namespace

ImpedanceSweepCsvExporter::ImpedanceSweepCsvExporter(
    std::shared_ptr<IBremImpedanceSweepHistoryAccessor> history,
    const std::vector<std::shared_ptr<IBRALFrame>>& frames)
    : history_(std::move(history)), frames_(frames) {}

std::string ImpedanceSweepCsvExporter::exportCsv() {
    std::string csv = "sep=,\n";
    writeRow(csv, kHeader);
    for (const auto& frame : frames_) {
        if (!frame || !history_) continue;
        const json frameJson = frame->toJSON();
        for (const auto& channel : frame->channels()) {
            if (!channel) continue;
            const json channelJson = channel->toJSON();
            for (const auto& sweep : history_->sweepsFor(channel->id())) {
                writeRow(csv, sweepRow(frameJson, channelJson, sweep));
            }
        }
    }
    return csv;
}

}  // namespace BRAL
