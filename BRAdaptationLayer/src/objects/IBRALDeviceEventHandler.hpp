#pragma once

#include <memory>

#include "OcaTypes.hpp"
#include "system/IEvent.hpp"

namespace BRAL {

class IBremOcaProperty;

// What a frame or channel is told by its event proxy.
class IBRALDeviceEventHandler {
  public:
    virtual ~IBRALDeviceEventHandler() = default;
    // The object behind a watched binding changed.
    virtual void propertyChanged(const std::weak_ptr<IBremOcaProperty>& property,
                                 const std::shared_ptr<Common::IEvent>& event) = 0;
    // A watched object that no binding claims changed.
    virtual void objectChanged(OCAModel::OcaONo objectNumber,
                               const std::shared_ptr<Common::IEvent>& event) = 0;
    // The device's state or management changed.
    virtual void deviceUpdated() = 0;
    // The device made another of its instances the active one.
    virtual void instanceActivated() = 0;
};

}  // namespace BRAL
