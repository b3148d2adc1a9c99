/*
 * Tests the lifetime of the process-wide backend and of what hangs on it. The global accessors
 * must answer while the pointer from createBackend() is held and throw once it is released, so
 * each test keeps that pointer in a local variable and leaves no backend behind for the next. The
 * other tests load components through the project manager, one of them to tear the backend down
 * while an extension's thread is still working.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "DeviceLayerImpl.hpp"
#include "VoskExtension.hpp"
#include "ZeltoBackend.hpp"
#include "project/IProjectManager.hpp"
#include "system/IDeviceComponent.hpp"
#include "system/ISystemComponentLoader.hpp"

namespace {

using Accessor = std::function<const void*()>;

// The lambdas look the backend up at each call and keep nothing, so one list serves before, during
// and after its life. Casting to const void* gives the different return types one signature.
const std::vector<std::pair<std::string, Accessor>>& accessors() {
    static const std::vector<std::pair<std::string, Accessor>> list{
        {"currentBackend", [] { return static_cast<const void*>(Common::currentBackend().get()); }},
        {"backendApi", [] { return static_cast<const void*>(Common::backendApi()); }},
        {"backendDeviceLayer",
         [] { return static_cast<const void*>(Common::backendDeviceLayer()); }},
        {"backendSubscriptionManager",
         [] { return static_cast<const void*>(Common::backendSubscriptionManager()); }},
        {"backendProjectManager",
         [] { return static_cast<const void*>(Common::backendProjectManager()); }},
        {"backendDeviceComponentHost",
         [] { return static_cast<const void*>(Common::backendDeviceComponentHost()); }},
    };
    return list;
}

// Throwing is the expected outcome here. ADD_FAILURE does not end the function, so one accessor
// that answers does not hide the results of those after it.
void expectNoInstance() {
    for (const auto& [name, accessor] : accessors()) {
        try {
            accessor();
            ADD_FAILURE() << name << " answered without a backend";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "No instance.") << name;
        }
    }
}

TEST(Backend, AccessorsReachTheSubsystemsOnlyWhileTheBackendExists) {
    expectNoInstance();
    {
        // This is the sole lasting strong reference, so the end of the block destroys the backend.
        // The "currentBackend" accessor returns a raw pointer and drops its shared one at once,
        // which keeps it from prolonging that life.
        auto backend = Common::createBackend();
        for (const auto& [name, accessor] : accessors()) EXPECT_NE(accessor(), nullptr) << name;
        EXPECT_EQ(Common::currentBackend().get(), backend.get());
        // The device layer is the host of device components.
        EXPECT_EQ(dynamic_cast<DeviceLayer::DeviceLayerImpl*>(Common::backendDeviceComponentHost()),
                  dynamic_cast<DeviceLayer::DeviceLayerImpl*>(Common::backendDeviceLayer()));
    }
    expectNoInstance();
}

TEST(Backend, TheDeviceLayerIsARegisteredComponentLoadedOnlyWhenAskedFor) {
    auto backend = Common::createBackend();
    auto& projects = *backend->projectManager();
    // A registered component is not listed until it is loaded; the component() call below loads
    // it, so this check has to come first.
    EXPECT_TRUE(projects.componentNames().empty());
    const auto component = projects.component("DeviceLayerImpl");
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->name(), "DeviceLayerImpl");
    // Both sides are cast to the implementation class because pointers to different base
    // interfaces of one object need not have the same address.
    EXPECT_EQ(dynamic_cast<DeviceLayer::DeviceLayerImpl*>(component.get()),
              dynamic_cast<DeviceLayer::DeviceLayerImpl*>(backend->deviceLayer()));
    EXPECT_EQ(projects.componentNames(), std::vector<std::string>{"DeviceLayerImpl"});
}

// The device extension calls the device layer from its own thread until it is shut down; the
// backend must not take the device layer away before that.
TEST(Backend, GoesAwayCleanlyWhileTheDeviceExtensionIsBusy) {
    // The rounds wait 0, 5 and 10 ms before the teardown, so it meets the extension at different
    // stages of its work.
    for (int round = 0; round < 3; ++round) {
        auto backend = Common::createBackend();
        auto& projects = *backend->projectManager();
        projects.registerComponentLoader(
            "vosk", std::make_shared<Common::ExtensionComponentLoader>(
                        [] { return VoskExtension::VoskExtension::Instance(); },
                        [](std::shared_ptr<Common::IExtension>) {}));
        auto extension =
            std::dynamic_pointer_cast<Common::IDeviceComponent>(projects.component("vosk"));
        // The cast gives null when the loaded component is not a device component; stopping here
        // keeps the calls below from using a null pointer.
        ASSERT_NE(extension, nullptr);
        nlohmann::json devices = nlohmann::json::array();
        for (int i = 0; i < 20; ++i) {
            devices.push_back({{"identifier", "amp-" + std::to_string(i)}, {"model", "VRA 7H99"}});
        }
        const nlohmann::json settings{{"network", "127.0.0.1"},
                                      {"simulation", {{"drift_ms", 1}, {"devices", devices}}}};
        // The settings with the twenty simulated amplifiers go in first; the next call then gives
        // the extension the device layer as its host.
        extension->recall(Common::bytesFromText(settings.dump()));
        extension->recallDevices(*backend->deviceComponentHost(), {});
        // The test gives up its own reference, so that it does not keep the extension alive past
        // the backend's teardown.
        extension.reset();
        // Destroyed in the middle of discovery and drift.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * round));
        backend.reset();
        // Confirms that the backend is really gone before the next round creates another.
        expectNoInstance();
    }
}

}  // namespace
