#pragma once

#include <atomic>
#include <boost/uuid/uuid.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "IBRALFrame.hpp"
#include "data/Bytes.hpp"
#include "system/IEvent.hpp"

namespace Common {
class IProjectDataProvider;
}

namespace BRAL {

class BremConfiguration;
class BRALPermMapSeqIDGenerator;
class IBRALChannel;

// The application's model: one frame per managed device, kept in step with the device layer,
// stored and rebuilt with the project, and the requests the application runs on it.
//
// The model mutex (plain, not recursive) serialises the model's operations as the adaptation
// layer's routes use them. Besides, a leaf mutex guards the frames map, the stored frame data,
// the identifier generator and the listener, so that a project recall that reaches the model
// from elsewhere cannot tear them; nothing is called while it is held.
class ZeltoModelAdapter : public std::enable_shared_from_this<ZeltoModelAdapter> {
  public:
    using Segments = std::vector<std::string>;
    struct SyncResult {
        std::set<std::string> added;
        std::set<std::string> removed;
    };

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
    void announceProjectState(bool dirty);
    void announceUiStates(const nlohmann::json& uiStates);

    bool frameListDirty() const { return frameListDirty_.load(); }
    bool anyFrameDirty();
    void markAllClean();

    // The frames' application data keyed by device UUID. Data nested deeper than
    // Common::kMaxDataNesting is refused unparsed with BRALBadRequestException: the rebuild and
    // every frame built from it copy it level by level.
    Common::Bytes store();
    void recall(const Common::Bytes& data);
    // Recreates the frames after a project recall, with the identifiers they were stored with.
    void rebuild();
    // With the model mutex held by the caller.
    void recallFromPackage(const Common::IProjectDataProvider& provider);
    void resetModel();

    // A started job; its results arrive as request status events.
    void executeRequests(const std::string& body);

    std::shared_ptr<IBRALFrame> createFrame(const boost::uuids::uuid& device);
    SyncResult synchronizeDeviceList();

    // Routes of single frames and channels; each takes the model mutex.
    nlohmann::json frameQuery(Segments segments);
    nlohmann::json channelQuery(Segments segments);
    nlohmann::json impedanceQuery(Segments segments);
    bool allFramesSynced();
    std::string exportImpedanceSweeps();
    nlohmann::json postFrame(const nlohmann::json& body);
    nlohmann::json postChannel(const std::string& body);
    nlohmann::json updateFrame(const Segments& segments, const std::string& body);
    nlohmann::json updateChannel(const Segments& segments, const std::string& body);
    void deleteFrame(const Segments& segments);
    void subscribeFrame(const std::string& id, const std::string& attribute);
    void subscribeChannel(const std::string& id, const std::string& attribute);
    void unsubscribeFrame(const std::string& id, const std::string& attribute);
    void unsubscribeChannel(const std::string& id, const std::string& attribute);

  private:
    using FrameMap = std::map<std::string, std::shared_ptr<IBRALFrame>>;

    FrameMap Frames() const;
    std::shared_ptr<IBRALFrame> FindFrame(const std::string& id) const;
    std::shared_ptr<IBRALChannel> FindChannel(const std::string& id) const;
    std::weak_ptr<Common::IEventHandler> Listener() const;
    void RemoveAllFrames();
    // Removes the frames and runs `recallProject`; when that fails, the frames are built again
    // from their stored data before the failure goes on.
    void ReplaceProject(const std::function<void()>& recallProject);
    // Drops the frames whose device the device manager no longer has (or has anew).
    void RemoveFramesOfReplacedDevices();
    void SendRequestStatus(const nlohmann::json& status);
    void SetListener(std::weak_ptr<Common::IEventHandler> listener);

    void FrameRequest(const nlohmann::json& request, const std::string& requestId);
    void Associate(const std::shared_ptr<IBRALFrame>& frame,
                   const std::shared_ptr<IBRALFrame>& with);
    void Dissociate(const std::shared_ptr<IBRALFrame>& frame);
    void DiscoveryRefresh(const std::string& requestId);
    void SynchronisationRequest(const nlohmann::json& request, const std::string& requestId);
    static bool FirmwareCompatible(const boost::uuids::uuid& device);

    const std::shared_ptr<std::mutex> modelMutex_;
    std::atomic<bool> frameListDirty_{false};
    std::atomic<std::size_t> frameLimit_{kMaxFrames};
    // Whether "project_dirty" went out since the project was last stored or recalled.
    std::atomic<bool> dirtyAnnounced_{false};

    mutable std::mutex stateMutex_;  // leaf
    FrameMap frames_;
    nlohmann::json storedFrameData_;
    std::shared_ptr<BRALPermMapSeqIDGenerator> idGenerator_;
    std::weak_ptr<Common::IEventHandler> listener_;
    std::weak_ptr<BremConfiguration> configuration_;
};

}  // namespace BRAL
