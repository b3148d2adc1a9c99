/*
 * Brings the backend up before HTTP is served. It creates the backend, registers loaders for the
 * adaptation layer and the device extension, and then either configures the device extension
 * directly or recalls a whole project from the template file. Registration has to come first,
 * because both ways look components up by name. Failures leave as InvalidBackendException, with
 * the reason in its message member.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "BRALComponentLoader.hpp"
#include "BRAdaptationLayer.hpp"
#include "Logger.hpp"
#include "VoskExtension.hpp"
#include "ZeltoBackend.hpp"
#include "app/HttpServiceApp.hpp"
#include "project/IProjectManager.hpp"
#include "project/ProjectStoreRecallException.hpp"
#include "project/ZeltoXMLProjectDataProvider.hpp"
#include "system/IDeviceComponent.hpp"
#include "system/ISystemComponentLoader.hpp"

namespace BackendService {

namespace {

constexpr const char* kDeviceExtensionName = "vosk";

// The reason goes into message because what() is not overridden and would give only a generic
// text.
HttpServiceApp::InvalidBackendException invalidBackend(std::string message) {
    HttpServiceApp::InvalidBackendException error;
    error.message = std::move(message);
    return error;
}

// "Template project '<path>': <reason>", so that the operator sees which file failed and why.
std::string templateFailure(const std::string& path, const std::string& reason) {
    return "Template project '" + path + "': " + reason;
}

// The bytes of the template project; a file that cannot be opened or read fails with the
// system's reason.
Common::Bytes readTemplate(const std::string& path) {
    // A directory can be opened this way too; it fails at the first read, with the system's
    // reason.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw invalidBackend(templateFailure(path, std::strerror(errno)));
    Common::Bytes package;
    char buffer[65536];
    for (;;) {
        // Reads until end of file, as one read may return less than the file holds. A file of
        // 150000 bytes typically arrives as 65536, 65536 and 18928 bytes, then 0 ends the loop; an
        // empty file gives an empty package and no error here.
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            // A signal interrupted the read before any data came, which is no failure, so it is
            // tried again.
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno and the message would then name the
            // wrong reason.
            const int error = errno;
            ::close(fd);
            throw invalidBackend(templateFailure(path, std::strerror(error)));
        }
        package.insert(package.end(), buffer, buffer + got);
    }
    ::close(fd);
    return package;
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
        // "-" is the value parseCommandLine leaves when no template file is given.
        if (templateFile == "-") {
            configureDeviceExtension();
            return;
        }
        // Outside the inner try, as its errors already name the template file; inside, they would
        // be wrapped again and lose their message.
        const Common::Bytes package = readTemplate(templateFile);
        ZLOG(Logger::LogLevel::Debug) << "Load Project Template: '" << templateFile << "'... ";
        try {
            const Common::ZeltoXMLProjectDataProvider provider(package);
            projects.recall(provider);
        } catch (const Common::ProjectStoreRecallException& e) {
            throw invalidBackend(templateFailure(templateFile, e.message));
        } catch (const std::exception& e) {
            throw invalidBackend(templateFailure(templateFile, e.what()));
        }
        ZLOG(Logger::LogLevel::Debug) << "Done.";
    } catch (const InvalidBackendException&) {
        // Must stand before the std::exception branch, which would otherwise catch this type as
        // well and replace its message with the generic what() text.
        throw;
    } catch (const Common::ProjectStoreRecallException& e) {
        throw invalidBackend(e.message);
    } catch (const std::exception& e) {
        throw invalidBackend(e.what());
    }
}

void HttpServiceApp::configureDeviceExtension() {
    try {
        // The cast gives null both for a null component and for one of another type, so the single
        // check below covers both.
        auto component = std::dynamic_pointer_cast<Common::IDeviceComponent>(
            backend->projectManager()->component(kDeviceExtensionName));
        if (!component) {
            throw invalidBackend(std::string("Component '") + kDeviceExtensionName +
                                 "' is no device component.");
        }
        // The settings are a JSON object with one member, network, holding the device network
        // address as text.
        const std::string settings = nlohmann::json{{"network", deviceNetwork}}.dump();
        component->recall(Common::bytesFromText(settings));
        // The settings go in before the devices are recalled; the device list is empty, since no
        // project supplies any.
        component->recallDevices(*backend->deviceComponentHost(), {});
    } catch (const Common::ProjectStoreRecallException& e) {
        throw invalidBackend(e.message);
    }
}

}  // namespace BackendService
