/*
 * Keeps a map of open OCP.1 connections in step with the endpoints that the settings name or
 * DNS-SD advertises. Configure only stores the settings and wakes the scan thread, which copies
 * them and does the blocking work of browsing, resolving and opening, then calls found_. The io
 * threads drive the sockets, so lost_ can be called from a different thread than found_. The mutex
 * covers the settings, the generation and the stop flag; the map needs none, because the
 * destructor touches it only after joining the scan thread.
 */
#include "NetworkDevices.hpp"

#include <future>
#include <set>

#include <boost/asio/ip/tcp.hpp>

#include "DnsSd/Browser.hpp"
#include "IOcaManagers.hpp"
#include "Logger.hpp"

namespace VoskExtension {

namespace {

constexpr std::chrono::milliseconds kBrowseWindow{1000};
constexpr int kIoThreads = 2;

// The serial number and model name the device's manager reports.
std::pair<std::string, std::string> identityOf(Ocp1Mirror::RemoteDevice& device) {
    std::shared_ptr<OCAModel::IOcaDeviceManager> manager;
    try {
        // AES70 gives the device manager the fixed object number 1. An expired object, one of
        // another type and a missing one all leave the pointer null.
        manager = std::dynamic_pointer_cast<OCAModel::IOcaDeviceManager>(
            device.GetObject(OCAModel::OcaObjectIdentification(1, {})).lock());
    } catch (const OCAModel::IOcaDevice::ObjectNotFoundException&) {
    }
    std::string serial;
    OCAModel::OcaModelDescription description;
    if (!manager || manager->GetSerialNumber(serial) != OCAModel::OcaStatusOK) return {};
    // The status is not tested: only the serial number decides whether a device is accepted, and
    // the name may stay empty.
    manager->GetModelDescription(description);
    return {serial, description.Name};
}

}  // namespace

NetworkDevices::NetworkDevices(FoundHandler found, LostHandler lost)
    : found_(std::move(found)), lost_(std::move(lost)), work_(boost::asio::make_work_guard(*io_)) {
    // Threads start in the body, once every member exists; the mutex and the condition variable
    // are declared after the thread members. The work guard keeps run() from returning while there
    // is nothing to serve.
    for (int i = 0; i < kIoThreads; ++i) ioThreads_.emplace_back([this] { io_->run(); });
    scanThread_ = std::thread([this] { ScanLoop(); });
}

NetworkDevices::~NetworkDevices() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        settings_.reset();
    }
    wake_.notify_all();
    // The scan thread is joined while the io threads still run, because Advertised may be waiting
    // for a result that the browser delivers through io_. Stopping io_ first could leave that
    // wait, and this join, without end.
    scanThread_.join();
    for (auto& [endpoint, entry] : connected_) entry.device->Close();
    connected_.clear();
    work_.reset();
    io_->stop();
    for (auto& thread : ioThreads_) thread.join();
}

void NetworkDevices::Configure(const std::optional<Ocp1Settings>& settings) {
    {
        std::lock_guard lock(mutex_);
        settings_ = settings;
        // Counts every call, even one with equal settings, so each call leads to a new scan.
        ++generation_;
    }
    wake_.notify_all();
}

