#include "API.hpp"

#include <algorithm>
#include <boost/property_tree/exceptions.hpp>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "CollectingSerializer.hpp"
#include "DeviceManagerSource.hpp"
#include "JSONDeserializer.hpp"
#include "JSONSerializer.hpp"
#include "JSONSerializerException.hpp"
#include "KeptListings.hpp"
#include "Version.hpp"
#include "data/Bytes.hpp"
#include "data/JsonNesting.hpp"
#include "device/IDeviceLayer.hpp"
#include "device/IDeviceManager.hpp"
#include "device/IDeviceRepository.hpp"
#include "device/ZeltoIDGenerator.hpp"
#include "http/HttpHeaders.hpp"
#include "http/Segments.hpp"
#include "project/IProjectManager.hpp"
#include "project/ProjectStoreRecallException.hpp"
#include "project/ZeltoXMLProjectDataProvider.hpp"
#include "subscriptions/ISubscriptionManager.hpp"
#include "system/IZeltoBackend.hpp"

namespace BackendAPI {

namespace {

using Common::RequestResult;
using Common::RequestTarget;
using Common::ResultStatus;
using Common::Segments;
using DeviceLayer::IDeviceManager;
using nlohmann::json;
using Serialization::JSONSerializerException;

RequestResult status(ResultStatus status) {
    return {status, {}, {}};
}

RequestResult okJson(const json& value) {
    // A device's texts are outside input: bytes that are not UTF-8 become U+FFFD rather than
    // failing the whole answer.
    return {ResultStatus::Ok, value.dump(-1, ' ', false, json::error_handler_t::replace), {}};
}

RequestResult ok() {
    return status(ResultStatus::Ok);
}

RequestResult notFound() {
    return status(ResultStatus::NotFound);
}

RequestResult badRequest() {
    return status(ResultStatus::BadRequest);
}

enum class Method { Get, Put, Post, Delete };

IDeviceManager& deviceManager() {
    return Common::backendDeviceLayer()->GetDeviceManager();
}

Common::IProjectManager& projectManager() {
    return *Common::backendProjectManager();
}

json serialize(Common::IJSONObject& object) {
    Serialization::JSONSerializer serializer(backendDeviceManagerSource());
    object.Serialize(serializer);
    return serializer.TakeJSON();
}

void deserialize(Common::IJSONObject& object, const json& body) {
    Serialization::JSONDeserializer deserializer(body);
    object.Deserialize(deserializer);
}

// The device or instance identifier of a path; empty for text that is not a UUID.
std::optional<boost::uuids::uuid> pathUuid(const std::string& text) {
    try {
        return Common::uuidFromText(text);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

// An object number of a path: an unsigned decimal number. A negative number names no object
// (like any number without one); other text raises std::invalid_argument, a number beyond 32 bits
// std::out_of_range.
OCAModel::OcaONo objectNumber(const std::string& text) {
    if (text.size() > 1 && text.front() == '-' &&
        std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        throw OCAModel::IOcaDevice::ObjectNotFoundException();
    }
    const unsigned long value = std::stoul(text);
    if (value > std::numeric_limits<OCAModel::OcaONo>::max()) {
        throw std::out_of_range("stoul argument out of range");
    }
    return static_cast<OCAModel::OcaONo>(value);
}

// The body of a PUT or POST, parsed when the path has named what it applies to: a path that
// names nothing answers 404 whatever the body holds.
class LazyBody {
  public:
    explicit LazyBody(const std::string* text) : text_(text) {}
    const json& get() {
        if (!parsed_) parsed_ = text_ ? json::parse(*text_) : json();
        return *parsed_;
    }

  private:
    const std::string* text_;
    std::optional<json> parsed_;
};

json uuidTexts(const std::vector<boost::uuids::uuid>& uuids) {
    json texts = json::array();
    for (const auto& uuid : uuids) texts.push_back(Common::uuidToText(uuid));
    return texts;
}

std::shared_ptr<OCAModel::IOcaRoot> objectOf(OCAModel::IOcaDevice& instance,
                                             OCAModel::OcaONo number) {
    auto object = instance.GetObject({number, {}}).lock();
    if (!object) throw OCAModel::IOcaDevice::ObjectNotFoundException();
    return object;
}

// Every object reachable from the device manager and the root block, ascending by number.
RequestResult objectListingOf(OCAModel::IOcaDevice& instance) {
    auto collected = collectObjects(instance, backendDeviceManagerSource());
    json objects = json::array();
    objects.get_ref<json::array_t&>().reserve(collected.found.size());
    for (const auto& [number, id] : collected.found) {
        // Every object found was written on the way; the JSON is taken from there.
        const auto written = collected.written.find(number);
        if (written != collected.written.end()) {
            objects.push_back(std::move(written->second));
            continue;
        }
        std::shared_ptr<OCAModel::IOcaRoot> object;
        try {
            object = instance.GetObject(id).lock();
        } catch (const OCAModel::IOcaDevice::ObjectNotFoundException&) {
        }
        if (!object) return notFound();
        objects.push_back(serialize(*object));
    }
    return okJson(objects);
}

// The answer of every route that names a device, an instance or an object: what is not there
// (also a device between instances, as during a project recall) is 404, text that does not
// convert (a UUID, a number) 400. Any other failure goes on to the caller.
RequestResult answerMissingOrMalformed(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const IDeviceManager::DeviceNotFoundException&) {
        return notFound();
    } catch (const Common::IDevice::DeviceInstanceNotFoundException&) {
        return notFound();
    } catch (const OCAModel::IOcaDevice::ObjectNotFoundException&) {
        return notFound();
    } catch (const std::invalid_argument&) {
        return badRequest();
    }
}

// The object listing, the one kept while the instance's values are unchanged; the device lock
// is held.
RequestResult objectListing(const std::shared_ptr<Common::IDeviceInstance>& instance) {
    static KeptListings kept;
    const auto key = KeptListings::keyOf(*instance);
    if (key) {
        if (auto text = kept.find(instance, *key)) return {ResultStatus::Ok, std::move(*text), {}};
    }
    auto result = objectListingOf(*instance);
    if (key && result.status == ResultStatus::Ok) kept.keep(instance, *key, result.body);
    return result;
}

// devices/id/objects[/ono] and devices/id/instances/iid/objects[/ono]; the device lock is held.
RequestResult objectRoute(Segments& path, Method method,
                          const std::shared_ptr<Common::IDeviceInstance>& listed, LazyBody& body) {
    auto& instance = *listed;
    if (path.done()) return method == Method::Get ? objectListing(listed) : notFound();
    const auto number = objectNumber(path.take());
    if (!path.done()) return notFound();
    auto object = objectOf(instance, number);
    if (method == Method::Get) return okJson(serialize(*object));
    deserialize(*object, body.get());
    return ok();
}

// devices/id/...: GET serialises, PUT and POST deserialise `body` into what the path names.
RequestResult deviceRoute(Segments& path, Method method, LazyBody& body) {
    try {
        const auto id = pathUuid(path.take());
        if (!id) return notFound();
        const auto device = deviceManager().GetDevice(*id);
        std::lock_guard lock(*device->GetLock());
        if (path.done()) {
            if (method == Method::Get) return okJson(serialize(*device));
            deserialize(*device, body.get());
            return ok();
        }
        const std::string& part = path.take();
        if (part == "objects") {
            const auto active = device->GetActiveInstance().instance;
            if (!active) return notFound();
            return objectRoute(path, method, active, body);
        }
        if (part != "instances") return notFound();
        if (path.done()) {
            if (method != Method::Get) return notFound();
            json instances = json::array();
            for (const auto& entry : device->GetInstances()) {
                instances.push_back(serialize(*entry.instance));
            }
            return okJson(instances);
        }
        const auto instanceId = pathUuid(path.take());
        if (!instanceId) return notFound();
        const auto entry = device->GetInstance(*instanceId);
        if (path.done()) {
            if (method == Method::Get) return okJson(serialize(*entry.instance));
            deserialize(*entry.instance, body.get());
            return ok();
        }
        if (path.take() != "objects") return notFound();
        return objectRoute(path, method, entry.instance, body);
    } catch (const JSONSerializerException& e) {
        // A device that went while it was written is gone; a body that does not fit what it
        // is applied to is the client's error.
        if (method != Method::Get) return badRequest();
        if (e.GetCode() == JSONSerializerException::kUnknownDevice) return notFound();
        throw;
    } catch (...) {
        return answerMissingOrMalformed(std::current_exception());
    }
}

// PUT and POST of devices/...: the body applied to what the rest of the path names.
RequestResult writeDevice(Segments& path, Method method, const std::string& body) {
    if (path.done()) return notFound();
    LazyBody lazy(&body);
    return deviceRoute(path, method, lazy);
}

RequestResult allDevices() {
    auto& devices = deviceManager();
    json list = json::array();
    for (const auto& uuid : devices.GetDeviceUUIDs()) {
        // A device removed since the listing is left out.
        try {
            const auto device = devices.GetDevice(uuid);
            std::lock_guard lock(*device->GetLock());
            list.push_back(serialize(*device));
        } catch (const IDeviceManager::DeviceNotFoundException&) {
        } catch (const JSONSerializerException& e) {
            if (e.GetCode() != JSONSerializerException::kUnknownDevice) throw;
        }
    }
    return okJson(list);
}

RequestResult recallFailure(const Common::ProjectStoreRecallException& e) {
    std::string body = "Recall system failed!";
    switch (e.code) {
        case Common::ProjectStoreRecallException::kMalformedPackage:
            return {ResultStatus::BadRequest,
                    body + " Error: Mailformed payload. Details: " + e.message,
                    {}};
        case 0:
            return {ResultStatus::MethodNotAllowed, body + " Error: Not implemented", {}};
        default:
            return {
                ResultStatus::InternalError, body + " Error: Internal. Details: " + e.message, {}};
    }
}

RequestResult storeSystem() {
    auto& projects = projectManager();
    try {
        const auto package = projects.store();
        return {ResultStatus::Ok, Common::textFromBytes(package),
                Common::attachmentHeaders(projects.fileName())};
    } catch (const Common::ProjectStoreRecallException& e) {
        return {ResultStatus::InternalError, "Store system failed! " + e.message, {}};
    }
}

// The component of that name when it is loaded; null otherwise (it is not loaded by asking).
std::shared_ptr<Common::ISystemComponent> loadedComponent(const std::string& name) {
    auto& projects = projectManager();
    const auto names = projects.componentNames();
    if (std::find(names.begin(), names.end(), name) == names.end()) return nullptr;
    return projects.component(name);
}

// components/name[/settings]
RequestResult componentRoute(Segments& path, Method method, const std::string& body) {
    if (path.done()) {
        if (method != Method::Get) return notFound();
        return okJson(projectManager().componentNames());
    }
    const auto component = loadedComponent(path.take());
    if (!component) return notFound();
    if (path.done()) {
        if (method == Method::Get) {
            return okJson({{"id", component->name()},
                           {"settings", Common::textFromBytes(component->store())}});
        }
        if (method == Method::Delete) {
            projectManager().unloadComponent(component->name());
            return ok();
        }
        return notFound();
    }
    if (path.take() != "settings" || !path.done()) return notFound();
    if (method == Method::Get) {
        return {ResultStatus::Ok, Common::textFromBytes(component->store()), {}};
    }
    if (method != Method::Put) return notFound();
    // The bound a project recall applies to a component's settings, before the component reads
    // them.
    if (!Common::jsonNestingWithinHeldTexts(body, Common::kMaxDataNesting)) return badRequest();
    try {
        component->recall(Common::bytesFromText(body));
    } catch (const Common::ExtensionException&) {
        // Settings the component refuses are the client's error.
        return badRequest();
    }
    return ok();
}

// Takes "api" "v1" from the front of the path; whether they were there.
bool versionOne(Segments& path) {
    path.takeIf("api");
    return path.takeIf("v1");
}

// The identifier a subscription path names.
// `body` holds the event of an object subscription; without one (unsubscribing names no event)
// it is the property change, the one event objects are subscribed to through this interface.
std::unique_ptr<Common::ISubscriptionIdentifier> subscriptionIdentifier(Segments& path,
                                                                        const std::string* body) {
    path.takeIf("system");
    if (!path.takeIf("devices") || path.done()) throw PathNotFoundException();
    if (path.takeIf("subscriptions")) {
        if (!path.done()) throw PathNotFoundException();
        return std::make_unique<Common::DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier>();
    }
    const auto device = Common::uuidFromText(path.take());
    if (path.done()) throw PathNotFoundException();
    if (path.takeIf("subscriptions")) {
        if (!path.done()) throw PathNotFoundException();
        return std::make_unique<Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier>(
            device);
    }
    std::optional<boost::uuids::uuid> instance;
    if (path.takeIf("instances")) {
        if (path.done()) throw PathNotFoundException();
        instance = Common::uuidFromText(path.take());
    }
    if (!path.takeIf("objects") || path.done()) throw PathNotFoundException();
    const auto number = objectNumber(path.take());
    if (!path.takeIf("subscriptions")) throw PathNotFoundException();
    if (!path.done()) throw std::runtime_error("TODO, no implementation");

    OCAModel::OcaEventID eventId = OCAModel::OcaPropertyChangedEventID();
    if (body) deserialize(eventId, json::parse(*body));
    if (body || !instance) {
        const auto found = deviceManager().GetDevice(device);
        std::lock_guard lock(*found->GetLock());
        const auto entry = instance ? found->GetInstance(*instance) : found->GetActiveInstance();
        if (body) {
            // Only objects that exist are subscribed to: a subscription names what it waits for.
            if (!entry.instance) throw PathNotFoundException();
            objectOf(*entry.instance, number);
        }
        instance = entry.instanceId;
    }
    return std::make_unique<Common::DeviceInstanceEventSubscriptionIdentifier>(
        device, *instance, OCAModel::OcaEvent{number, eventId});
}

RequestResult subscription(const RequestTarget& target, const std::string* body,
                           const std::weak_ptr<Common::IEventHandler>& listener) {
    Segments path(target);
    if (!versionOne(path)) return status(ResultStatus::UnsupportedVersion);
    try {
        const auto identifier = subscriptionIdentifier(path, body);
        auto& subscriptions = *Common::backendSubscriptionManager();
        if (body) {
            subscriptions.Subscribe(*identifier, listener);
        } else {
            subscriptions.Unsubscribe(*identifier, listener);
        }
        return ok();
    } catch (const PathNotFoundException&) {
        return notFound();
    } catch (const JSONSerializerException& e) {
        if (e.GetCode() == JSONSerializerException::kUnknownDevice) return notFound();
        if (e.GetCode() == JSONSerializerException::kWrongKind) return badRequest();
        return status(ResultStatus::MethodNotAllowed);
    } catch (...) {
        return answerMissingOrMalformed(std::current_exception());
    }
}

}  // namespace

Serialization::JSONSerializer::DeviceManagerSource backendDeviceManagerSource() {
    return []() -> std::shared_ptr<IDeviceManager> {
        auto backend = Common::currentBackend();
        return {backend, &backend->deviceLayer()->GetDeviceManager()};
    };
}

RequestResult API::handleGet(const RequestTarget& target) {
    Segments path(target);
    path.takeIf("api");
    if (path.takeIf("version")) {
        return okJson({{"build_version", Common::kVersionText}});
    }
    if (!path.takeIf("v1")) return status(ResultStatus::UnsupportedVersion);
    if (path.done()) return notFound();
    const std::string part = path.take();
    if (part == "devices") {
        if (path.done()) return allDevices();
        LazyBody none(nullptr);
        return deviceRoute(path, Method::Get, none);
    }
    if (part == "components") return componentRoute(path, Method::Get, {});
    if (part != "system") return notFound();
    if (path.done()) return storeSystem();
    const std::string which = path.take();
    if (!path.done()) return notFound();
    if (which == "devices") return okJson(uuidTexts(deviceManager().GetManagedDeviceUUIDs()));
    if (which == "unmanaged_devices") {
        return okJson(uuidTexts(deviceManager().GetUnmanagedDeviceUUIDs()));
    }
    return notFound();
}

RequestResult API::handlePut(const RequestTarget& target, const std::string& body) {
    Segments path(target);
    if (!versionOne(path)) return status(ResultStatus::UnsupportedVersion);
    if (path.takeIf("devices")) return writeDevice(path, Method::Put, body);
    if (path.takeIf("components")) return componentRoute(path, Method::Put, body);
    return notFound();
}

RequestResult API::handlePost(const RequestTarget& target, const std::string& body) {
    Segments path(target);
    if (!versionOne(path)) return status(ResultStatus::UnsupportedVersion);
    if (path.takeIf("devices")) return writeDevice(path, Method::Post, body);
    if (path.takeIf("components")) {
        if (!path.done()) return notFound();
        try {
            projectManager().component(body);
        } catch (const Common::ProjectStoreRecallException&) {
            return badRequest();
        }
        return ok();
    }
    if (!path.takeIf("system")) return notFound();
    if (path.done()) {
        try {
            const Common::ZeltoXMLProjectDataProvider package(Common::bytesFromText(body));
            projectManager().recall(package);
        } catch (const Common::ProjectStoreRecallException& e) {
            return recallFailure(e);
        } catch (const boost::property_tree::ptree_error& e) {
            // A document that lacks what every package has is the client's error too.
            return recallFailure(
                {Common::ProjectStoreRecallException::kMalformedPackage, e.what()});
        }
        return ok();
    }
    if (!path.takeIf("devices") || !path.done()) return notFound();
    const json value = json::parse(body);
    if (!value.is_object() || !value.contains("id")) return badRequest();
    const auto id = Common::uuidFromText(value.at("id").get<std::string>());
    try {
        deviceManager().ManageDevice(id);
    } catch (const IDeviceManager::DeviceNotFoundException&) {
        return notFound();
    } catch (const DeviceLayer::IDeviceRepository::DeviceNotFoundException&) {
        return notFound();
    }
    return ok();
}

RequestResult API::handleDelete(const RequestTarget& target) {
    Segments path(target);
    if (!versionOne(path)) return status(ResultStatus::UnsupportedVersion);
    if (path.takeIf("components")) {
        if (path.done()) return notFound();
        return componentRoute(path, Method::Delete, {});
    }
    if (!path.takeIf("system")) return notFound();
    if (path.done()) {
        try {
            projectManager().recallFromHistory();
        } catch (const Common::ProjectStoreRecallException& e) {
            return recallFailure(e);
        }
        return ok();
    }
    if (!path.takeIf("devices") || path.left() != 1) return notFound();
    const auto id = pathUuid(path.take());
    if (!id) return notFound();
    try {
        deviceManager().UnmanageDevice(*id);
    } catch (const IDeviceManager::DeviceNotFoundException&) {
        return notFound();
    } catch (const DeviceLayer::IDeviceRepository::DeviceNotFoundException&) {
        // Unmanaging looks in the managed devices only.
        return notFound();
    }
    return ok();
}

RequestResult API::subscribe(const RequestTarget& target, const std::string& body,
                             std::weak_ptr<Common::IEventHandler> listener) {
    return subscription(target, &body, listener);
}

RequestResult API::unsubscribe(const RequestTarget& target,
                               std::weak_ptr<Common::IEventHandler> listener) {
    return subscription(target, nullptr, listener);
}

}  // namespace BackendAPI
