#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IOcaActuators.hpp"
#include "IOcaSensors.hpp"
#include "objects/BRALDeviceInstanceEventProxy.hpp"
#include "objects/BRALDeviceObject.hpp"
#include "objects/IBRALChannel.hpp"
#include "objects/IBRALDeviceEventHandler.hpp"
#include "objects/IBremOcaProperty.hpp"

namespace Common {
class IDevice;
}

namespace BRAL {

class IBRALFrame;
class BRALFrame;

// One output channel of an amplifier, owned by its frame. Holds its frame, block, device and
// OCA objects weakly; its lock is the frame's.
class BRALChannel : public IBRALChannel,
                    public IBRALDeviceEventHandler,
                    public std::enable_shared_from_this<BRALChannel>,
                    private BRALDeviceObject {
  public:
    // The application data a channel keeps, in the order it is applied and reported.
    static const std::vector<std::string>& storedKeys();

    // Creates the channel of `block` with its bindings and watches them; called by the frame
    // under its lock. `roles` is the frame instance's role map, built anew when null. Raises
    // BRALObjectException.
    static std::shared_ptr<BRALChannel> create(const std::shared_ptr<BRALFrame>& frame,
                                               const std::string& id,
                                               const std::shared_ptr<OCAModel::IOcaBlock>& block,
                                               std::shared_ptr<RoleMap> roles = nullptr);

    // IBRALEventEmitter
    void setEventListener(std::weak_ptr<Common::IEventHandler> listener) override;
    void subscribe(const std::string& name) override;
    void unsubscribe(const std::string& name) override;

    // IBRALChannel
    std::string id() const override { return id_; }
    std::weak_ptr<OCAModel::IOcaBlock> block() const override { return block_; }
    OCAModel::OcaONo blockObjectNumber() const override { return blockObjectNumber_; }
    nlohmann::json toJSON() override;
    void appendJSONText(std::string& out) override;
    void update(const nlohmann::json& json) override;
    nlohmann::json monitoringJSON() override;
    nlohmann::json bridgedJSON() override;
    nlohmann::json storeJSON() override;
    void recallJSON(const nlohmann::json& json) override;
    nlohmann::json settingJSON(const std::string& name) override;
    void startToneGuardCalibration(const std::string& requestId) override;
    void startImpedanceSweep(const std::string& requestId,
                             std::weak_ptr<IBremImpedanceSweepHistoryAccessor> recorder) override;

    // IBRALDeviceEventHandler
    void propertyChanged(const std::weak_ptr<IBremOcaProperty>& property,
                         const std::shared_ptr<Common::IEvent>& event) override;
    // A job switch moved: completes the job it runs.
    void objectChanged(OCAModel::OcaONo objectNumber,
                       const std::shared_ptr<Common::IEvent>& event) override;
    void deviceUpdated() override;
    void instanceActivated() override {}

    // "online", "offline" or "error", from the state of the frame's device.
    std::string networkStatus();

    BRALChannel(std::string id, const std::shared_ptr<BRALFrame>& frame,
                const std::shared_ptr<OCAModel::IOcaBlock>& block);

  private:
    void BuildBindings(BRALFrame& frame, const std::string& role, const RoleMap& roles);
    // "routed_name" and "routing" from the label, module and DSP names; read failures are
    // collected into `failures`.
    void Routing(nlohmann::json& out, std::vector<std::string>& failures);
    void MarkFrameDirty();

    const std::weak_ptr<BRALFrame> frame_;
    const std::weak_ptr<OCAModel::IOcaBlock> block_;
    const OCAModel::OcaONo blockObjectNumber_;

    // The bindings and the event proxy are fixed at creation.

    // Under the frame lock.
    nlohmann::json storedJSON_;
    KeptText listingText_;

    // The measurement jobs, each driven by a switch of the device. Found at creation; the
    // request identifiers and the recorder are under the frame lock.
    enum class JobKind : std::uint8_t { ToneGuardCalibration = 0, ImpedanceSweep = 1 };
    static constexpr std::array<JobKind, 2> kJobKinds{JobKind::ToneGuardCalibration,
                                                      JobKind::ImpedanceSweep};
    struct Job {
        std::weak_ptr<OCAModel::IOcaSwitch> jobSwitch;
        OCAModel::OcaONo objectNumber = 0;
        std::string requestId;
    };
    Job& JobOf(JobKind kind) { return jobs_[static_cast<std::size_t>(kind)]; }
    // The name of a job kind in the log.
    static const char* JobName(JobKind kind);
    void FindJobObjects(const std::string& role, const RoleMap& roles);
    void StartJob(JobKind kind, const std::string& requestId);
    void CompleteJob(JobKind kind);
    void SendRequestStatus(const std::string& requestId, const std::string& status);
    std::array<Job, kJobKinds.size()> jobs_;
    std::weak_ptr<OCAModel::IOcaVoskImpedanceSweepDataSensor> sweepDataSensor_;
    std::weak_ptr<IBremImpedanceSweepHistoryAccessor> sweepRecorder_;
};

}  // namespace BRAL