void NetworkDevices::ScanLoop() {
    unsigned seen = 0;
    while (true) {
        std::optional<Ocp1Settings> settings;
        {
            std::unique_lock lock(mutex_);
            if (stopping_) return;
            settings = settings_;
            // Read under the same lock as the settings. If Configure raises 4 to 5 during a scan,
            // the wait below sees the difference at once instead of sleeping through the interval.
            seen = generation_;
        }
        if (!settings) {
            // Network mode off: nothing stays connected.
            for (auto& [endpoint, entry] : connected_) entry.device->Close();
            connected_.clear();
        } else {
            Scan(*settings);
        }
        std::unique_lock lock(mutex_);
        // With network mode off an hour passes between rounds; Configure or the destructor ends
        // the wait early.
        const auto interval = settings ? settings->rescan : std::chrono::milliseconds(3600000);
        wake_.wait_for(lock, interval, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
    }
}

void NetworkDevices::Scan(const Ocp1Settings& settings) {
    // The set merges an endpoint that is both configured and advertised, provided the text is the
    // same.
    std::set<std::string> endpoints(settings.addresses.begin(), settings.addresses.end());
    if (settings.dnsSd) {
        for (auto& endpoint : Advertised(settings)) endpoints.insert(std::move(endpoint));
    }
    // Connections to endpoints no longer named end.
    for (auto it = connected_.begin(); it != connected_.end();) {
        if (endpoints.count(it->first)) {
            ++it;
        } else {
            it->second.device->Close();
            it = connected_.erase(it);
        }
    }
    for (const auto& endpoint : endpoints) {
        {
            // Asked before each attempt, since Open can block for its timeouts: the destructor
            // then waits for one attempt, not for the whole list.
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        const auto existing = connected_.find(endpoint);
        // A live connection is left alone, so changed timeouts apply only to connections opened
        // later. A dead entry stays in the map until Open replaces it or its endpoint is no longer
        // named.
        if (existing != connected_.end() && existing->second.device->Connected()) continue;
        Open(endpoint, settings);
    }
}

std::vector<std::string> NetworkDevices::Advertised(const Ocp1Settings&) {
    DnsSd::Browser browser(*io_);
    std::promise<std::pair<std::vector<std::string>, std::string>> result;
    // The handler refers to a promise on this stack, which holds because the function waits for
    // the result before returning.
    browser.browse("_oca._tcp", kBrowseWindow,
                   [&result](std::vector<DnsSd::Service> services, const std::string& error) {
                       std::vector<std::string> endpoints;
                       for (const auto& service : services) {
                           endpoints.push_back(service.address.to_string() + ":" +
                                               std::to_string(service.port));
                       }
                       result.set_value({std::move(endpoints), error});
                   });
    auto [endpoints, error] = result.get_future().get();
    // Told once per reason, not at every scan.
    if (error != browseError_) {
        if (!error.empty())
            ZLOG(Logger::LogLevel::Warning) << "vosk: no DNS-SD browsing: " << error;
        browseError_ = error;
    }
    return endpoints;
}

void NetworkDevices::Open(const std::string& endpoint, const Ocp1Settings& settings) {
    // Relies on the colon being there: isEndpoint checked the configured addresses, and Advertised
    // builds its own with one.
    const auto colon = endpoint.rfind(':');
    boost::asio::ip::tcp::resolver resolver(*io_);
    boost::system::error_code error;
    const auto resolved =
        resolver.resolve(endpoint.substr(0, colon), endpoint.substr(colon + 1), error);
    if (error || resolved.empty()) {
        ZLOG(Logger::LogLevel::Debug)
            << "vosk: cannot resolve " << endpoint << ": " << error.message();
        return;
    }
    Ocp1Mirror::MirrorOptions options;
    options.callTimeout = settings.callTimeout;
    options.keepAlive = settings.keepAlive;
    options.connectTimeout = settings.connectTimeout;
    // The identifier is learnt once the device is loaded, on this thread; the connection may end
    // on an io thread as soon as the load is done.
    struct Identity {
        std::mutex mutex;
        std::string identifier;
    };
    auto identity = std::make_shared<Identity>();
    // Only the first resolved address is tried. The callback shares ownership of the identity
    // because it can run long after this function has returned.
    auto [device, why] = Ocp1Mirror::RemoteDevice::Open(
        io_, resolved.begin()->endpoint(), options, [this, identity](const std::string& reason) {
            std::string identifier;
            {
                std::lock_guard lock(identity->mutex);
                identifier = identity->identifier;
            }
            // Lost before it was told found: the next scan finds it again.
            if (!identifier.empty()) lost_(identifier, reason);
        });
    if (!device) {
        ZLOG(Logger::LogLevel::Debug) << "vosk: no AES70 device at " << endpoint << ": " << why;
        return;
    }
    auto [serial, model] = identityOf(*device);
    if (serial.empty()) {
        ZLOG(Logger::LogLevel::Warning)
            << "vosk: the AES70 device at " << endpoint << " reports no serial number";
        // The identifier is still empty here, so closing a refused device does not reach lost_.
        device->Close();
        return;
    }
    {
        std::lock_guard lock(identity->mutex);
        // From here on a drop is reported, possibly before found_ below has run. The receiver
        // therefore has to ask the device whether it is still connected.
        identity->identifier = serial;
    }
    ZLOG(Logger::LogLevel::Info) << "vosk: AES70 device " << serial << " (" << model << ") at "
                                 << endpoint << ", " << device->ObjectCount() << " objects";
    connected_[endpoint] = {serial, device};
    found_({serial, model, endpoint, device});
}

}  // namespace VoskExtension
