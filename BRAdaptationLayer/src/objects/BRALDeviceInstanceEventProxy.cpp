/*
 * Turns events of the subscription manager into calls on one handler. watch(), watchObjectNumber()
 * and subscribeDeviceEvents() subscribe with a weak reference to this object, so a shared pointer
 * must own the proxy before they run. handle() routes an object's event to the first live binding
 * with that object number, or by number when no binding claims it, and passes device events on by
 * device id. The multiset of subscribed numbers counts how often each object was subscribed;
 * unwatch() and the destructor use it to end subscriptions.
 */
#include "objects/BRALDeviceInstanceEventProxy.hpp"

#include "Logger.hpp"
#include "device/DeviceInstanceEvent.hpp"
#include "device/DeviceManagerEvents.hpp"
#include "subscriptions/ISubscriptionManager.hpp"

namespace BRAL {

namespace {

// Subscribe and Unsubscribe must be given the same device, instance and object, so both take their
// identifier from here.
Common::DeviceInstanceEventSubscriptionIdentifier propertyChanges(
    const boost::uuids::uuid& device, const boost::uuids::uuid& instance,
    OCAModel::OcaONo objectNumber) {
    return Common::DeviceInstanceEventSubscriptionIdentifier(
        device, instance, OCAModel::OcaEvent{objectNumber, OCAModel::OcaPropertyChangedEventID()});
}

}  // namespace

BRALDeviceInstanceEventProxy::BRALDeviceInstanceEventProxy(
    const BRALDeviceContext& context, const boost::uuids::uuid& device,
    const boost::uuids::uuid& instance, std::weak_ptr<IBRALDeviceEventHandler> handler)
    : context_(context),
      subscriptions_(*context.subscriptions),
      device_(device),
      instance_(instance),
      handler_(std::move(handler)) {}

void BRALDeviceInstanceEventProxy::watch(const std::shared_ptr<IBremOcaProperty>& property) {
    auto object = property->object().lock();
    // Static values have no object and nothing to watch.
    if (!object) return;
    // The number is kept beside the weak binding because unwatch() and handle() need it later,
    // when the object may be gone.
    const auto objectNumber = object->GetObjectNumber();
    {
        // Entered before subscribing, so that an event delivered at once already finds its
        // binding. The mutex is released before the manager is called.
        std::lock_guard lock(mutex_);
        watched_.push_back({property, objectNumber});
    }
    SubscribeObject(objectNumber);
}

void BRALDeviceInstanceEventProxy::unwatch(const std::shared_ptr<IBremOcaProperty>& property) {
    OCAModel::OcaONo objectNumber = 0;
    bool found = false;
    {
        std::lock_guard lock(mutex_);
        for (auto it = watched_.begin(); it != watched_.end(); ++it) {
            if (it->property.lock() == property) {
                objectNumber = it->objectNumber;
                watched_.erase(it);
                found = true;
                break;
            }
        }
    }
    if (!found) return;
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        const auto subscribed = subscribedObjects_.find(objectNumber);
        // Takes out one entry, not every entry with that number. If two bindings watch object 5,
        // the count falls from 2 to 1 and the subscription stays; the second unwatch() brings it
        // to 0 and ends it. A number from watchObjectNumber() counts here too.
        if (subscribed != subscribedObjects_.end()) subscribedObjects_.erase(subscribed);
        last = subscribedObjects_.count(objectNumber) == 0;
    }
    // The manager keeps one subscription per handler and object: another binding of the same
    // object still needs it.
    if (last) {
        subscriptions_.Unsubscribe(propertyChanges(device_, instance_, objectNumber),
                                   weak_from_this());
    }
}

void BRALDeviceInstanceEventProxy::watchObjectNumber(OCAModel::OcaONo objectNumber) {
    {
        std::lock_guard lock(mutex_);
        watchedNumbers_.insert(objectNumber);
    }
    SubscribeObject(objectNumber);
}

void BRALDeviceInstanceEventProxy::SubscribeObject(OCAModel::OcaONo objectNumber) {
    subscriptions_.Subscribe(propertyChanges(device_, instance_, objectNumber), weak_from_this());
    // Recorded only after Subscribe has returned, so the destructor does not try to end a
    // subscription that was refused with an exception.
    std::lock_guard lock(mutex_);
    subscribedObjects_.insert(objectNumber);
}

void BRALDeviceInstanceEventProxy::subscribeDeviceEvents() {
    subscriptions_.Subscribe(Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier(device_),
                             weak_from_this());
    subscriptions_.Subscribe(
        Common::DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier(device_),
        weak_from_this());
    std::lock_guard lock(mutex_);
    subscribedDeviceEvents_ = true;
}

BRALDeviceInstanceEventProxy::~BRALDeviceInstanceEventProxy() {
    // The manager tells handlers apart by their owner, which an expiring reference still names.
    // Once the backend is gone, so are its subscriptions.
    if (!context_.alive()) return;
    const std::weak_ptr<Common::IEventHandler> self = weak_from_this();
    try {
        // The set drops repeated numbers, as each object has one subscription however often it was
        // watched.
        std::set<OCAModel::OcaONo> objects(subscribedObjects_.begin(), subscribedObjects_.end());
        for (const auto objectNumber : objects) {
            subscriptions_.Unsubscribe(propertyChanges(device_, instance_, objectNumber), self);
        }
        if (subscribedDeviceEvents_) {
            subscriptions_.Unsubscribe(
                Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier(device_), self);
            subscriptions_.Unsubscribe(
                Common::DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier(device_),
                self);
        }
    } catch (const std::exception& e) {
        ZLOG(Logger::LogLevel::Debug) << "Ending the subscriptions of a frame failed: " << e.what();
    }
}

void BRALDeviceInstanceEventProxy::handle(std::weak_ptr<Common::IEvent> weakEvent) {
    auto event = weakEvent.lock();
    auto handler = handler_.lock();
    if (!event || !handler) return;

    if (auto instanceEvent = std::dynamic_pointer_cast<Common::IDeviceInstanceEvent>(event)) {
        auto data = instanceEvent->GetEventData().lock();
        if (!data) return;
        std::shared_ptr<IBremOcaProperty> claimed;
        bool numberWatched = false;
        {
            std::lock_guard lock(mutex_);
            for (const auto& watched : watched_) {
                if (watched.objectNumber != data->EmitterONo) continue;
                // An expired binding is passed over, so that a later one on the same object can
                // still claim the event.
                claimed = watched.property.lock();
                if (claimed) break;
            }
            numberWatched = watchedNumbers_.count(data->EmitterONo) != 0;
        }
        // The handler is called after the mutex is released, because it may call watch() or
        // unwatch(), which lock it again.
        if (claimed) {
            handler->propertyChanged(claimed, event);
        } else if (numberWatched) {
            handler->objectChanged(data->EmitterONo, event);
        }
        return;
    }
    if (auto activation =
            std::dynamic_pointer_cast<Common::DeviceManagerDeviceInstanceActivationEvent>(event)) {
        if (activation->GetDeviceUUID() == device_) handler->instanceActivated();
        return;
    }
    if (auto update = std::dynamic_pointer_cast<Common::DeviceManagerDeviceUpdateEvent>(event)) {
        if (update->GetDeviceUUID() == device_) handler->deviceUpdated();
    }
}

}  // namespace BRAL
