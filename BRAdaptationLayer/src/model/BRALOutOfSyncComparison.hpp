#pragma once

#include <boost/uuid/uuid.hpp>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "model/IBRALIDGenerator.hpp"
#include "objects/BRALDeviceContext.hpp"
#include "objects/IBRALChannel.hpp"
#include "objects/IBRALFrame.hpp"

namespace BRAL {

// The settings in which a device that came back with other values than the project's differs
// from it: a temporary frame over the device's ready incoming instance is compared with the
// project's frame, setting by setting, into rows of display texts.

// The frame over the device's ready incoming instance, built like every frame (so it and its
// channels get the project frame's identifiers); null when the device has no such instance.
std::shared_ptr<IBRALFrame> createComparisonFrame(const BRALDeviceContext& context,
                                                  std::weak_ptr<IBRALIDGenerator> idGenerator,
                                                  const boost::uuids::uuid& deviceId);

// Appends the rows of the two frames and of their channels, paired by position, to `rows` (null
// or an array).
void compareFrames(nlohmann::json& rows, IBRALFrame& projectFrame, IBRALFrame& comparisonFrame);

void compareChannels(const nlohmann::json& projectFrameJSON,
                     const nlohmann::json& comparisonFrameJSON, nlohmann::json& rows,
                     IBRALChannel& projectChannel, IBRALChannel& comparisonChannel);

// Whether the patch operation gives a row; when it does, its two texts are appended to `row`.
bool settingTexts(const nlohmann::json& operation, const nlohmann::json& projectSetting,
                  const nlohmann::json& comparisonSetting, nlohmann::json& row);

// How a setting ({name: value}) is shown to the user.
std::string displayText(const nlohmann::json& setting);

}  // namespace BRAL
