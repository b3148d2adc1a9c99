#pragma once

#include <stdexcept>
#include <string>

#include "system/IDeviceComponent.hpp"

namespace Common {

// A failure reported by the device extension; its text is in `message`.
class ExtensionException : public std::exception {
  public:
    explicit ExtensionException(std::string text) : message(std::move(text)) {}
    const char* what() const noexcept override { return message.c_str(); }

    std::string message;
};

// The device extension: a device component that can be shut down.
class IExtension : public IDeviceComponent {
  public:
    // The extension could not be brought up; its text is what() reports.
    class ExtensionInitializationException : public std::runtime_error {
      public:
        using std::runtime_error::runtime_error;
    };

    IExtension() = default;
    IExtension(const IExtension&) = default;
    IExtension& operator=(const IExtension&) = default;
    ~IExtension() override = default;

    // Stops the extension's threads; afterwards it calls nothing of the service any more.
    virtual void shutdown() = 0;
};

}  // namespace Common
