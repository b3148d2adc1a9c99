#pragma once

#include <exception>
#include <memory>
#include <string>

#include "BRALEvent.hpp"
#include "BRALExceptions.hpp"
#include "Logger.hpp"
#include "objects/IBremOcaProperty.hpp"

namespace BRAL {

// Runs what a frame or channel does for a device event. Its failures become events for the
// listener: a binding's as its property text, a frame's or channel's as "application_error".
// Nothing reaches the thread that delivers device events.
template <class Body>
void guardDeviceEvent(const std::string& owner,
                      const std::weak_ptr<Common::IEventHandler>& listener, Body&& body) {
    try {
        body();
    } catch (const BremOcaPropertyException& e) {
        deliver(listener, BRALEvent::propertyError(e.message(), e.name()));
    } catch (const BRALObjectException& e) {
        deliver(listener, BRALEvent::applicationError(e.message()));
    } catch (const std::exception& e) {
        ZLOG(Logger::LogLevel::Error) << owner << " failed to handle a device event: " << e.what();
    }
}

}  // namespace BRAL
