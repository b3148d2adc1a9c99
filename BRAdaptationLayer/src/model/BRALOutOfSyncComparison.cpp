/*
 * Lists where a project frame and a frame over the device's incoming instance differ. The JSON
 * patch between the two serves only to find the names of differing members; the values shown are
 * then fetched from both sides with settingJSON, and settingTexts decides whether a row results.
 * compareFrames handles the frame itself and passes each pair of channels to compareChannels,
 * which works the same way. A row has nine cells: device identifier, "frame" or "channel", setting
 * name, project text, device text, and four that tell which frames or channels are meant.
 */
#include "model/BRALOutOfSyncComparison.hpp"

#include <cstdio>

#include "device/IDevice.hpp"
#include "device/IDeviceManager.hpp"
#include "objects/BRALFrame.hpp"

namespace BRAL {

namespace {

using nlohmann::json;

constexpr const char* kSeparator = " | ";

// Zero, false and an empty text count as settings; only null and containers without members are
// empty.
bool isEmptySetting(const json& setting) {
    return setting.is_null() || ((setting.is_object() || setting.is_array()) && setting.empty());
}

// The member name a patch operation concerns: its path without the leading "/".
std::string settingName(const json& operation) {
    // Inner slashes stay: "/mute" gives "mute", but "/a/b" gives "a/b".
    std::string path = operation.at("path").get<std::string>();
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    return path;
}

// An absent member becomes null, so a row keeps its number of cells.
json member(const json& object, const char* name) {
    return object.is_object() && object.contains(name) ? object.at(name) : json();
}

// "frame name | channel number", the channel number being its "channel_id" plus one.
std::string channelPlace(const json& frame, const json& channel) {
    const auto name = member(frame, "name");
    const auto channelId = member(channel, "channel_id");
    // Text and number both reach stoll as digits, so 0 and "0" give channel 1. A missing
    // "channel_id" dumps as "null", on which stoll throws std::invalid_argument.
    const auto number =
        std::stoll(channelId.is_string() ? channelId.get<std::string>() : channelId.dump());
    return (name.is_string() ? name.get<std::string>() : name.dump()) + kSeparator +
           std::to_string(number + 1);
}

}  // namespace

std::shared_ptr<IBRALFrame> createComparisonFrame(const BRALDeviceContext& context,
                                                  std::weak_ptr<IBRALIDGenerator> idGenerator,
                                                  const boost::uuids::uuid& deviceId) {
    auto device = context.devices->GetDevice(deviceId);
    // Held until BRALFrame::create returns, so the incoming entry is used under the same lock
    // under which it was read.
    std::lock_guard lock(*device->GetLock());
    Common::DeviceInstanceEntry incoming;
    try {
        incoming = device->GetReadyIncomingInstance();
    } catch (const Common::IDevice::DeviceInstanceNotFoundException&) {
        return nullptr;
    }
    return BRALFrame::create(context, std::move(idGenerator), device, incoming);
}

std::string displayText(const json& setting) {
    if (!setting.is_object() || setting.size() != 1) return "";
    const auto only = setting.begin();
    const std::string& name = only.key();
    const json& value = only.value();
    // The named settings must be tested before the general types: by type alone, a flexi_mode of 1
    // would show as "1".
    if (name == "flexi_mode") return value.get<double>() != 0 ? "Custom" : "Auto";
    if (name == "mute") {
        const bool muted = value.is_boolean() ? value.get<bool>() : value.get<double>() != 0;
        return muted ? "Muted" : "Unmuted";
    }
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_float()) {
        char text[64];
        // Six decimals are printed, so -3.5 shows as "-3.500000".
        std::snprintf(text, sizeof text, "%f", value.get<double>());
        return text;
    }
    if (value.is_boolean()) return value.get<bool>() ? "On" : "Off";
    if (value.is_number_integer()) return value.dump();
    return "";
}

bool settingTexts(const json& operation, const json& projectSetting, const json& comparisonSetting,
                  json& row) {
    const auto op = operation.at("op").get<std::string>();
    std::string projectText, deviceText;
    // The patch leads from the project to the device, so "add" means that the project lacks the
    // member and "remove" that the device does. An empty setting is accepted only on the side that
    // the operation says is lacking; with "replace" both must be present.
    if (isEmptySetting(projectSetting)) {
        if (op != "add") return false;
    } else {
        projectText = displayText(projectSetting);
    }
    if (isEmptySetting(comparisonSetting)) {
        if (op != "remove") return false;
    } else {
        deviceText = displayText(comparisonSetting);
    }
    // Values that differ but read the same give no row, such as a mute of false against 0, or two
    // floats that differ only after the sixth decimal.
    if (projectText == deviceText) return false;
    row.push_back(projectText);
    row.push_back(deviceText);
    return true;
}

void compareFrames(json& rows, IBRALFrame& projectFrame, IBRALFrame& comparisonFrame) {
    const auto a = projectFrame.toJSON();
    const auto b = comparisonFrame.toJSON();
    // The project must stay the first argument, because settingTexts reads "add" and "remove" in
    // that direction.
    for (const auto& operation : json::diff(a, b)) {
        const auto name = settingName(operation);
        json row = json::array({member(a, "device_id"), "frame", name});
        if (!settingTexts(operation, projectFrame.settingJSON(name),
                          comparisonFrame.settingJSON(name), row)) {
            continue;
        }
        row.push_back(member(a, "name"));
        row.push_back(member(b, "name"));
        row.push_back(member(a, "id"));
        row.push_back(member(b, "id"));
        // A null `rows` becomes an array with the first row and stays null when nothing differs.
        rows.push_back(std::move(row));
    }
    const auto projectChannels = projectFrame.channels();
    const auto comparisonChannels = comparisonFrame.channels();
    // Channels beyond the shorter of the two lists are not compared.
    for (std::size_t i = 0; i < projectChannels.size() && i < comparisonChannels.size(); ++i) {
        compareChannels(a, b, rows, *projectChannels[i], *comparisonChannels[i]);
    }
}

void compareChannels(const json& projectFrameJSON, const json& comparisonFrameJSON, json& rows,
                     IBRALChannel& projectChannel, IBRALChannel& comparisonChannel) {
    const auto a = projectChannel.toJSON();
    const auto b = comparisonChannel.toJSON();
    for (const auto& operation : json::diff(a, b)) {
        const auto name = settingName(operation);
        json row = json::array({member(projectFrameJSON, "device_id"), "channel", name});
        if (!settingTexts(operation, projectChannel.settingJSON(name),
                          comparisonChannel.settingJSON(name), row)) {
            continue;
        }
        // For a frame named "Left" and a "channel_id" of 0 this cell reads "Left | 1".
        row.push_back(channelPlace(projectFrameJSON, a));
        row.push_back(channelPlace(comparisonFrameJSON, b));
        row.push_back(member(a, "name"));
        row.push_back(member(b, "name"));
        rows.push_back(std::move(row));
    }
}

}  // namespace BRAL
