/*
 * Turns HTTP requests under "bral" into calls on the model, the configuration store, the project
 * manager and the device extension, and packs model and configuration into one JSON text for the
 * project. A handler logs the request and starts its route through `answered`, which turns thrown
 * failures into results; the route then consumes the path segment by segment. Whole-system
 * operations hold the model mutex throughout, and on success clear the dirty marks before they
 * announce a clean project. Ordinary writes announce a dirty one instead.
 */
#include "BRAdaptationLayer.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "BRALEvent.hpp"
#include "BRALExceptions.hpp"
#include "Logger.hpp"
#include "Version.hpp"
#include "configuration/BRALSessionInfo.hpp"
#include "configuration/BremConfiguration.hpp"
#include "configuration/BremXMLProjectDataProvider.hpp"
#include "configuration/NetworkSettings.hpp"
#include "data/JsonNesting.hpp"
#include "device/IDeviceLayer.hpp"
#include "http/HttpHeaders.hpp"
#include "http/RequestFailures.hpp"
#include "http/RequestTarget.hpp"
#include "model/RequestIds.hpp"
#include "model/ZeltoModelAdapter.hpp"
#include "project/IProjectManager.hpp"
#include "project/ProjectStoreRecallException.hpp"
#include "project/ZeltoXMLProjectDataProvider.hpp"
#include "system/IExtension.hpp"
#include "system/IZeltoBackend.hpp"

