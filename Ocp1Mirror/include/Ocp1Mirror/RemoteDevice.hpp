#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "IOcaDevice.hpp"
#include "Ocp1/Messages.hpp"

namespace OCAModel {
class LocalSubscriptionManager;
}

namespace Ocp1Client {
class Connection;
}

namespace Ocp1Mirror {

class IMirrored;
class MirrorContext;

struct MirrorOptions {
    std::chrono::milliseconds connectTimeout{3000};
    // Bound of every call to the device (reads at connection, writes).
    std::chrono::milliseconds callTimeout{2000};
    std::chrono::milliseconds keepAlive{1000};
    // Bound of the whole first reading of the tree and its values.
    std::chrono::milliseconds loadTimeout{30000};
};

// An AES70 device on the network as an OCA object tree of this process. At connection its tree
// (from root block 100 and the managers) and every value are read once and every object is
// subscribed for its property changes; afterwards reads are answered from this mirror, kept
// current by the device's notifications, and writes go to the device (each call bounded in time)
// and keep the value the device confirmed. Changes reach local subscribers through the mirror's
// own subscription manager (object number 4), as a simulated tree's do, from a task of their own
// on the io_context; a property that changes again before its subscribers were told is told once,
// with its latest value.
class RemoteDevice : public OCAModel::IOcaDevice,
                     public std::enable_shared_from_this<RemoteDevice> {
  public:
    // Connects and loads; blocks, so never on the io_context's thread. The device, or null and
    // why not. `lost` is told once when the connection ends afterwards (closed, keep-alive lost).
    static std::pair<std::shared_ptr<RemoteDevice>, std::string> Open(
        boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
        const MirrorOptions& options, std::function<void(const std::string& why)> lost);
    // As above, the device keeping the io_context: its connection must not outlive it, and a
    // device may be held (by an instance) longer than whoever runs the io_context.
    static std::pair<std::shared_ptr<RemoteDevice>, std::string> Open(
        std::shared_ptr<boost::asio::io_context> io, const boost::asio::ip::tcp::endpoint& endpoint,
        const MirrorOptions& options, std::function<void(const std::string& why)> lost);
    ~RemoteDevice() override;
    RemoteDevice(const RemoteDevice&) = delete;
    RemoteDevice& operator=(const RemoteDevice&) = delete;

    std::weak_ptr<OCAModel::IOcaRoot> GetObject(OCAModel::OcaObjectIdentification id) override;
    // Values arrive from the connection before their change is told from the change queue.
    std::uint64_t GetValueRevision() override;
    // The object that reports `role`, or null.
    std::shared_ptr<OCAModel::IOcaRoot> FindByRole(const std::string& role);
    std::size_t ObjectCount() const { return objects_.size(); }
    bool Connected() const;
    // Ends the connection (the mirror keeps its last values).
    void Close();
    // Hands the device's changes to `subscriptions` instead of the mirror's own subscription
    // manager (object number 4), e.g. to those of an instance that serves the device.
    void DeliverTo(std::weak_ptr<OCAModel::LocalSubscriptionManager> subscriptions);

  private:
    struct Entry {
        OCAModel::OcaONo ono;
        OCAModel::OcaClassIdentification classIdentification;
    };
    RemoteDevice() = default;
    std::string Load(const MirrorOptions& options);
    void Add(const Entry& entry);
    void OnNotification(const Ocp1::Message& message);

    // Declared first, so that it goes last.
    std::shared_ptr<boost::asio::io_context> io_;
    std::shared_ptr<Ocp1Client::Connection> connection_;
    std::shared_ptr<OCAModel::LocalSubscriptionManager> subscriptions_;
    std::shared_ptr<MirrorContext> context_;
    // Fixed once loaded.
    std::map<OCAModel::OcaONo, std::shared_ptr<OCAModel::IOcaRoot>> objects_;
    std::map<OCAModel::OcaONo, IMirrored*> mirrored_;
    std::map<std::string, std::shared_ptr<OCAModel::IOcaRoot>> byRole_;
    std::shared_ptr<std::atomic<bool>> connected_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace Ocp1Mirror
