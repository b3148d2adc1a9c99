/*
 * Stores the running project as an XML package and rebuilds a project from one, with its
 * components and managed devices. recall() reads and checks the whole package, tears down what is
 * running, loads the components, lets them bring the devices back, and then pushes a fresh store()
 * result to history_ for recallFromHistory(). Components are held weakly in components_ and made
 * on demand through loaders_; componentLock_ guards both. Locks nest in the order
 * storeRecallLock_, componentLock_, device lock. Helpers such as findOrLoad(), liveComponents()
 * and unload() take no lock and rely on the caller holding componentLock_.
 */
#include "project/ZeltoProjectManager.hpp"

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <ctime>

#include "Logger.hpp"
#include "data/JsonNesting.hpp"
#include "device/IDevice.hpp"
#include "device/IDeviceInstance.hpp"
#include "device/IDeviceInstanceFactoryRegistry.hpp"
#include "device/IDeviceManager.hpp"
#include "device/IDeviceRepository.hpp"
#include "device/ZeltoIDGenerator.hpp"
#include "platform/MemoryRelease.hpp"
#include "project/PackageBase64.hpp"
#include "project/ProjectStoreRecallException.hpp"
#include "project/ZeltoXMLProjectDataProvider.hpp"
#include "project/ZeltoXMLProjectPackageWriter.hpp"

namespace Common {

namespace {

// Shared by formatTimestamp() and parseTimestamp(), so that a stored header can be read back;
// second 0 is written as 1970-01-01T00:00:00+0000.
constexpr const char* kTimestampPattern = "%Y-%m-%dT%H:%M:%S%z";

[[noreturn]] void throwDeviceMissing(const std::exception& e) {
    throw ProjectStoreRecallException(ProjectStoreRecallException::kDeviceMissing,
                                      std::string("Device missing. ") + e.what());
}

// Turns the failures a store or recall may meet into the exception its callers report.
[[noreturn]] void rethrowAsStoreRecallFailure() {
    // The bare throw brings back the exception being handled, so this may be called only from
    // within a catch block; with none in flight the program terminates. Types not listed, such as
    // the std::runtime_error of unload(), pass through unchanged.
    try {
        throw;
    } catch (const ProjectStoreRecallException&) {
        // Already translated, for instance by the store() that recall() makes: its code and text
        // must survive the second pass.
        throw;
    } catch (const DeviceLayer::IDeviceManager::DeviceNotFoundException& e) {
        throwDeviceMissing(e);
    } catch (const DeviceLayer::IDeviceRepository::DeviceNotFoundException& e) {
        throwDeviceMissing(e);
    } catch (const IExtension::ExtensionInitializationException& e) {
        throw ProjectStoreRecallException(ProjectStoreRecallException::kComponentFailed, e.what());
    } catch (const ExtensionException& e) {
        throw ProjectStoreRecallException(ProjectStoreRecallException::kComponentFailed, e.message);
    } catch (const boost::property_tree::xml_parser_error& e) {
        throw ProjectStoreRecallException(ProjectStoreRecallException::kMalformedPackage, e.what());
    } catch (const Base64Exception&) {
        throw ProjectStoreRecallException(ProjectStoreRecallException::kMalformedPackage,
                                          "Base64 encode/decode failure");
    }
}

// Whether component or device data keeps the nesting bound that every reader of it applies.
bool withinDataNesting(const Bytes& data) {
    // The view borrows the bytes without copying them, so it is valid only as long as data is.
    return jsonNestingWithinHeldTexts(
        std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), kMaxDataNesting);
}

[[noreturn]] void throwNestedTooDeeply(const std::string& what) {
    throw ProjectStoreRecallException(ProjectStoreRecallException::kMalformedPackage,
                                      what + " are nested too deeply.");
}

// Used by the early check in recallLocked() as well as by findOrLoad(), so a missing loader is
// reported alike before and after the teardown.
[[noreturn]] void throwUnableToLoad(const std::string& name) {
    const std::string text = "Unable to load component '" + name + "'.";
    ZLOG(Logger::LogLevel::Fatal) << text;
    throw ProjectStoreRecallException(ProjectStoreRecallException::kComponentFailed, text);
}

}  // namespace

