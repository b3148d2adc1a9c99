#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "ExtensionSettings.hpp"
#include "Ocp1Mirror/RemoteDevice.hpp"

namespace VoskExtension {

// The AES70 devices on the network, reached over OCP.1: at the configured addresses and, where
// asked, those advertised by DNS-SD. Each device found is mirrored (Ocp1Mirror::RemoteDevice) and
// told to `found`; a device whose connection ends is told to `lost` and looked for again at the
// next scan. Connections run on threads of their own and scans on another, so a slow or silent
// device holds up nothing but its own connection attempt.
class NetworkDevices {
  public:
    struct Found {
        std::string identifier;  // the device's serial number
        std::string model;       // the model name of its description
        std::string endpoint;
        std::shared_ptr<Ocp1Mirror::RemoteDevice> device;
    };
    using FoundHandler = std::function<void(const Found&)>;
    using LostHandler = std::function<void(const std::string& identifier, const std::string& why)>;

    NetworkDevices(FoundHandler found, LostHandler lost);
    ~NetworkDevices();
    NetworkDevices(const NetworkDevices&) = delete;
    NetworkDevices& operator=(const NetworkDevices&) = delete;

    // Looks for devices with these settings from now on; nullopt drops every connection and
    // stops looking.
    void Configure(const std::optional<Ocp1Settings>& settings);

  private:
    struct Connected {
        std::string identifier;
        std::shared_ptr<Ocp1Mirror::RemoteDevice> device;
    };
    void ScanLoop();
    void Scan(const Ocp1Settings& settings);
    std::vector<std::string> Advertised(const Ocp1Settings& settings);
    void Open(const std::string& endpoint, const Ocp1Settings& settings);

    FoundHandler found_;
    LostHandler lost_;
    // Shared with the mirrored devices, which instances may hold after this is gone.
    std::shared_ptr<boost::asio::io_context> io_ = std::make_shared<boost::asio::io_context>();
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    // Connections are served by a few threads, so that one busy device (a flood of
    // notifications, slow subscribers) leaves the others answered.
    std::vector<std::thread> ioThreads_;
    std::thread scanThread_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Ocp1Settings> settings_;
    unsigned generation_ = 0;
    bool stopping_ = false;
    // Touched on the scan thread only: connections by endpoint, the last browsing failure.
    std::map<std::string, Connected> connected_;
    std::string browseError_;
};

}  // namespace VoskExtension
