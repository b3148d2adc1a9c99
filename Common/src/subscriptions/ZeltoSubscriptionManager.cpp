/*
 * Delivers device events to weakly held handlers. Discovery, activation and update events have
 * plain handler lists, some kept per device. Instance events are keyed by device, instance and
 * event; the first handler for a key registers one proxy with the instance's OCA subscription
 * manager, and that proxy turns incoming OCA events into Publish() calls. When the last handler of
 * a key goes, the record is removed and the proxy deregistered. mutex_ guards the lists and maps
 * and is released before a device lock is taken or a handler is called.
 */
#include "subscriptions/ZeltoSubscriptionManager.hpp"

#include <algorithm>
#include <stdexcept>

#include <boost/uuid/nil_generator.hpp>

#include "Logger.hpp"
#include "device/DeviceInstanceEvent.hpp"
#include "device/DeviceManagerEvents.hpp"
#include "device/IDeviceInstance.hpp"
#include "device/ZeltoIDGenerator.hpp"

namespace Common {

namespace {

constexpr const char* kUnknownIdentifier = "Missed new subscription id handler?";

// Compares ownership rather than pointers, so it also works for expired handlers, for which lock()
// would give null. Two references are the same when neither orders before the other.
bool sameHandler(const std::weak_ptr<IEventHandler>& a, const std::weak_ptr<IEventHandler>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

// A handler already present is not added again, so subscribing twice brings each event once and a
// single removal ends it.
void addHandler(std::vector<std::weak_ptr<IEventHandler>>& handlers,
                const std::weak_ptr<IEventHandler>& handler) {
    for (const auto& present : handlers) {
        if (sameHandler(present, handler)) return;
    }
    handlers.push_back(handler);
}

void removeHandler(std::vector<std::weak_ptr<IEventHandler>>& handlers,
                   const std::weak_ptr<IEventHandler>& handler) {
    std::erase_if(handlers, [&](const auto& present) { return sameHandler(present, handler); });
}

void dropGoneHandlers(std::vector<std::weak_ptr<IEventHandler>>& handlers) {
    std::erase_if(handlers, [](const auto& present) { return present.expired(); });
}

}  // namespace

// ---- Proxy ----

ZeltoSubscriptionManager::DeviceInstanceEventProxy::DeviceInstanceEventProxy(
    ZeltoSubscriptionManager& manager, const boost::uuids::uuid& device,
    const boost::uuids::uuid& instance, const OCAModel::OcaEvent& event)
    : IOcaEventHandler(OCAModel::OcaEventHandlerClassIdentification().ClassID,
                       OCAModel::OcaEventHandlerClassIdentification().ClassVersion),
      manager_(manager),
      device_(device),
      instance_(instance),
      event_(event) {}

OCAModel::OcaStatus ZeltoSubscriptionManager::DeviceInstanceEventProxy::GetRole(std::string& role) {
    role = "Zelto.DeviceInstanceEventProxy";
    return OCAModel::OcaStatusOK;
}

OCAModel::OcaStatus ZeltoSubscriptionManager::DeviceInstanceEventProxy::GetLabel(
    std::string& label) {
    label = "Zelto device event proxy";
    return OCAModel::OcaStatusOK;
}

void ZeltoSubscriptionManager::DeviceInstanceEventProxy::OnEvent(
    const OCAModel::OcaBlob&, std::weak_ptr<OCAModel::OcaEventData> eventData) {
    // The event data is held only weakly; if it has gone by now there is nothing to deliver.
    auto data = eventData.lock();
    if (!data) return;
    // Publish() takes a weak reference, so this local pointer is what keeps the event alive during
    // delivery.
    auto event = std::make_shared<DeviceInstanceEvent>(device_, instance_, data);
    // Built from the emitter and event ID in the data, which must equal the event subscribed to:
    // Publish() finds the handlers by this key.
    const DeviceInstanceEventSubscriptionIdentifier identifier(
        device_, instance_, OCAModel::OcaEvent{data->EmitterONo, data->EventID});
    manager_.Publish(identifier, event);
}

// ---- Manager ----

ZeltoSubscriptionManager::ZeltoSubscriptionManager(DeviceLookup findDevice)
    : findDevice_(std::move(findDevice)) {}

ZeltoSubscriptionManager::InstanceEventKey ZeltoSubscriptionManager::KeyOf(
    const DeviceInstanceEventSubscriptionIdentifier& identifier) {
    return {identifier.GetDeviceUUID(), identifier.GetInstanceUUID(), identifier.GetEvent()};
}

// Removes records only; neither the instances nor their proxies are told. Without an instance the
// whole device goes. With keys (A,1), (A,2) and (B,1), device A and instance 1 remove the first,
// device A alone the first two. The caller holds mutex_.
void ZeltoSubscriptionManager::EraseInstanceSubscriptions(
    const boost::uuids::uuid& device, const std::optional<boost::uuids::uuid>& instance) {
    // The map is ordered by device, then instance: those subscriptions are one run of it, found
    // without going through the subscriptions of every other device.
    auto first = instanceSubscriptions_.lower_bound(
        {device, instance.value_or(boost::uuids::nil_uuid()), OCAModel::OcaEvent{}});
    auto last = first;
    // Relies on the start key sorting no later than the first match: the nil UUID precedes other
    // instances, and OcaEvent{} has to precede other events.
    while (last != instanceSubscriptions_.end() && last->first.device == device &&
           (!instance || last->first.instance == *instance)) {
        ++last;
    }
    instanceSubscriptions_.erase(first, last);
}

// An activation identifier without a device UUID means the activations of every device, which have
// a list of their own.
bool ZeltoSubscriptionManager::IsOneDevicesActivation(const ISubscriptionIdentifier& identifier) {
    const auto* activation =
        dynamic_cast<const DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier*>(
            &identifier);
    return activation && activation->GetDeviceUUID();
}

// Removes the per-device map entry once its list is empty, so that devices nobody follows do not
// pile up. The shared lists are members and stay. A pointer obtained from FindHandlers() for the
// same identifier is invalid afterwards. The caller holds mutex_.
void ZeltoSubscriptionManager::ForgetEmptyDeviceList(const ISubscriptionIdentifier& identifier) {
    if (const auto* update =
            dynamic_cast<const DeviceManagerDeviceUpdateEventSubscriptionIdentifier*>(
                &identifier)) {
        const auto found = updateSubscriptions_.find(update->GetDeviceUUID());
        if (found != updateSubscriptions_.end() && found->second.empty()) {
            updateSubscriptions_.erase(found);
        }
    } else if (IsOneDevicesActivation(identifier)) {
        // The downcast and the dereference both rest on IsOneDevicesActivation() having just
        // checked the type and the presence of a UUID.
        const auto& device =
            *static_cast<const DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier&>(
                 identifier)
                 .GetDeviceUUID();
        const auto found = activationSubscriptions_.find(device);
        if (found != activationSubscriptions_.end() && found->second.empty()) {
            activationSubscriptions_.erase(found);
        }
    }
}

void ZeltoSubscriptionManager::RemoveAllSubscriptions() {
    // Clears the records without deregistering any proxy, unlike Unsubscribe(). The project recall
    // disposes of the devices right after this call.
    std::lock_guard lock(mutex_);
    instanceSubscriptions_.clear();
    discoverySubscribers_.clear();
    activationSubscribers_.clear();
    activationSubscriptions_.clear();
    updateSubscriptions_.clear();
}

std::shared_ptr<OCAModel::IOcaSubscriptionManager>
ZeltoSubscriptionManager::FindOcaSubscriptionManager(const InstanceEventKey& key) {
    auto device = findDevice_(key.device);
    std::shared_ptr<OCAModel::IOcaRoot> object;
    {
        // Covers only the lookup. The strong reference taken inside keeps the object usable once
        // the lock is released.
        std::lock_guard deviceLock(*device->GetLock());
        const auto entry = device->GetInstance(key.instance);
        object = entry.instance->GetObject(OCAModel::OcaSubscriptionManagerIdentification()).lock();
    }
    auto manager = std::dynamic_pointer_cast<OCAModel::IOcaSubscriptionManager>(object);
    // Covers both a missing object and one of another type, since casting a null pointer gives
    // null as well.
    if (!manager) throw OCAModel::IOcaDevice::ObjectNotFoundException();
    return manager;
}

// Called after the record has been removed and without mutex_. A standard exception is logged and
// not passed on, so unsubscribing from a device that has left does not fail.
void ZeltoSubscriptionManager::EndOcaSubscription(
    const InstanceEventKey& key, const std::shared_ptr<DeviceInstanceEventProxy>& proxy) {
    try {
        FindOcaSubscriptionManager(key)->RemoveSubscription(key.event, proxy);
    } catch (const std::exception& e) {
        // The instance or its device went away: its subscriptions went with it.
        ZLOG(Logger::LogLevel::Debug) << "Ending the event subscription of instance ["
                                      << uuidToText(key.instance) << "] failed: " << e.what();
    }
}

// Null means that nobody has subscribed to a known kind of event, while an identifier of unknown
// kind throws. The pointer leads into the manager's own lists, so it may be used only while the
// caller holds mutex_ and the entry is not erased.
ZeltoSubscriptionManager::Handlers* ZeltoSubscriptionManager::FindHandlers(
    const ISubscriptionIdentifier& identifier) {
    if (const auto* instanceEvent =
            dynamic_cast<const DeviceInstanceEventSubscriptionIdentifier*>(&identifier)) {
        const auto found = instanceSubscriptions_.find(KeyOf(*instanceEvent));
        return found == instanceSubscriptions_.end() ? nullptr : &found->second.handlers;
    }
    if (const auto* managerEvent =
            dynamic_cast<const DeviceManagerEventSubscriptionIdentifier*>(&identifier)) {
        switch (managerEvent->GetEventKind()) {
            case DeviceManagerEventSubscriptionIdentifier::kDiscovery:
                return &discoverySubscribers_;
            case DeviceManagerEventSubscriptionIdentifier::kInstanceActivation: {
                const auto* activation = dynamic_cast<
                    const DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier*>(
                    managerEvent);
                // An event kind that does not match the identifier's type leaves the switch and
                // ends in the exception below.
                if (!activation) break;
                if (!activation->GetDeviceUUID()) return &activationSubscribers_;
                const auto found = activationSubscriptions_.find(*activation->GetDeviceUUID());
                return found == activationSubscriptions_.end() ? nullptr : &found->second;
            }
            case DeviceManagerEventSubscriptionIdentifier::kUpdate: {
                const auto* update =
                    dynamic_cast<const DeviceManagerDeviceUpdateEventSubscriptionIdentifier*>(
                        managerEvent);
                if (!update) break;
                const auto found = updateSubscriptions_.find(update->GetDeviceUUID());
                return found == updateSubscriptions_.end() ? nullptr : &found->second;
            }
            default:
                break;
        }
    }
    throw std::runtime_error(kUnknownIdentifier);
}

void ZeltoSubscriptionManager::Subscribe(const ISubscriptionIdentifier& identifier,
                                         std::weak_ptr<IEventHandler> handler) {
    // An expired handler could never be called, so no record or proxy is made for it.
    if (handler.expired()) return;
    const auto* instanceEvent =
        dynamic_cast<const DeviceInstanceEventSubscriptionIdentifier*>(&identifier);
    if (!instanceEvent) {
        std::lock_guard lock(mutex_);
        const auto* managerEvent =
            dynamic_cast<const DeviceManagerEventSubscriptionIdentifier*>(&identifier);
        if (!managerEvent) throw std::runtime_error(kUnknownIdentifier);
        switch (managerEvent->GetEventKind()) {
            case DeviceManagerEventSubscriptionIdentifier::kDiscovery:
                addHandler(discoverySubscribers_, handler);
                return;
            case DeviceManagerEventSubscriptionIdentifier::kInstanceActivation:
                if (const auto* activation = dynamic_cast<
                        const DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier*>(
                        managerEvent)) {
                    const auto& device = activation->GetDeviceUUID();
                    // The map's operator[] creates the device's list on its first subscription.
                    addHandler(device ? activationSubscriptions_[*device] : activationSubscribers_,
                               handler);
                    return;
                }
                break;
            case DeviceManagerEventSubscriptionIdentifier::kUpdate:
                if (const auto* update =
                        dynamic_cast<const DeviceManagerDeviceUpdateEventSubscriptionIdentifier*>(
                            managerEvent)) {
                    addHandler(updateSubscriptions_[update->GetDeviceUUID()], handler);
                    return;
                }
                break;
            default:
                break;
        }
        throw std::runtime_error(kUnknownIdentifier);
    }

    const auto key = KeyOf(*instanceEvent);
    std::shared_ptr<DeviceInstanceEventProxy> proxy;
    {
        std::lock_guard lock(mutex_);
        const auto found = instanceSubscriptions_.find(key);
        if (found != instanceSubscriptions_.end()) {
            // One proxy serves all handlers of a key, so a later subscriber only joins the list
            // and the instance is not contacted again.
            addHandler(found->second.handlers, handler);
            return;
        }
        proxy =
            std::make_shared<DeviceInstanceEventProxy>(*this, key.device, key.instance, key.event);
        // Entered before the proxy is registered: an event that arrives at once finds its handler,
        // and a concurrent Subscribe() for the same key joins here instead of registering a second
        // proxy.
        instanceSubscriptions_[key] = InstanceSubscription{proxy, {handler}};
    }
    // The instance is reached without the mutex: finding it takes the device lock.
    try {
        FindOcaSubscriptionManager(key)->AddSubscription(key.event, proxy, OCAModel::OcaBlob{});
    } catch (...) {
        // No events would ever come for this record: take it back.
        std::lock_guard lock(mutex_);
        const auto found = instanceSubscriptions_.find(key);
        // While the mutex was free, the record may have been removed and made anew by another
        // call. Comparing proxies makes sure that only the record of this call is taken back.
        if (found != instanceSubscriptions_.end() && found->second.proxy == proxy) {
            instanceSubscriptions_.erase(found);
        }
        throw;
    }
}

void ZeltoSubscriptionManager::Unsubscribe(const ISubscriptionIdentifier& identifier,
                                           std::weak_ptr<IEventHandler> handler) {
    const auto* instanceEvent =
        dynamic_cast<const DeviceInstanceEventSubscriptionIdentifier*>(&identifier);
    if (!instanceEvent) {
        std::lock_guard lock(mutex_);
        Handlers* handlers = FindHandlers(identifier);
        // Nobody has subscribed to this event, so there is nothing to remove.
        if (!handlers) return;
        removeHandler(*handlers, handler);
        // This may erase the list that handlers points to, so handlers must not be used after it.
        if (handlers->empty()) ForgetEmptyDeviceList(identifier);
        return;
    }

    const auto key = KeyOf(*instanceEvent);
    std::shared_ptr<DeviceInstanceEventProxy> ended;
    {
        std::lock_guard lock(mutex_);
        const auto found = instanceSubscriptions_.find(key);
        if (found == instanceSubscriptions_.end()) return;
        removeHandler(found->second.handlers, handler);
        // Other handlers still need the proxy, so the instance keeps its subscription.
        if (!found->second.handlers.empty()) return;
        // Copied before the record is erased: RemoveSubscription() has to be given the same proxy
        // that was registered.
        ended = found->second.proxy;
        instanceSubscriptions_.erase(found);
    }
    EndOcaSubscription(key, ended);
}

void ZeltoSubscriptionManager::UnsubscribeAll(std::weak_ptr<IEventHandler> handler) {
    const auto drop = [&](Handlers& handlers) {
        std::erase_if(handlers, [&](const auto& present) {
            // Handlers that have expired are cleared out along with the given one, so their
            // records end here too.
            return present.expired() || sameHandler(present, handler);
        });
    };
    std::vector<std::pair<InstanceEventKey, std::shared_ptr<DeviceInstanceEventProxy>>> ended;
    {
        std::lock_guard lock(mutex_);
        drop(discoverySubscribers_);
        drop(activationSubscribers_);
        for (auto* perDevice : {&updateSubscriptions_, &activationSubscriptions_}) {
            for (auto it = perDevice->begin(); it != perDevice->end();) {
                drop(it->second);
                // erase() invalidates the iterator and returns the next one, so the step is either
                // the erase or an increment, not both.
                it = it->second.empty() ? perDevice->erase(it) : std::next(it);
            }
        }
        for (auto it = instanceSubscriptions_.begin(); it != instanceSubscriptions_.end();) {
            drop(it->second.handlers);
            if (!it->second.handlers.empty()) {
                ++it;
                continue;
            }
            // Key and proxy are saved before the record goes; they are all that is needed to
            // deregister once the mutex is free.
            ended.emplace_back(it->first, it->second.proxy);
            it = instanceSubscriptions_.erase(it);
        }
    }
    // The instances learn of it without the mutex, as for a single unsubscription.
    for (const auto& [key, proxy] : ended) EndOcaSubscription(key, proxy);
}

void ZeltoSubscriptionManager::Publish(const ISubscriptionIdentifier& identifier,
                                       std::weak_ptr<IEvent> weakEvent) {
    // Held to the end of the function, since the cleanup below still looks at the event after the
    // handlers have run.
    auto event = weakEvent.lock();
    if (!event) return;

    const bool oneDevicesActivation = IsOneDevicesActivation(identifier);
    // A copy, so the handlers can be called without the mutex and may themselves subscribe or
    // unsubscribe. In return, a handler removed after the copy was made can still receive this
    // event.
    Handlers handlers;
    {
        std::lock_guard lock(mutex_);
        if (Handlers* found = FindHandlers(identifier)) handlers = *found;
        // A device's activation also reaches those who follow every device's.
        if (oneDevicesActivation) {
            // Handlers following every device come first. The two lists are not merged, so a
            // handler present in both is called twice for one activation.
            handlers.insert(handlers.begin(), activationSubscribers_.begin(),
                            activationSubscribers_.end());
        }
    }
    for (const auto& weak : handlers) {
        // Each handler is kept alive for the length of its call; one that has expired since the
        // copy is skipped.
        if (auto handler = weak.lock()) handler->handle(event);
    }

    std::shared_ptr<DeviceInstanceEventProxy> ended;
    InstanceEventKey endedKey{};
    {
        std::lock_guard lock(mutex_);
        // Looked up afresh, because the handlers ran without the mutex and may have changed or
        // erased the list found before.
        if (Handlers* found = FindHandlers(identifier)) {
            dropGoneHandlers(*found);
            if (found->empty()) ForgetEmptyDeviceList(identifier);
        }
        // For one device's activation FindHandlers() gives only that device's list, so the shared
        // list needs its own pass.
        if (oneDevicesActivation) dropGoneHandlers(activationSubscribers_);

        if (const auto* instanceEvent =
                dynamic_cast<const DeviceInstanceEventSubscriptionIdentifier*>(&identifier)) {
            const auto key = KeyOf(*instanceEvent);
            const auto found = instanceSubscriptions_.find(key);
            // The list is empty when the remaining handlers have expired. The record goes now, and
            // the instance is told after the mutex is released.
            if (found != instanceSubscriptions_.end() && found->second.handlers.empty()) {
                ended = found->second.proxy;
                endedKey = key;
                instanceSubscriptions_.erase(found);
            }
        } else if (auto discovery =
                       std::dynamic_pointer_cast<DeviceManagerDeviceDiscoveryEvent>(event);
                   discovery && !discovery->GetFound()) {
            // The device is gone, and its instances with it: nothing to tell them.
            const auto device = discovery->GetDeviceUUID();
            // No instance is given, so the records of all the device's instances go, including
            // those a handler added during this delivery.
            EraseInstanceSubscriptions(device, std::nullopt);
            updateSubscriptions_.erase(device);
            activationSubscriptions_.erase(device);
        } else if (auto activation =
                       std::dynamic_pointer_cast<DeviceManagerDeviceInstanceActivationEvent>(
                           event)) {
            // Only records of the instance that the event names as the previous one are meant
            // here. This runs after the handlers, so a subscription they have just made to the
            // newly active instance is kept.
            EraseInstanceSubscriptions(activation->GetDeviceUUID(),
                                       activation->GetPreviousInstanceUUID());
        }
    }
    // Outside the mutex, because reaching the instance takes the device lock. It stays null unless
    // an instance event has lost its last handler.
    if (ended) EndOcaSubscription(endedKey, ended);
}

}  // namespace Common