// The three collaborators are kept by reference and must outlive the manager. The timestamp starts
// as the time of construction and changes when a package is recalled; store() writes it as it
// stands, not the time of storing.
ZeltoProjectManager::ZeltoProjectManager(ISubscriptionManager& subscriptions,
                                         IDeviceLayer& deviceLayer, IDeviceComponentHost& host)
    : subscriptions_(subscriptions),
      deviceLayer_(deviceLayer),
      host_(host),
      timestamp_(static_cast<std::int64_t>(std::time(nullptr))) {}

// ---- Components ----

void ZeltoProjectManager::clearComponents() {
    // Only the weak references are dropped: no loader is asked to unload anything, unlike
    // unloadAll().
    std::lock_guard lock(componentLock_);
    components_.clear();
}

// A second registration under the same name replaces the first loader. A component already loaded
// stays, and its later unload goes to the replacement, since unload() looks the loader up by name.
void ZeltoProjectManager::registerComponentLoader(const std::string& name,
                                                  std::shared_ptr<ISystemComponentLoader> loader) {
    std::lock_guard lock(componentLock_);
    loaders_[name] = std::move(loader);
}

std::shared_ptr<ISystemComponent> ZeltoProjectManager::component(const std::string& name) {
    std::lock_guard lock(componentLock_);
    return findOrLoad(name);
}

// Only a component that is live now can be unloaded; an unknown or expired one is reported as
// kComponentFailed. Its entry in components_ is left for liveComponents() to prune once the last
// owner lets go.
void ZeltoProjectManager::unloadComponent(const std::string& name) {
    std::lock_guard lock(componentLock_);
    auto loaded = findLoaded(name);
    if (!loaded) {
        throw ProjectStoreRecallException(ProjectStoreRecallException::kComponentFailed,
                                          "Component '" + name + "' not found.");
    }
    unload(loaded);
}

std::vector<std::string> ZeltoProjectManager::componentNames() {
    std::lock_guard lock(componentLock_);
    std::vector<std::string> names;
    for (const auto& component : liveComponents()) names.push_back(component->name());
    return names;
}

// Returns strong references, so the components stay alive while the caller goes through them, and
// removes expired entries on the way. It changes components_ even for callers that only read.
std::vector<std::shared_ptr<ISystemComponent>> ZeltoProjectManager::liveComponents() {
    std::vector<std::shared_ptr<ISystemComponent>> live;
    for (auto entry = components_.begin(); entry != components_.end();) {
        if (auto component = entry->lock()) {
            live.push_back(std::move(component));
            ++entry;
        } else {
            // erase() returns the entry after the removed one, which is why this branch does not
            // advance the iterator itself.
            entry = components_.erase(entry);
        }
    }
    return live;
}

std::shared_ptr<ISystemComponent> ZeltoProjectManager::findLoaded(const std::string& name) {
    for (auto& component : liveComponents()) {
        if (component->name() == name) return component;
    }
    return nullptr;
}

// A live component wins over its loader. If its last owner has released it, findLoaded() no longer
// sees it and the loader is asked again.
std::shared_ptr<ISystemComponent> ZeltoProjectManager::findOrLoad(const std::string& name) {
    if (auto loaded = findLoaded(name)) return loaded;
    const auto loader = loaders_.find(name);
    if (loader != loaders_.end()) {
        // The loader hands out a weak reference, so whoever owns the component has to keep it
        // alive; an expired result counts as a failure to load.
        if (auto created = loader->second->load().lock()) {
            // The check uses the name the component reports, which may differ from the requested
            // one. If loader "a" yields a component called "b", each request for "a" comes here
            // again, and "b" must still be listed once.
            if (!findLoaded(created->name())) components_.push_back(created);
            return created;
        }
    }
    throwUnableToLoad(name);
}

// The loader is found by the component's own name, so it has to be registered under exactly that
// name.
void ZeltoProjectManager::unload(const std::shared_ptr<ISystemComponent>& component) {
    const auto loader = loaders_.find(component->name());
    if (loader == loaders_.end()) throw std::runtime_error("Component Loader not found.");
    loader->second->unload(component);
}

