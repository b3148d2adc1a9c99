#include "model/ModelProjectData.hpp"

#include <algorithm>
#include <climits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BRALEvent.hpp"
#include "BRALExceptions.hpp"
#include "Logger.hpp"
#include "data/JsonNesting.hpp"
#include "device/ZeltoIDGenerator.hpp"
#include "model/BRALPermMapSeqIDGenerator.hpp"
#include "model/FrameRegistry.hpp"
#include "model/ModelEventAnnouncer.hpp"
#include "project/IProjectManager.hpp"
#include "system/IZeltoBackend.hpp"

namespace BRAL {

namespace {

using nlohmann::json;

// Channel number of a channel block role "Dev.Channels.N"; blocks named otherwise sort last.
unsigned long long channelNumberOf(const std::string& role) {
    static const std::string prefix = "Dev.Channels.";
    if (role.rfind(prefix, 0) != 0) return ULLONG_MAX;
    const auto digits = role.substr(prefix.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        return ULLONG_MAX;
    }
    try {
        return std::stoull(digits);
    } catch (const std::exception&) {
        return ULLONG_MAX;
    }
}

// Identifiers are texts; data that passed through other writers may hold them as numbers.
bool isIdentifier(const json& id) {
    return id.is_string() || id.is_number_integer();
}
std::string identifierText(const json& id) {
    return id.is_string() ? id.get<std::string>() : id.dump();
}

}  // namespace

ModelProjectData::ModelProjectData(FrameRegistry& frames, ModelEventAnnouncer& events)
    : frames_(frames), events_(events) {}

Common::Bytes ModelProjectData::store() {
    json stored = json::object();
    for (const auto& [id, frame] : frames_.frames()) {
        try {
            stored[Common::uuidToText(frame->deviceId())] = frame->storeJSON();
        } catch (const BRALObjectException& e) {
            ZLOG(Logger::LogLevel::Warning) << "Frame " << id << " not stored: " << e.message();
        }
    }
    return Common::bytesFromText(compactJSON(stored));
}

void ModelProjectData::recall(const Common::Bytes& data) {
    if (!Common::jsonNestingWithin(
            std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
            Common::kMaxDataNesting)) {
        throw BRALBadRequestException();
    }
    frames_.setWaitingFrameData(data.empty() ? json::object()
                                             : json::parse(data.begin(), data.end()));
}

void ModelProjectData::ReserveStoredIds(const json& stored, BRALPermMapSeqIDGenerator& generator) {
    for (const auto& [key, frame] : stored.items()) {
        const auto uuid = Common::uuidFromText(key);
        if (!frame.is_object()) continue;
        const auto id = frame.find("id");
        if (id != frame.end() && isIdentifier(*id)) {
            generator.reserveFrameId(uuid, identifierText(*id));
        }
        const auto channels = frame.find("channels");
        if (channels == frame.end()) continue;
        std::vector<json> ordered;
        if (channels->is_array()) {
            ordered.assign(channels->begin(), channels->end());
        } else if (channels->is_object()) {
            // Stored by channel block role: their order is that of the channel numbers.
            std::vector<std::pair<unsigned long long, json>> byNumber;
            for (const auto& [role, channel] : channels->items()) {
                byNumber.emplace_back(channelNumberOf(role), channel);
            }
            std::stable_sort(byNumber.begin(), byNumber.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (auto& entry : byNumber) ordered.push_back(std::move(entry.second));
        }
        for (std::size_t k = 0; k < ordered.size(); ++k) {
            if (!ordered[k].is_object()) continue;
            const auto channelId = ordered[k].find("id");
            if (channelId != ordered[k].end() && isIdentifier(*channelId)) {
                generator.reserveChannelId(uuid, static_cast<std::int32_t>(k),
                                           identifierText(*channelId));
            }
        }
    }
}

void ModelProjectData::rebuild() {
    // A project recall that did not come through this layer's own routes (the generic
    // interface's) disposed of the devices without removing their frames; such frames would
    // answer "Frame no longer exist" for good. The frames of the recalled devices are built
    // afresh below.
    frames_.removeFramesOfReplacedDevices();
    const auto generator = frames_.renewIdGenerator();
    const json stored = frames_.waitingFrameData();
    const bool empty =
        stored.is_null() || ((stored.is_object() || stored.is_array()) && stored.empty());
    if (!empty) {
        try {
            ReserveStoredIds(stored, *generator);
        } catch (...) {
            frames_.setWaitingFrameData(json::object());
            throw;
        }
    }
    frames_.synchronize();
    // The recalled frames are clean: unless the frame list itself still counts as changed, the
    // next change of the project is news again.
    if (!frames_.listChanged()) events_.forgetDirtyAnnouncement();
    frames_.setWaitingFrameData(json::object());
}

void ModelProjectData::recallFromPackage(const Common::IProjectDataProvider& provider) {
    ReplaceProject([&] { Common::backendProjectManager()->recall(provider); });
}

void ModelProjectData::resetModel() {
    ReplaceProject([] { Common::backendProjectManager()->recallFromHistory(); });
}

void ModelProjectData::ReplaceProject(const std::function<void()>& recallProject) {
    // A recall that fails must not cost the running project its frames: the project manager
    // refuses most such recalls before it changes anything, and then the frames come back with
    // their data, identifiers and unsaved changes. (When it fails later, the devices are gone as
    // well and the rebuild leaves their frames out.)
    const Common::Bytes kept = store();
    std::set<boost::uuids::uuid> dirtyDevices;
    for (const auto& [id, frame] : frames_.frames()) {
        if (frame->isDirty()) dirtyDevices.insert(frame->deviceId());
    }
    frames_.removeAll();
    try {
        recallProject();
    } catch (...) {
        try {
            recall(kept);
            rebuild();
            for (const auto& [id, frame] : frames_.frames()) {
                if (dirtyDevices.count(frame->deviceId())) frame->setDirty(true);
            }
        } catch (const std::exception& e) {
            ZLOG(Logger::LogLevel::Error)
                << "The frames could not be restored after a failed recall: " << e.what();
        }
        throw;
    }
}

}  // namespace BRAL
