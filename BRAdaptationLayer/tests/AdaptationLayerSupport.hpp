#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BRALComponentLoader.hpp"
#include "BRALTestSupport.hpp"
#include "BRAdaptationLayer.hpp"
#include "DeviceLayerImpl.hpp"
#include "VoskExtension.hpp"
#include "ZeltoBackend.hpp"
#include "device/ZeltoIDGenerator.hpp"
#include "model/ZeltoModelAdapter.hpp"
#include "project/IProjectManager.hpp"
#include "system/IDeviceComponent.hpp"

namespace BRALTests {

// The adaptation layer in a whole backend with the simulated extension, driven through its
// request operations as the HTTP side drives it.
class AdaptationLayerFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        backend = Common::createBackend();
        auto& projects = *backend->projectManager();
        projects.registerComponentLoader(
            "vosk", std::make_shared<Common::ExtensionComponentLoader>(
                        [] { return VoskExtension::VoskExtension::Instance(); },
                        [](std::shared_ptr<Common::IExtension>) {}));
        projects.registerComponentLoader(BRAL::BRAdaptationLayer::kComponentName, loader);
        bral = std::dynamic_pointer_cast<BRAL::BRAdaptationLayer>(
            projects.component(BRAL::BRAdaptationLayer::kComponentName));
        ASSERT_NE(bral, nullptr);
        bral->addEventListener(listener);
    }

    void TearDown() override {
        bral.reset();
        backend.reset();
    }

    // Brings up a simulated fleet of (identifier, model), with extra members per identifier,
    // as discovered (unmanaged) devices.
    void StartFleet(const std::vector<std::pair<std::string, std::string>>& devices,
                    const nlohmann::json& extra = nlohmann::json::object(),
                    std::size_t unmanaged = 0) {
        if (unmanaged == 0) unmanaged = devices.size();
        nlohmann::json list = nlohmann::json::array();
        for (const auto& [identifier, model] : devices) {
            nlohmann::json entry = {{"identifier", identifier}, {"model", model}};
            if (extra.contains(identifier)) entry.update(extra[identifier]);
            list.push_back(entry);
        }
        const nlohmann::json settings = {
            {"network", "127.0.0.1"},
            {"simulation",
             {{"job_step_ms", 5}, {"soft_reset_ms", 20}, {"drift_ms", 0}, {"devices", list}}}};
        auto extension = std::dynamic_pointer_cast<VoskExtension::VoskExtension>(
            backend->projectManager()->component("vosk"));
        ASSERT_NE(extension, nullptr);
        extension->recall(Common::bytesFromText(settings.dump()));
        // The first time as at start-up; later only the fleet changes.
        if (!started_) extension->recallDevices(*backend->deviceComponentHost(), {});
        started_ = true;
        // Discovery has reported what it found before the test goes on, and each reported
        // device has had its first update: until then its instance stands for no hardware
        // (virtual), and a device that is unmanaged in that state is dropped for good.
        extension->Flush();
        ASSERT_TRUE(
            waitFor([&] { return Devices().GetUnmanagedDeviceUUIDs().size() == unmanaged; }));
        ASSERT_TRUE(waitFor([&] {
            for (const auto& uuid : Devices().GetUnmanagedDeviceUUIDs()) {
                if (Devices().GetDevice(uuid)->GetState() == Common::DeviceStateCode::Virtual) {
                    return false;
                }
            }
            return true;
        }));
    }

    DeviceLayer::IDeviceManager& Devices() { return backend->deviceLayer()->GetDeviceManager(); }

    nlohmann::json GetJSON(const std::string& path) {
        const auto result = bral->handleGet(path);
        EXPECT_EQ(result.status, Common::ResultStatus::Ok) << path << ": " << result.body;
        return nlohmann::json::parse(result.body);
    }

    // Registers and starts a job; returns its id text.
    std::string Job(nlohmann::json request) {
        const auto registered = bral->handlePost("/bral/api/job/register", request.dump());
        EXPECT_EQ(registered.status, Common::ResultStatus::Ok);
        request["id"] = nlohmann::json::parse(registered.body).at("id");
        const auto started = bral->handlePost("/bral/api/job/start", request.dump());
        EXPECT_EQ(started.status, Common::ResultStatus::Ok) << started.body;
        return std::to_string(request["id"].get<long long>());
    }

    // The status objects of the request status events.
    std::vector<nlohmann::json> RequestStatuses() {
        std::vector<nlohmann::json> statuses;
        static const std::string prefix = "application/json";
        for (const auto& text : listener->Texts()) {
            if (text.rfind(prefix, 0) != 0) continue;
            const auto body = nlohmann::json::parse(text.substr(prefix.size()));
            if (body.value("type", "") == "requests") statuses.push_back(body["events"][0]["obj"]);
        }
        return statuses;
    }

    // Waits until every frame's device has its unit.
    bool AllOnline() {
        return waitFor([&] {
            for (const auto& frame : GetJSON("/bral/frames")) {
                if (frame["mon_network_status"] != "online") return false;
            }
            return true;
        });
    }

    // Manages every discovered device through a refresh job and returns its report.
    nlohmann::json Refresh() {
        const auto id = Job({{"method", "refresh"}});
        for (const auto& status : RequestStatuses()) {
            if (status["id"] == id) return status;
        }
        ADD_FAILURE() << "no status for the refresh job";
        return nullptr;
    }

    bool started_ = false;
    std::shared_ptr<BRAL::BRALComponentLoader> loader =
        std::make_shared<BRAL::BRALComponentLoader>();
    std::shared_ptr<Common::ZeltoBackend> backend;
    std::shared_ptr<BRAL::BRAdaptationLayer> bral;
    std::shared_ptr<EventTexts> listener = std::make_shared<EventTexts>();
};

}  // namespace BRALTests
