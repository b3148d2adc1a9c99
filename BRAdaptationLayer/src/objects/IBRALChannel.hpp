#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "OcaTypes.hpp"
#include "objects/IBRALEventEmitter.hpp"

namespace OCAModel {
class IOcaBlock;
}

namespace BRAL {

class IBremImpedanceSweepHistoryAccessor;

// The application's view of one output channel of an amplifier.
class IBRALChannel : public IBRALEventEmitter {
  public:
    virtual std::string id() const = 0;
    virtual std::weak_ptr<OCAModel::IOcaBlock> block() const = 0;
    virtual OCAModel::OcaONo blockObjectNumber() const = 0;
    virtual nlohmann::json toJSON() = 0;
    // Appends toJSON() as compact text, kept between changes of the channel's frame.
    virtual void appendJSONText(std::string& out) = 0;
    virtual void update(const nlohmann::json& json) = 0;
    virtual nlohmann::json monitoringJSON() = 0;
    virtual nlohmann::json bridgedJSON() = 0;
    // The channel's application data, with its "id"; called by its frame under the frame lock.
    virtual nlohmann::json storeJSON() = 0;
    virtual void recallJSON(const nlohmann::json& json) = 0;
    virtual nlohmann::json settingJSON(const std::string& name) = 0;
    virtual void startToneGuardCalibration(const std::string& requestId) = 0;
    virtual void startImpedanceSweep(
        const std::string& requestId,
        std::weak_ptr<IBremImpedanceSweepHistoryAccessor> recorder) = 0;
};

}  // namespace BRAL
