#pragma once

#include <atomic>
#include <boost/uuid/uuid.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/Bytes.hpp"
#include "http/Segments.hpp"
#include "model/FrameRegistry.hpp"
#include "model/ModelEventAnnouncer.hpp"
#include "model/ModelProjectData.hpp"
#include "model/ModelRequests.hpp"
#include "objects/IBRALFrame.hpp"
#include "system/IEvent.hpp"

namespace Common {
class IProjectDataProvider;
}

namespace BRAL {

class BremConfiguration;

// The application's model: one frame per managed device, kept in step with the device layer,
// stored and rebuilt with the project, and the requests the application runs on it. The rest of
// the adaptation layer talks to this class; it hands the work to its parts (the frame registry,
// the event announcer, the project data and the requests) and keeps the routes of single frames
// and channels itself.
//
// The model mutex (plain, not recursive) serialises the model's operations as the adaptation
// layer's routes use them. The parts guard their own state with leaf mutexes, so that a project
// recall that reaches the model from elsewhere cannot tear it.
class ZeltoModelAdapter : public std::enable_shared_from_this<ZeltoModelAdapter> {
  public:
    using SyncResult = FrameRegistry::SyncResult;

    ZeltoModelAdapter();

    // Frames added on request beyond this many frames in all are refused.
    static constexpr std::size_t kMaxFrames = 2000;
    // Another limit than kMaxFrames, for tests that cannot afford thousands of frames.
    void setFrameLimit(std::size_t limit) { frameLimit_ = limit; }

    std::shared_ptr<std::mutex> modelMutex() const { return modelMutex_; }
    void setConfiguration(std::weak_ptr<BremConfiguration> configuration);

    // Under the model mutex.
    void setEventListener(std::weak_ptr<Common::IEventHandler> listener);
    void clearEventListener(std::weak_ptr<Common::IEventHandler> listener);

    // "project_up_to_date", or "project_dirty" once each time the project turns dirty: a
    // change to a project that is already dirty is not announced again.
    void announceProjectState(bool dirty) { events_->announceProjectState(dirty); }
    void announceUiStates(const nlohmann::json& uiStates) { events_->announceUiStates(uiStates); }

    bool frameListDirty() const { return frames_.listChanged(); }
    bool anyFrameDirty();
    void markAllClean() { frames_.markAllClean(); }

    // The frames' application data keyed by device UUID; see ModelProjectData.
    Common::Bytes store() { return project_.store(); }
    void recall(const Common::Bytes& data) { project_.recall(data); }
    // Recreates the frames after a project recall, with the identifiers they were stored with.
    void rebuild() { project_.rebuild(); }
    // With the model mutex held by the caller.
    void recallFromPackage(const Common::IProjectDataProvider& provider) {
        project_.recallFromPackage(provider);
    }
    void resetModel() { project_.resetModel(); }

    // A started job; its results arrive as request status events.
    void executeRequests(const std::string& body);

    std::shared_ptr<IBRALFrame> createFrame(const boost::uuids::uuid& device) {
        return frames_.createFrame(device);
    }
    SyncResult synchronizeDeviceList() { return frames_.synchronize(); }

    // Routes of single frames and channels; each takes the model mutex. A route is handed the
    // path after its first segment ("frames", "channels" or "impedances") and takes what it
    // reads of it:
    //   frameQuery      [<id> [channels [<channel id>]]]
    //   channelQuery    [<channel id>]
    //   impedanceQuery  <channel id> [all]
    //   updateFrame     <id>, or <id> channels <channel id> (the channel is found by its own
    //                   identifier)
    //   updateChannel   <channel id>
    //   deleteFrame     <id>, the one segment left
    // The answers as compact JSON text.
    std::string frameQuery(Common::Segments& path);
    std::string channelQuery(Common::Segments& path);
    nlohmann::json impedanceQuery(Common::Segments& path);
    // Every frame's and channel's JSON text as the listings answer it (kept between changes) and
    // as built anew; the two are the same unless a kept text missed a change.
    struct TextCheck {
        std::string path, kept, built;
    };
    std::vector<TextCheck> checkKeptTexts();
    bool allFramesSynced();
    std::string exportImpedanceSweeps();
    nlohmann::json postFrame(const nlohmann::json& body);
    nlohmann::json postChannel(const std::string& body);
    nlohmann::json updateFrame(Common::Segments& path, const std::string& body);
    nlohmann::json updateChannel(Common::Segments& path, const std::string& body);
    void deleteFrame(Common::Segments& path);
    void subscribeFrame(const std::string& id, const std::string& attribute);
    void subscribeChannel(const std::string& id, const std::string& attribute);
    void unsubscribeFrame(const std::string& id, const std::string& attribute);
    void unsubscribeChannel(const std::string& id, const std::string& attribute);

  private:
    std::shared_ptr<BremConfiguration> Configuration() const;

    const std::shared_ptr<std::mutex> modelMutex_;
    std::atomic<std::size_t> frameLimit_{kMaxFrames};
    // Under the model mutex: the sizes of the last listings of all frames and all channels, by
    // which the next ones are sized at first.
    std::size_t frameListingSize_ = 0;
    std::size_t channelListingSize_ = 0;

    mutable std::mutex configurationMutex_;  // leaf
    std::weak_ptr<BremConfiguration> configuration_;

    // Shared with the frames, which report their changes to it.
    const std::shared_ptr<ModelEventAnnouncer> events_;
    FrameRegistry frames_;
    ModelProjectData project_;
    ModelRequests requests_;
};

}  // namespace BRAL
