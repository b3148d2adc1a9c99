#pragma once

#include <memory>
#include <string>
#include <vector>

#include "FakeDeviceInstance.hpp"
#include "system/IExtension.hpp"
#include "system/ISystemComponentLoader.hpp"

namespace ProjectTests {

// A component that keeps the settings it was given and tells what was done to it.
class FakeComponent : public Common::ISystemComponent {
  public:
    explicit FakeComponent(std::string name) : name_(std::move(name)) {}
    std::string name() override { return name_; }
    Common::Bytes store() override { return settings; }
    void recall(const Common::Bytes& bytes) override {
        settings = bytes;
        ++recalls;
    }
    Common::Bytes captureState() override { return Common::bytesFromText("state of " + name_); }
    void restoreState(const Common::Bytes& state) override {
        restored = Common::textFromBytes(state);
    }
    void reset() override { ++resets; }

    Common::Bytes settings;
    int recalls = 0;
    int resets = 0;
    std::string restored;

  private:
    std::string name_;
};

// A device component in the way of the device extension. Each device settings block is the text
// "<type>|<identifier>|<instance settings>": it registers a factory for the type, reports the
// device and recalls the instance settings into the instance it is handed.
class FakeDeviceComponent : public Common::IExtension {
  public:
    explicit FakeDeviceComponent(std::string name) : name_(std::move(name)) {}
    std::string name() override { return name_; }
    Common::Bytes store() override { return Common::bytesFromText("{}"); }
    void recall(const Common::Bytes&) override {}
    Common::Bytes captureState() override { return {}; }
    void restoreState(const Common::Bytes&) override {}
    void reset() override {}
    void shutdown() override { ++shutdowns; }

    void recallDevices(Common::IDeviceComponentHost& host,
                       const std::vector<Common::Bytes>& deviceSettings) override {
        seen = deviceSettings;
        if (!failure.empty()) throw Common::ExtensionException(failure);
        for (const auto& block : deviceSettings) {
            const std::string text = Common::textFromBytes(block);
            const auto first = text.find('|');
            const auto second = text.find('|', first + 1);
            if (first == std::string::npos || second == std::string::npos) continue;
            const std::string type = text.substr(0, first);
            const std::string identifier = text.substr(first + 1, second - first - 1);
            host.RegisterFactory(
                std::make_shared<DeviceLayerTests::FakeDeviceInstanceFactory>(type, identifier));
            auto locked = host.ReportDevice(type, identifier)->Lock();
            // The instance stores its whole block, so a stored project reads like the recalled one.
            locked->GetInstance()->Recall(block);
        }
    }

    std::vector<Common::Bytes> seen;
    std::string failure;
    int shutdowns = 0;

  private:
    std::string name_;
};

// Creates its component on every load and lets go of it on unload, as the extension loader does.
template <typename Component>
class FakeLoader : public Common::ISystemComponentLoader {
  public:
    explicit FakeLoader(std::string name) : name_(std::move(name)) {}
    std::weak_ptr<Common::ISystemComponent> load() override {
        ++loads;
        component = std::make_shared<Component>(name_);
        return component;
    }
    void unload(std::weak_ptr<Common::ISystemComponent>) override {
        ++unloads;
        component.reset();
    }

    std::shared_ptr<Component> component;
    int loads = 0;
    int unloads = 0;

  private:
    std::string name_;
};

}  // namespace ProjectTests
