#pragma once

#include <boost/uuid/uuid.hpp>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "objects/IBRALEventEmitter.hpp"

namespace Common {
class IDevice;
class IDeviceInstance;
}  // namespace Common

namespace BRAL {

class IBRALChannel;

// The application's view of one amplifier: one device and the instance bound to it, presented as
// one flat JSON object, with its channels.
class IBRALFrame : public IBRALEventEmitter {
  public:
    virtual std::string id() const = 0;
    // Writes the device's soft reset and waits up to 15 seconds until the device reports it done.
    virtual void softReset() = 0;
    virtual bool isDirty() const = 0;
    // Whether the device is not out of sync.
    virtual bool isSynced() = 0;
    // Sends "project_dirty" when the frame becomes dirty.
    virtual void setDirty(bool dirty) = 0;
    virtual void publishUpdate() = 0;
    virtual void refreshBridged() = 0;
    // Null when the device layer no longer knows the device.
    virtual nlohmann::json toJSON() = 0;
    // Appends toJSON() as compact text, kept between changes of the frame.
    virtual void appendJSONText(std::string& out) = 0;
    virtual void update(const nlohmann::json& json) = 0;
    virtual nlohmann::json summaryJSON() = 0;
    virtual nlohmann::json monitoringJSON() = 0;
    virtual nlohmann::json settingJSON(const std::string& name) = 0;
    virtual nlohmann::json storeJSON() = 0;
    virtual void recallJSON(const nlohmann::json& json) = 0;
    virtual std::vector<std::shared_ptr<IBRALChannel>> channels() const = 0;
    virtual std::weak_ptr<Common::IDeviceInstance> instance() const = 0;
    virtual std::weak_ptr<Common::IDevice> device() const = 0;
    virtual boost::uuids::uuid deviceId() const = 0;
    virtual boost::uuids::uuid instanceId() const = 0;
    virtual std::string deviceType() const = 0;
    virtual bool supportsFuseLimiter() = 0;
    virtual bool supportsPowerPool() = 0;
    virtual bool supportsBridge() = 0;
    virtual bool supportsToneGuard() = 0;
};

}  // namespace BRAL