void ZeltoProjectManager::unloadAll() {
    while (!components_.empty()) {
        auto component = components_.front().lock();
        // The entry is taken out before its component is unloaded: the loop always shrinks the
        // list, even past expired entries or when unload() throws.
        components_.pop_front();
        if (component) unload(component);
    }
}

// ---- Store ----

Bytes ZeltoProjectManager::store() {
    std::lock_guard storeRecall(storeRecallLock_);
    try {
        return storeLocked();
    } catch (...) {
        rethrowAsStoreRecallFailure();
    }
}

Bytes ZeltoProjectManager::storeLocked() {
    ZeltoXMLProjectPackageWriter package(
        ProjectHeader{name_, description_, owner_, formatTimestamp(timestamp_), version_});
    // Held until the package is written, so components cannot be loaded or unloaded through this
    // manager during a store.
    std::lock_guard components(componentLock_);
    for (const auto& component : liveComponents()) {
        package.addComponent(component->name(), component->store());
    }
    auto& devices = deviceLayer_.GetDeviceManager();
    for (const auto& uuid : devices.GetManagedDeviceUUIDs()) {
        auto device = devices.GetDevice(uuid);
        // Covers both the lookup of the active instance and its Store(), so the settings belong to
        // the instance that was active.
        std::lock_guard deviceLock(*device->GetLock());
        package.addDevice(DeviceDescriptor{device->GetTypeID(), uuid},
                          device->GetActiveInstance().instance->Store());
    }
    return package.write();
}

// ---- Recall ----

void ZeltoProjectManager::recall(const IProjectDataProvider& provider) {
    try {
        {
            // The inner scope releases this lock before store() below, which takes it itself.
            std::lock_guard storeRecall(storeRecallLock_);
            recallLocked(provider);
        }
        // The history receives the project as it stands after the recall, not the package that was
        // passed in.
        history_.push(store());
        // The previous project's devices and the recall's own buffers are gone by now.
        releaseFreedMemory();
    } catch (...) {
        rethrowAsStoreRecallFailure();
    }
}

