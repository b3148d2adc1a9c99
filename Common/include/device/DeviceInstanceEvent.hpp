#pragma once

#include <boost/uuid/uuid.hpp>
#include <memory>

#include "OcaTypes.hpp"
#include "system/IEvent.hpp"

namespace Common {

inline constexpr const char* kDeviceInstanceEventName = "Device.Event";

// An OCA event of one instance of one device, as handed to subscribed event handlers.
class IDeviceInstanceEvent : public IEvent {
  public:
    virtual boost::uuids::uuid GetDeviceUUID() = 0;
    virtual boost::uuids::uuid GetInstanceUUID() = 0;
    // The event data is only borrowed: lock it for each use.
    virtual std::weak_ptr<OCAModel::OcaEventData> GetEventData() = 0;
};

class DeviceInstanceEvent : public IDeviceInstanceEvent {
  public:
    DeviceInstanceEvent(const boost::uuids::uuid& device, const boost::uuids::uuid& instance,
                        std::weak_ptr<OCAModel::OcaEventData> data)
        : device_(device), instance_(instance), data_(std::move(data)) {}

    std::string GetName() override { return kDeviceInstanceEventName; }
    boost::uuids::uuid GetDeviceUUID() override { return device_; }
    boost::uuids::uuid GetInstanceUUID() override { return instance_; }
    std::weak_ptr<OCAModel::OcaEventData> GetEventData() override { return data_; }

  private:
    boost::uuids::uuid device_;
    boost::uuids::uuid instance_;
    std::weak_ptr<OCAModel::OcaEventData> data_;
};

}  // namespace Common