namespace BRAL {

namespace {

using Common::RequestResult;
using Common::ResultStatus;
using Common::Segments;
using nlohmann::json;

// Job numbers of the whole process.
std::atomic<long long> jobCounter{0};

constexpr std::size_t kLoggedBodyLength = 500;

RequestResult ok(std::string body, Common::HttpHeaders headers = {}) {
    return {ResultStatus::Ok, std::move(body), std::move(headers)};
}

RequestResult status(ResultStatus result) {
    return {result, {}, {}};
}

// A request body as it is logged: long bodies are cut.
std::string shownBody(const std::string& body) {
    // A body of exactly 500 bytes is still shown whole. One of 1200 bytes is logged as its first
    // 500, followed by "[...] <Data truncated from 1200 bytes>".
    if (body.size() <= kLoggedBodyLength) return body;
    return body.substr(0, kLoggedBodyLength) + "[...] <Data truncated from " +
           std::to_string(body.size()) + " bytes>";
}

// Codes without a case of their own are reported as an internal error, and details follow only if
// the exception has a message. A malformed package with the message "no root" gives "Project
// store/recall failed! Cause: Malformed payload Details: no root".
std::string storeRecallText(const Common::ProjectStoreRecallException& e) {
    std::string text = "Project store/recall failed!";
    switch (e.code) {
        case 0:
            text += " Cause: Function Not implemented";
            break;
        case Common::ProjectStoreRecallException::kMalformedPackage:
            text += " Cause: Malformed payload";
            break;
        case Common::ProjectStoreRecallException::kComponentFailed:
            text += " Cause: Component error";
            break;
        default:
            text += " Cause: Internal error";
            break;
    }
    if (!e.message.empty()) text += " Details: " + e.message;
    return text;
}

// The path after the leading "bral", which must be there.
Segments applicationPath(const Common::RequestTarget& target) {
    // Taking the segment moves the path on, so the routes never see "bral": for "bral/frames/12"
    // they start at "frames/12".
    Segments path(target);
    if (!path.takeIf("bral")) throw URLNotFoundException();
    return path;
}

std::map<std::string, std::string> queryOf(const Common::RequestTarget& target) {
    return {target.query().begin(), target.query().end()};
}

std::string queryValue(const std::map<std::string, std::string>& query, const std::string& key,
                       const std::string& fallback) {
    const auto found = query.find(key);
    return found == query.end() ? fallback : found->second;
}

// The device extension, as the project manager knows it.
std::shared_ptr<Common::ISystemComponent> voskExtension() {
    auto extension = Common::backendProjectManager()->component("vosk");
    // This is a plain runtime error, not one of the route failures, so the handlers in the
    // discovery methods do not catch it and it travels on to `answered`.
    if (!extension) throw std::runtime_error("BRAL: Vosk Extension not found");
    return extension;
}

// How long newly chosen networks are given to report their amplifiers.
constexpr int kDeviceSearchMs = 2000;

// How each method answers the failures its routes raise; anything else goes on to the HTTP side.
// Every method reports an internal error with its message and the path (logged); beyond that:
// GET logs what it does not find or support, DELETE answers an unsupported path as not found,
// PUT names itself in the error, and the writes answer refused input with its reason.
constexpr Common::FailurePolicy kGetFailures{
    .routeFailures = true, .logsNotFound = true, .logsUnsupported = true};
constexpr Common::FailurePolicy kDeleteFailures{.routeFailures = true,
                                                .unsupported = ResultStatus::NotFound};
constexpr Common::FailurePolicy kPutFailures{
    .routeFailures = true, .errorNamesMethod = true, .badRequests = true};
constexpr Common::FailurePolicy kPostFailures{
    .routeFailures = true, .logsNotFound = true, .badRequests = true};

// Runs the route of a request; its failures end in the result `policy` gives.
template <typename Route>
RequestResult answered(const char* method, const Common::RequestTarget& target,
                       const Common::FailurePolicy& policy, Route&& route) {
    // The route must do all its work inside this try, including splitting the path: that is how a
    // target without "bral" is answered by the method's policy like a failure deeper in the route.
    try {
        return route();
    } catch (...) {
        return Common::answerFailure(std::current_exception(), method, target.text(), policy);
    }
}

}  // namespace

BRAdaptationLayer::BRAdaptationLayer()
    : configuration_(std::make_shared<BremConfiguration>()),
      modelAdapter_(std::make_shared<ZeltoModelAdapter>()),
      sessionInfo_(std::make_shared<BRALSessionInfo>()) {
    // The model works on the same store as the request routes. With a store of its own, values
    // written by a request would not be the ones the model sees.
    modelAdapter_->setConfiguration(configuration_);
}

BRAdaptationLayer::~BRAdaptationLayer() = default;

// ---- System component ----

Common::Bytes BRAdaptationLayer::store() {
    // Both parts go in as strings that hold their own text, not as nested objects, so `recall` can
    // hand each one back to its owner without knowing its format. The version number has to match
    // the one `recall` accepts.
    json stored = json::object();
    stored["bral"] = Common::textFromBytes(modelAdapter_->store());
    stored["configuration"] = Common::textFromBytes(configuration_->store());
    stored["version"] = 1;
    return Common::bytesFromText(compactJSON(stored));
}

void BRAdaptationLayer::recall(const Common::Bytes& data) {
    // The frame data is a JSON text inside this one; both are checked before anything changes.
    if (!Common::jsonNestingWithinHeldTexts(
            std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
            Common::kMaxDataNesting)) {
        // Raised before the try below, so data nested too deeply is refused outright and does not
        // reach the fallback for older data.
        throw BRALBadRequestException();
    }
    try {
        json stored;
        try {
            stored = json::parse(data.begin(), data.end());
        } catch (const json::exception&) {
            // A syntax error becomes invalid_argument because that is the type the fallback at the
            // end catches; text that is not JSON at all is therefore still offered to the
            // configuration store.
            throw std::invalid_argument("Format of recalled BRAL data not supported.");
        }
        // Data that is not an object has no members to search, so it counts as having no version,
        // just like an object whose version is not a number.
        const auto version = stored.is_object() ? stored.find("version") : stored.end();
        if (version == stored.end() || !version->is_number()) {
            throw std::invalid_argument("Format of recalled BRAL data not supported.");
        }
        if (version->get<long long>() != 1) {
            throw std::invalid_argument("Version of recalled BRAL data not supported.");
        }
        // A missing part, or one that is not a string, yields an empty text. Both recalls below
        // still run then, with empty data, rather than being skipped.
        const auto text = [&](const char* key) {
            const auto member = stored.find(key);
            return member != stored.end() && member->is_string() ? member->get<std::string>()
                                                                 : std::string();
        };
        configuration_->recall(Common::bytesFromText(text("configuration")));
        modelAdapter_->recall(Common::bytesFromText(text("bral")));
    } catch (const std::invalid_argument&) {
        // Data from before the versioned format is the configuration store's alone.
        configuration_->recall(data);
    }
}

void BRAdaptationLayer::reset() {
    // Only the model is rebuilt here; the stored configuration stays as it is. The reset a client
    // requests takes the longer way through `SystemReset`, which also clears the sweeps and the
    // dirty marks.
    modelAdapter_->rebuild();
}

void BRAdaptationLayer::addEventListener(std::weak_ptr<Common::IEventHandler> listener) {
    modelAdapter_->setEventListener(std::move(listener));
}

void BRAdaptationLayer::removeEventListener(std::weak_ptr<Common::IEventHandler> listener) {
    modelAdapter_->clearEventListener(std::move(listener));
}

bool BRAdaptationLayer::ProjectDirty() {
    // The project counts as changed as soon as one of three things is: the configuration, the list
    // of frames, or a single frame. The checks stop at the first that is dirty.
    return configuration_->isDirty() || modelAdapter_->frameListDirty() ||
           modelAdapter_->anyFrameDirty();
}

// ---- Requests ----

RequestResult BRAdaptationLayer::handleGet(const Common::RequestTarget& target) {
    ZLOG(Logger::LogLevel::Debug) << "GET '" << target.text() << "'";
    // The path is split inside the route, not before it, so that a target outside "bral" ends as a
    // not-found result and is logged as the GET policy asks.
    return answered("GET", target, kGetFailures, [&] {
        auto path = applicationPath(target);
        return Get(path, queryOf(target));
    });
}

RequestResult BRAdaptationLayer::handleDelete(const Common::RequestTarget& target) {
    ZLOG(Logger::LogLevel::Debug) << "DELETE '" << target.text() << "'";
    return answered("DELETE", target, kDeleteFailures, [&] {
        auto path = applicationPath(target);
        return Delete(path);
    });
}

RequestResult BRAdaptationLayer::handlePut(const Common::RequestTarget& target,
                                           const std::string& body) {
    ZLOG(Logger::LogLevel::Debug) << "PUT '" << target.text() << "' DATA '" << shownBody(body)
                                  << "'";
    return answered("PUT", target, kPutFailures, [&] {
        // The depth is checked before the path is even looked at, so a body nested deeper than 64
        // levels is refused whatever it was sent to, and no parser further down has to recurse
        // into it.
        if (!Common::jsonNestingWithin(body, kMaxBodyNesting)) throw BRALBadRequestException();
        auto path = applicationPath(target);
        return Put(path, body);
    });
}

RequestResult BRAdaptationLayer::handlePost(const Common::RequestTarget& target,
                                            const std::string& body) {
    ZLOG(Logger::LogLevel::Debug) << "POST '" << target.text() << "' DATA '" << shownBody(body)
                                  << "'";
    return answered("POST", target, kPostFailures, [&] {
        // Unlike in PUT, the path comes first here, because it decides whether the body is JSON at
        // all. Checking the depth first would run the JSON check over project packages too.
        auto path = applicationPath(target);
        // Project packages are XML; every other body is JSON.
        const bool package = path.rest() == std::vector<std::string>{"api", "system"};
        if (!package && !Common::jsonNestingWithin(body, kMaxBodyNesting)) {
            throw BRALBadRequestException();
        }
        return Post(path, queryOf(target), body);
    });
}

// ---- GET ----

RequestResult BRAdaptationLayer::Get(Segments& path, const Query& query) {
    if (path.done()) throw URLNotFoundException();
    if (path.takeIf("api")) {
        // Exactly one segment may follow "api": "api/version" is routed, while "api" alone and
        // "api/version/x" are not found.
        if (path.left() != 1) throw URLNotFoundException();
        return ApiGet(path.take(), query);
    }
    if (path.takeIf("settings")) {
        if (!path.takeIf("1")) throw URLNotFoundException();
        std::string project = Common::backendProjectManager()->name();
        std::string file = configuration_->projectFileName();
        // "Untitled" stands for a project without a name. The client then gets both texts empty,
        // even if the configuration store still has a file name.
        if (project == "Untitled") {
            project.clear();
            file.clear();
        }
        return ok(compactJSON(json{{"filename", file}, {"project", project}}));
    }
    // These names are taken before the configuration store gets its turn, so a GET below "frames",
    // "channels" or "impedances" is answered by the model and not by stored values of the same
    // name.
    if (path.takeIf("frames")) return ok(modelAdapter_->frameQuery(path));
    if (path.takeIf("channels")) return ok(modelAdapter_->channelQuery(path));
    if (path.takeIf("impedances")) return ok(compactJSON(modelAdapter_->impedanceQuery(path)));
    // Without a query the store returns the value at the path; with one, the query's keys and
    // values are passed along for the store to evaluate.
    if (query.empty()) return ok(configuration_->getValue(path.rest()));
    return ok(configuration_->queryValues(path.rest(), query));
}

RequestResult BRAdaptationLayer::ApiGet(const std::string& route, const Query& query) {
    if (route == "version") return ok(compactJSON(json{{"build_version", Common::kVersionText}}));
    if (route == "session_info") return ok(compactJSON(json{{"user_id", sessionInfo_->userId()}}));
    if (route == "project_status") return ok(compactJSON(json{{"project_dirty", ProjectDirty()}}));
    if (route == "system") {
        // A request without "format" means the default one. The legacy format can be recalled but
        // not downloaded, hence "method not allowed" here, while an unknown format is not found.
        const auto format = queryValue(query, "format", "default");
        if (format == "default") return SystemDownload();
        if (format == "legacy") return status(ResultStatus::MethodNotAllowed);
        throw URLNotFoundException();
    }
    if (route == "vosk_discovery_settings") return DiscoverySettings();
    if (route == "all_frames_are_synced") {
        return ok(compactJSON(json{{"all_frames_are_synced", modelAdapter_->allFramesSynced()}}));
    }
    if (route == "export_impedance_sweeps") {
        return ok(modelAdapter_->exportImpedanceSweeps(),
                  {{"Content-Type", "text/csv;charset=utf-8"}});
    }
    throw URLNotFoundException();
}

// ---- DELETE ----

RequestResult BRAdaptationLayer::Delete(Segments& path) {
    // Exactly a frame's path; any other path under "frames" is the configuration store's.
    if (path.left() == 2 && path.takeIf("frames")) {
        modelAdapter_->deleteFrame(path);
        // Deleting a frame can dirty the model as well as the configuration, so the whole project
        // is asked here. The store's own deletion below needs to ask only the store.
        if (ProjectDirty()) modelAdapter_->announceProjectState(true);
        return ok("{}");
    }
    if (path.takeIf("api")) {
        if (path.takeIf("system")) return SystemReset();
        throw URLNotFoundException();
    }
    configuration_->deleteValue(path.rest());
    if (configuration_->isDirty()) modelAdapter_->announceProjectState(true);
    return ok("{}");
}

// ---- PUT ----

RequestResult BRAdaptationLayer::Put(Segments& path, const std::string& body) {
    if (path.done()) throw URLNotFoundException();
    if (path.takeIf("settings")) {
        if (!path.takeIf("1")) throw URLNotFoundException();
        const auto parsed = json::parse(body);
        // A body that is not an object contains neither member, so it changes nothing and is sent
        // back as it was parsed. A member that is there but not a string raises a JSON type error.
        if (parsed.contains("filename")) {
            configuration_->setProjectFileName(parsed["filename"].get<std::string>());
        }
        if (parsed.contains("project")) {
            Common::backendProjectManager()->setName(parsed["project"].get<std::string>());
        }
        return ok(compactJSON(parsed));
    }
    if (path.takeIf("frames")) return ok(compactJSON(modelAdapter_->updateFrame(path, body)));
    if (path.takeIf("channels")) return ok(compactJSON(modelAdapter_->updateChannel(path, body)));
    const auto segments = path.rest();
    // Reading the first segment is valid because an empty path was refused at the start and a
    // failed `takeIf` consumes nothing, so at least one segment is left.
    if (segments.front() == "ui_states") {
        auto result = ok(configuration_->putValue(segments, body));
        json uiStates;
        try {
            // The value is read back from the store, so listeners are told what is stored at this
            // path now and not merely what the client sent. By this point the write has been made;
            // a failure here does not undo it.
            uiStates = json::parse(configuration_->getValue(segments));
        } catch (const json::exception&) {
            throw InternalErrorException("Unable to parse ui_states");
        }
        // Interface states are announced with their value, and this branch returns without
        // announcing a dirty project as the other stored values do.
        modelAdapter_->announceUiStates(uiStates);
        return result;
    }
    auto result = ok(configuration_->putValue(segments, body));
    // The answer was built before this line, so the announcement cannot alter it. No announcement
    // goes out while the store reports itself clean.
    if (configuration_->isDirty()) modelAdapter_->announceProjectState(true);
    return result;
}

// ---- POST ----

RequestResult BRAdaptationLayer::Post(Segments& path, const Query& query, const std::string& body) {
    if (path.takeIf("api")) return ApiPost(path, query, body);
    if (path.takeIf("settings")) {
        if (!path.takeIf("1")) throw URLNotFoundException();
        const auto parsed = json::parse(body);
        if (parsed.contains("project")) {
            Common::backendProjectManager()->setName(parsed["project"].get<std::string>());
        }
        if (parsed.contains("filename")) {
            configuration_->setProjectFileName(parsed["filename"].get<std::string>());
        }
        return ok(compactJSON(parsed));
    }
    // Exactly "frames" or "channels"; any other path under them is the configuration store's.
    if (path.left() == 1 && path.peek() == "frames") {
        return ok(compactJSON(modelAdapter_->postFrame(json::parse(body))));
    }
    if (path.left() == 1 && path.peek() == "channels") {
        // A channel is posted as a JSON string: the body must be quoted text, and an object or a
        // number raises a type error before the model is called.
        const auto text = json::parse(body).get<std::string>();
        return ok(compactJSON(modelAdapter_->postChannel(text)));
    }
    auto result = ok(configuration_->postValue(path.rest(), body));
    if (configuration_->isDirty()) modelAdapter_->announceProjectState(true);
    return result;
}

RequestResult BRAdaptationLayer::ApiPost(Segments& path, const Query& query,
                                         const std::string& body) {
    if (path.done()) throw URLNotFoundException();
    const std::string& route = path.take();
    if (route == "subscribe" || route == "unsubscribe") {
        if (!path.done()) throw URLNotFoundException();
        const auto request = json::parse(body);
        const auto typeMember = request.value("type", json());
        // A type that is not a string is turned into its JSON text, so 5 becomes "5" and a missing
        // type becomes "null". Neither matches a branch below, and the request is answered with
        // "{}" without subscribing to anything.
        const auto type =
            typeMember.is_string() ? typeMember.get<std::string>() : typeMember.dump();
        const auto attrMember = request.value("attr", json());
        // A missing or null attribute becomes an empty text. Other values must be strings, or the
        // conversion raises a type error.
        const auto attr = attrMember.is_null() ? std::string() : attrMember.get<std::string>();
        const auto id = subscriptionIdText(request);
        const bool on = route == "subscribe";
        if (type == "frames") {
            on ? modelAdapter_->subscribeFrame(id, attr)
               : modelAdapter_->unsubscribeFrame(id, attr);
        } else if (type == "channels") {
            on ? modelAdapter_->subscribeChannel(id, attr)
               : modelAdapter_->unsubscribeChannel(id, attr);
        }
        return ok("{}");
    }
    if (route == "job") {
        if (path.left() != 1) throw URLNotFoundException();
        const std::string& step = path.take();
        if (step == "register") {
            auto job = json::parse(body);
            // The job gets the next number; an id of its own that no job could have is refused
            // as its start would refuse it.
            if (job.is_object() && job.contains("id")) (void)integerIdText(job.at("id"), "id");
            // The atomic increment gives concurrent registrations different numbers, starting at 0
            // and counted across the process. It overwrites an id the client sent.
            job["id"] = jobCounter.fetch_add(1);
            return ok(compactJSON(job));
        }
        if (step == "start") {
            auto job = json::parse(body);
            // The answer is the client's job with these two members set. Setting them before the
            // run makes a body such as an array or a number fail before a single request is
            // executed, and "done" goes out only if the run returns normally.
            job["status"] = "done";
            job["type"] = "requests";
            // The model gets the original text, not the job changed above, so it does not see the
            // added status and type.
            modelAdapter_->executeRequests(body);
            if (ProjectDirty()) modelAdapter_->announceProjectState(true);
            return ok(compactJSON(job));
        }
        throw URLNotFoundException();
    }
    if (route == "system") {
        if (!path.done()) throw URLNotFoundException();
        const auto format = queryValue(query, "format", "default");
        if (format == "default") return SystemRecall(body);
        if (format == "legacy") return LegacySystemRecall(body);
        throw URLNotFoundException();
    }
    if (route == "vosk_discovery_settings") {
        NetworkSettings settings;
        try {
            settings = networkSettingsFromJson(json::parse(body));
        } catch (const BRALNetworkSettingsException& e) {
            // The settings exception is not a route failure, so it is translated here to reach the
            // client with its message. JSON syntax errors are not caught and pass on unchanged.
            throw InternalErrorException(e.what());
        }
        // Without a selected network there is nothing to apply: the request succeeds and the
        // extension is left alone.
        if (!settings.selectedNetwork.empty()) ApplyDiscoverySettings(settings);
        return ok("{}");
    }
    throw URLNotFoundException();
}

// ---- System store, recall and reset ----

RequestResult BRAdaptationLayer::SystemDownload() {
    // The mutex stays locked from storing to announcing. A model change that needs it cannot slip
    // in between and then be marked clean without being in the package.
    std::lock_guard model(*modelAdapter_->modelMutex());
    try {
        auto& projects = *Common::backendProjectManager();
        const auto package = projects.store();
        auto result =
            ok(Common::textFromBytes(package), Common::attachmentHeaders(projects.name() + ".xml"));
        // Reached only once the package is stored and the answer built. If storing fails, the
        // dirty marks stay and the project still counts as unsaved.
        modelAdapter_->markAllClean();
        modelAdapter_->announceProjectState(false);
        return result;
    } catch (const Common::ProjectStoreRecallException& e) {
        return {ResultStatus::InternalError, "Store system failed! " + storeRecallText(e), {}};
    }
}

RequestResult BRAdaptationLayer::SystemRecall(const std::string& body) {
    // Reading the package is left to `RecallSystem`, which calls this inside its try, so
    // unreadable data is answered like other recall failures. Capturing the body by reference
    // works because the call ends before this method returns.
    return RecallSystem([&]() -> std::unique_ptr<Common::IProjectDataProvider> {
        return std::make_unique<Common::ZeltoXMLProjectDataProvider>(Common::bytesFromText(body));
    });
}

RequestResult BRAdaptationLayer::LegacySystemRecall(const std::string& body) {
    return RecallSystem([&]() -> std::unique_ptr<Common::IProjectDataProvider> {
        auto provider = std::make_unique<BremXMLProjectDataProvider>(body);
        // Models and calibration dates are read while the recall runs, after the running
        // project is gone: an import that would fail there is refused before it starts.
        for (const auto& device : provider->devices()) (void)provider->deviceSettings(device);
        return provider;
    });
}

// The provider is built under the model mutex too: a document that cannot be read ends the
// request before anything of the running project changes.
RequestResult BRAdaptationLayer::RecallSystem(
    const std::function<std::unique_ptr<Common::IProjectDataProvider>()>& makeProvider) {
    std::lock_guard model(*modelAdapter_->modelMutex());
    try {
        const auto provider = makeProvider();
        // Without data of this layer the package recalls none of its configuration, but its
        // project still has no measurements of the previous one.
        const auto components = provider->componentNames();
        const bool withConfiguration =
            std::find(components.begin(), components.end(), kComponentName) != components.end();
        // The component list was taken from the provider first because it decides whether the
        // sweeps are cleared, and they are cleared only after the recall succeeded; a failed one
        // skips that step and the clean marks.
        modelAdapter_->recallFromPackage(*provider);
        if (!withConfiguration) configuration_->clearSweeps();
        // A project just recalled equals its package, so the marks are cleared after the recall
        // and the clearing of the sweeps, either of which could leave something marked as changed.
        modelAdapter_->markAllClean();
        modelAdapter_->announceProjectState(false);
        return ok("");
    } catch (const BRALNetworkSettingsException& e) {
        return {ResultStatus::InternalError, e.what(), {}};
    } catch (const InternalErrorException& e) {
        return {ResultStatus::InternalError, e.what(), {}};
    } catch (const Common::ProjectStoreRecallException& e) {
        // The specific handlers stand before the general one because the first match wins. The
        // settings exception is itself a std::exception and would otherwise be answered with
        // "Recall system failed!" in front of its message.
        return {ResultStatus::InternalError, storeRecallText(e), {}};
    } catch (const std::exception& e) {
        return {ResultStatus::InternalError, std::string("Recall system failed! ") + e.what(), {}};
    }
}

// ---- Discovery settings ----

RequestResult BRAdaptationLayer::DiscoverySettings() {
    std::lock_guard model(*modelAdapter_->modelMutex());
    try {
        const auto extension = voskExtension();
        // Nothing is cached: each request asks the extension for its current data and converts
        // that to JSON while the model mutex is held.
        return ok(
            compactJSON(networkSettingsToJson(networkSettingsFromExtension(extension->store()))));
    } catch (const Common::IExtension::ExtensionInitializationException& e) {
        throw InternalErrorException(e.what());
    } catch (const BRALNetworkSettingsException& e) {
        throw InternalErrorException(e.what());
    }
}

void BRAdaptationLayer::ApplyDiscoverySettings(const NetworkSettings& settings) {
    std::lock_guard model(*modelAdapter_->modelMutex());
    try {
        const auto extension = voskExtension();
        // The selection is merged into the extension's current data, because `recall` takes the
        // complete data and not just the chosen network. Merging comes first, so a failure there
        // leaves the extension unchanged.
        const auto merged = mergeSelectedNetwork(settings.selectedNetwork, extension->store());
        // Held to the end on every path: the device layer applies no updates meanwhile and
        // takes up the new network's devices at once when it is released.
        const auto updates = Common::backendDeviceLayer()->AcquireUpdateLock();
        extension->recall(merged);
        // Going offline leaves no devices to look for, so the wait is skipped. Otherwise the
        // request takes at least two seconds, with the model mutex held, and other requests that
        // need the mutex wait as long.
        if (settings.selectedNetwork != "offline") {
            ZLOG(Logger::LogLevel::Debug)
                << "Sleep " << kDeviceSearchMs << "ms (wait for devices to be found).";
            std::this_thread::sleep_for(std::chrono::milliseconds(kDeviceSearchMs));
            ZLOG(Logger::LogLevel::Debug) << "Finished sleep.";
        }
    } catch (const Common::IExtension::ExtensionInitializationException& e) {
        // The update lock belongs to the try block, so it is already released when a handler runs,
        // and on success it is released before the model mutex.
        throw InternalErrorException(e.what());
    } catch (const BRALNetworkSettingsException& e) {
        throw InternalErrorException(e.what());
    }
}

RequestResult BRAdaptationLayer::SystemReset() {
    std::lock_guard model(*modelAdapter_->modelMutex());
    try {
        modelAdapter_->resetModel();
        // The new project starts without measurements, whatever the project reset to holds.
        configuration_->clearSweeps();
        // Resetting the model and clearing the sweeps are changes too, so the marks are cleared
        // after both. In the other order the new project could be announced as clean and still
        // count as dirty.
        modelAdapter_->markAllClean();
        modelAdapter_->announceProjectState(false);
        return ok("{}");
    } catch (const BRALNetworkSettingsException& e) {
        // Only a settings failure is answered here, with its own prefix; other exceptions leave
        // the method and are answered by the DELETE policy.
        return {ResultStatus::InternalError, std::string("Reset system failed! ") + e.what(), {}};
    }
}

}  // namespace BRAL