void ZeltoProjectManager::recallLocked(const IProjectDataProvider& provider) {
    // Everything the package has to offer is read and checked before anything is torn down: a
    // package that cannot be recalled leaves the running project as it is.
    const ProjectHeader header = provider.header();
    const std::vector<std::string> componentNames = provider.componentNames();
    std::vector<Bytes> componentSettings;
    for (const auto& name : componentNames) {
        // Settings are matched to names by index from here on, so both lists must keep the same
        // order and length.
        componentSettings.push_back(provider.componentSettings(name));
    }
    {
        std::lock_guard components(componentLock_);
        for (const auto& name : componentNames) {
            // Nothing is loaded yet: a live component or a registered loader is enough to go on.
            if (!findLoaded(name) && loaders_.find(name) == loaders_.end()) {
                throwUnableToLoad(name);
            }
        }
    }
    const std::vector<DeviceDescriptor> devices = provider.devices();
    std::vector<Bytes> deviceSettings;
    for (const auto& device : devices) deviceSettings.push_back(provider.deviceSettings(device));
    // Data nested deeper than its readers accept is refused now: the components and devices
    // would find out only after the running project is gone.
    for (std::size_t i = 0; i < componentNames.size(); ++i) {
        if (!withinDataNesting(componentSettings[i])) {
            throwNestedTooDeeply("Settings of component '" + componentNames[i] + "'");
        }
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (!withinDataNesting(deviceSettings[i])) {
            throwNestedTooDeeply("Settings of device [" + uuidToText(devices[i].deviceUUID) + "]");
        }
    }

    auto& deviceManager = deviceLayer_.GetDeviceManager();
    // From here on the running project is being dismantled, so a later exception no longer leaves
    // it as it was.
    subscriptions_.RemoveAllSubscriptions();
    deviceManager.DisposeDevices();
    // Instance updates collect until the devices are all back.
    auto initialization = deviceLayer_.AcquireInitializationLock();

    // State that has to outlast the reload, keyed by component name. It must be captured before
    // unloadAll(). A component that is not loaded again has its entry ignored, and a new one finds
    // none.
    std::map<std::string, Bytes> snapshot;
    {
        std::lock_guard components(componentLock_);
        for (const auto& component : liveComponents()) {
            snapshot[component->name()] = component->captureState();
        }
    }
    {
        std::lock_guard components(componentLock_);
        // Leaves components_ empty, so that findOrLoad() below goes back to the loaders instead of
        // reusing the previous project's components.
        unloadAll();
        deviceLayer_.GetFactoryRegistry().Clear();
    }

    setName(header.name);
    description_ = header.description;
    owner_ = header.owner;
    timestamp_ = parseTimestamp(header.timestamp);
    version_ = header.version;

    for (std::size_t i = 0; i < componentNames.size(); ++i) {
        std::lock_guard components(componentLock_);
        // The lock is taken anew for each component and held during its recall().
        findOrLoad(componentNames[i])->recall(componentSettings[i]);
    }
    {
        std::lock_guard components(componentLock_);
        for (const auto& component : liveComponents()) {
            const auto state = snapshot.find(component->name());
            // Runs after every recall(), so the captured state is applied on top of the recalled
            // settings.
            if (state != snapshot.end()) component->restoreState(state->second);
        }
    }
    {
        std::lock_guard components(componentLock_);
        for (const auto& component : liveComponents()) {
            auto deviceComponent = std::dynamic_pointer_cast<IDeviceComponent>(component);
            if (!deviceComponent) continue;
            try {
                // Each device component receives the settings of all devices, not just its own. An
                // ExtensionException is logged and the others still get their turn.
                deviceComponent->recallDevices(host_, deviceSettings);
            } catch (const ExtensionException& e) {
                ZLOG(Logger::LogLevel::Error) << "Failed to initialize component '"
                                              << component->name() << "': " << e.message << ".";
            }
        }
    }
    for (const auto& device : devices) {
        try {
            // Needs the devices that recallDevices() has just brought back. One that is still
            // unknown costs a warning, and the remaining devices are managed all the same.
            deviceManager.ManageDevice(device.deviceUUID);
        } catch (const DeviceLayer::IDeviceManager::DeviceNotFoundException&) {
            ZLOG(Logger::LogLevel::Warning)
                << "Unable to manage device [" << uuidToText(device.deviceUUID)
                << "] during project recall.";
        }
    }
    // Given up before the components are reset, once the last device is managed, so the collected
    // updates need not wait for the end of the function.
    initialization.reset();

    std::lock_guard components(componentLock_);
    for (const auto& component : liveComponents()) component->reset();
}

void ZeltoProjectManager::recallFromHistory() {
    if (history_.empty()) {
        const std::string text = "Unable to initialize from history.";
        ZLOG(Logger::LogLevel::Error) << text;
        throw ProjectStoreRecallException(ProjectStoreRecallException::kDeviceMissing, text);
    }
    // Copied because pop() destroys the entry. A successful recall() pushes a new package in its
    // place; after a failed one the entry stays consumed.
    const Bytes package = history_.top();
    history_.pop();
    const ZeltoXMLProjectDataProvider provider(package);
    recall(provider);
}

// ---- Timestamps ----

std::string ZeltoProjectManager::formatTimestamp(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm calendar{};
    if (gmtime_r(&time, &calendar) == nullptr) return {};
    char text[64];
    // The buffer has ample room: a four-digit year gives 24 characters. Were it too small,
    // strftime() would return 0 and the result would be empty.
    const auto length = std::strftime(text, sizeof text, kTimestampPattern, &calendar);
    return std::string(text, length);
}

std::int64_t ZeltoProjectManager::parseTimestamp(const std::string& text) {
    std::tm calendar{};
    // Fields after the first that does not parse stay zero.
    if (strptime(text.c_str(), kTimestampPattern, &calendar) == nullptr && calendar.tm_year == 0 &&
        calendar.tm_mon == 0 && calendar.tm_mday == 0) {
        // Returned when parsing failed before a year, month or day was set. A bare date such as
        // 2024-03-05 fails at the missing T, but tm_year is 124 by then, so it is still converted,
        // with the time at zero.
        return -1;
    }
    calendar.tm_isdst = 0;
    return static_cast<std::int64_t>(std::mktime(&calendar));
}

}  // namespace Common
