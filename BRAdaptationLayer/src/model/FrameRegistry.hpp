#pragma once

#include <atomic>
#include <boost/uuid/uuid.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "objects/IBRALFrame.hpp"
#include "system/IEvent.hpp"

namespace BRAL {

class BRALPermMapSeqIDGenerator;
class IBRALChannel;
class ModelEventAnnouncer;

// The model's frames by identifier, one for each device the device manager manages, with what
// goes with them: the generator that numbers frames and channels, the frame data of a recalled
// project that waits for its frames, and whether the set of frames changed since the project was
// last stored or recalled.
//
// A leaf mutex guards the frames map, the waiting data and the generator, so that a project
// recall that reaches the model from elsewhere cannot tear them; nothing is called while it is
// held but the announcer's listener.
class FrameRegistry {
  public:
    using FrameMap = std::map<std::string, std::shared_ptr<IBRALFrame>>;
    struct SyncResult {
        std::set<std::string> added;
        std::set<std::string> removed;
    };

    // Frames report "project_dirty" through `announcer`, which also holds their listener.
    explicit FrameRegistry(std::shared_ptr<ModelEventAnnouncer> announcer);

    // A copy, in ascending identifier order.
    FrameMap frames() const;
    std::shared_ptr<IBRALFrame> frame(const std::string& id) const;
    // The channel of that identifier in the first frame (in identifier order) that has one.
    std::shared_ptr<IBRALChannel> channel(const std::string& id) const;

    // Remembers the listener and hands it to every frame and its channels.
    void setListener(std::weak_ptr<Common::IEventHandler> listener);

    // The frame of the device's active instance, numbered by the generator, with the listener
    // and the waiting data for that device.
    std::shared_ptr<IBRALFrame> createFrame(const boost::uuids::uuid& device);
    // Frames for the managed devices that have none; drops those whose device is no longer
    // managed.
    SyncResult synchronize();
    void removeAll();
    // Drops the frames whose device the device manager no longer has (or has anew).
    void removeFramesOfReplacedDevices();

    std::shared_ptr<BRALPermMapSeqIDGenerator> idGenerator() const;
    // Replaces the generator by a fresh one that starts at 1 and returns it.
    std::shared_ptr<BRALPermMapSeqIDGenerator> renewIdGenerator();

    // Frame data keyed by device UUID text; frames created meanwhile recall their member.
    nlohmann::json waitingFrameData() const;
    void setWaitingFrameData(nlohmann::json data);

    bool listChanged() const { return listChanged_.load(); }
    void markListChanged() { listChanged_ = true; }
    bool anyFrameDirty() const;
    // Every frame clean and the list unchanged.
    void markAllClean();

  private:
    const std::shared_ptr<ModelEventAnnouncer> announcer_;
    std::atomic<bool> listChanged_{false};

    mutable std::mutex mutex_;  // leaf
    FrameMap frames_;
    nlohmann::json waitingData_;
    std::shared_ptr<BRALPermMapSeqIDGenerator> idGenerator_;
};

}  // namespace BRAL
