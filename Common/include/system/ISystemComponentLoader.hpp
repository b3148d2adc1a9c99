#pragma once

#include <functional>
#include <memory>

#include "system/IExtension.hpp"
#include "system/ISystemComponent.hpp"

namespace Common {

// Hands out the component registered under one name.
class ISystemComponentLoader {
  public:
    virtual ~ISystemComponentLoader() = default;
    virtual std::weak_ptr<ISystemComponent> load() = 0;
    virtual void unload(std::weak_ptr<ISystemComponent> component) = 0;
};

// A component that exists anyway (owned elsewhere): loading only hands it out.
class BuiltinSystemComponentLoader : public ISystemComponentLoader {
  public:
    explicit BuiltinSystemComponentLoader(std::weak_ptr<ISystemComponent> component)
        : component_(std::move(component)) {}
    std::weak_ptr<ISystemComponent> load() override { return component_; }
    void unload(std::weak_ptr<ISystemComponent>) override {}

  private:
    std::weak_ptr<ISystemComponent> component_;
};

// Owns the device extension: every load creates it anew, unloading shuts it down.
class ExtensionComponentLoader : public ISystemComponentLoader {
  public:
    using CreateFunction = std::function<std::shared_ptr<IExtension>()>;
    using ReleaseFunction = std::function<void(std::shared_ptr<IExtension>)>;

    ExtensionComponentLoader(CreateFunction create, ReleaseFunction release)
        : create_(std::move(create)), release_(std::move(release)) {}

    std::weak_ptr<ISystemComponent> load() override {
        extension_ = create_();
        return extension_;
    }
    void unload(std::weak_ptr<ISystemComponent>) override {
        if (!extension_) return;
        extension_->shutdown();
        release_(extension_);
        extension_.reset();
    }

  private:
    std::shared_ptr<IExtension> extension_;
    CreateFunction create_;
    ReleaseFunction release_;
};

}  // namespace Common
