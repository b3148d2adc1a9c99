#pragma once

#include <boost/uuid/uuid.hpp>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace BRAL {

class FrameRegistry;
class IBRALFrame;
class IBremImpedanceSweepHistoryAccessor;
class ModelEventAnnouncer;

// The requests of started jobs. A job names its request by "method": the model's own requests
// ("sync", "refresh") and those of one frame (a job with a "frame_id") each have their handler.
// Results go out as request status events, after the job's HTTP answer.
class ModelRequests {
  public:
    using SweepRecorder = std::function<std::weak_ptr<IBremImpedanceSweepHistoryAccessor>()>;

    // `sweepRecorder` names where finished impedance sweeps are recorded.
    ModelRequests(FrameRegistry& frames, ModelEventAnnouncer& events, SweepRecorder sweepRecorder);

    // Runs the job in `body`, with the model mutex held by the caller. Failures of frames and
    // channels and errors of the JSON library become InternalErrorException.
    void execute(const std::string& body);

  private:
    // A started job: its body and its request identifier in decimal.
    struct Job {
        const nlohmann::json& request;
        std::string id;
    };
    // A job for one frame.
    struct FrameJob {
        const nlohmann::json& request;
        const std::string& id;
        std::shared_ptr<IBRALFrame> frame;
    };
    using Handler = void (ModelRequests::*)(const Job&);
    using FrameHandler = void (ModelRequests::*)(const FrameJob&);

    void Synchronisation(const Job& job);
    void DiscoveryRefresh(const Job& job);
    void FrameRequest(const Job& job);

    void SetPowerStatus(const FrameJob& job);
    void FactoryReset(const FrameJob& job);
    void SetMute(const FrameJob& job);
    void Associate(const FrameJob& job);
    void Dissociate(const FrameJob& job);
    void Calibrate(const FrameJob& job);

    // The settings and application data of `frame` go to the discovered frame `with`, whose
    // device then stands in for the frame's own.
    void AssociateFrames(const std::shared_ptr<IBRALFrame>& frame,
                         const std::shared_ptr<IBRALFrame>& with);
    // The frame's settings and data go to a new virtual device; the frame counts as discovered.
    void DissociateFrame(const std::shared_ptr<IBRALFrame>& frame);
    void Announce(const std::string& id, const std::string& status);
    static bool FirmwareCompatible(const boost::uuids::uuid& device);

    FrameRegistry& frames_;
    ModelEventAnnouncer& events_;
    const SweepRecorder sweepRecorder_;
};

}  // namespace BRAL
