/*
 * Brings up the backend in one of two ways: by recalling a project template from a file, or, when
 * the template name is "-", by configuring the device extension directly. Both ways rely on the
 * component loaders registered beforehand with the project manager. Standard exceptions and recall
 * failures leave as InvalidBackendException, so a caller finds the reason in its message.
 */
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "BRALComponentLoader.hpp"
#include "BRAdaptationLayer.hpp"
#include "HttpServiceApp.hpp"
#include "IDeviceComponent.hpp"
#include "IProjectManager.hpp"
#include "ISystemComponentLoader.hpp"
#include "Logger.hpp"
#include "ProjectStoreRecallException.hpp"
#include "VoskExtension.hpp"
#include "ZeltoBackend.hpp"
#include "ZeltoXMLProjectDataProvider.hpp"

namespace BackendService {

namespace {

// Serves both as the registration key and as the lookup key in configureDeviceExtension, so the
// two must stay equal.
constexpr const char* kDeviceExtensionName = "vosk";

HttpServiceApp::InvalidBackendException invalidBackend(std::string message) {
    HttpServiceApp::InvalidBackendException error;
    error.message = std::move(message);
    return error;
}

}  // namespace

void HttpServiceApp::startBackend() {
    try {
        backend = Common::createBackend();
        auto& projects = *backend->projectManager();
        // The adaptation layer comes into being when a recalled project names it.
        adaptationLayerLoader = std::make_shared<BRAL::BRALComponentLoader>();
        projects.registerComponentLoader(BRAL::BRAdaptationLayer::kComponentName,
                                         adaptationLayerLoader);
        projects.registerComponentLoader(
            kDeviceExtensionName, std::make_shared<Common::ExtensionComponentLoader>(
                                      [] { return VoskExtension::VoskExtension::Instance(); },
                                      [](std::shared_ptr<Common::IExtension>) {}));
        // No project is recalled on this path, so the adaptation layer is not created by one here.
        if (templateFile == "-") {
            configureDeviceExtension();
            return;
        }
        // A file that cannot be opened is an empty package, which the package reader refuses.
        std::ifstream file(templateFile);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const Common::Bytes package((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
        ZLOG(Logger::LogLevel::Debug) << "Load Project Template: '" << templateFile << "'... ";
        const Common::ZeltoXMLProjectDataProvider provider(package);
        projects.recall(provider);
        ZLOG(Logger::LogLevel::Debug) << "Done.";
    } catch (const InvalidBackendException&) {
        // Comes first so that an error configureDeviceExtension has already worded passes through
        // unchanged.
        throw;
    } catch (const Common::ProjectStoreRecallException& e) {
        throw invalidBackend(e.message);
    } catch (const std::exception& e) {
        throw invalidBackend(e.what());
    }
}

void HttpServiceApp::configureDeviceExtension() {
    try {
        // The cast gives null both for a missing component and for one of another type, so a
        // single check covers both.
        auto component = std::dynamic_pointer_cast<Common::IDeviceComponent>(
            backend->projectManager()->component(kDeviceExtensionName));
        if (!component) {
            throw invalidBackend(std::string("Component '") + kDeviceExtensionName +
                                 "' is no device component.");
        }
        // Building the text through the JSON library escapes quotes and backslashes in a string
        // value. Its exceptions are not caught below but reach the last clause of startBackend.
        const std::string settings = nlohmann::json{{"network", deviceNetwork}}.dump();
        component->recall(Common::bytesFromText(settings));
        component->recallDevices(*backend->deviceComponentHost(), {});
    } catch (const Common::ProjectStoreRecallException& e) {
        throw invalidBackend(e.message);
    }
}

}  // namespace BackendService
