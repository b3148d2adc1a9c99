/*
 * Connects to a device, builds a mirror of its objects and keeps it current. Open connects and
 * runs Load, which asks for the objects, creates their mirrors, reads the values and subscribes to
 * property changes; from then on OnNotification feeds changes to the mirrors and to the change
 * queue. objects_ owns the mirrors, mirrored_ points into the same objects for Reads and Apply,
 * and byRole_ finds them by role. Open and Load block while the io_context does the work, so
 * another thread has to run it. The connected flag is shared with the context and the connection's
 * close handler.
 */
#include "Ocp1Mirror/RemoteDevice.hpp"

#include <condition_variable>
#include <future>

#include "ChangeQueue.hpp"
#include "LocalSubscriptionManager.hpp"
#include "MirrorContext.hpp"
#include "MirrorManagers.hpp"
#include "MirrorWorkers.hpp"
#include "Ocp1Client/Connection.hpp"

namespace Ocp1Mirror {

namespace {

// Load starts from these two objects: the root block lists the members, the device manager lists
// the managers.
constexpr OCAModel::OcaONo kRootBlock = 100;
constexpr OCAModel::OcaONo kDeviceManager = 1;

bool startsWith(const OCAModel::OcaClassID& id, std::initializer_list<std::uint16_t> prefix) {
    // The size is checked first, so that std::equal does not run past the end of a shorter id.
    // Numbers are compared whole: {1, 1, 1, 1, 10} does not start with {1, 1, 1, 1, 1}.
    return id.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), id.begin());
}

// The mirror of an object of class `id`: the most derived class of the tree that it is or
// descends from.
std::shared_ptr<OCAModel::IOcaRoot> makeMirror(const std::shared_ptr<MirrorContext>& c,
                                               const Identity& i) {
    using namespace OCAModel;
    // The first match wins, so a longer prefix has to stand above the shorter one it extends, or
    // it is not reached. {1, 1, 1, 1, 4} becomes an int32 actuator; {1, 1, 1, 1, 2} matches none
    // of the longer prefixes and ends at {1, 1, 1} as a plain actuator.
    const auto& id = i.classId;
    // Actuators.
    if (startsWith(id, {1, 1, 1, 1, 1})) return std::make_shared<MirrorBooleanActuator>(c, i);
    if (startsWith(id, {1, 1, 1, 1, 4}))
        return std::make_shared<MirrorRangedActuator<IOcaInt32Actuator, std::int32_t, 5>>(c, i);
    if (startsWith(id, {1, 1, 1, 1, 9}))
        return std::make_shared<MirrorRangedActuator<IOcaUint64Actuator, std::uint64_t, 5>>(c, i);
    if (startsWith(id, {1, 1, 1, 1, 10}))
        return std::make_shared<MirrorRangedActuator<IOcaFloat32Actuator, float, 5>>(c, i);
    if (startsWith(id, {1, 1, 1, 1, 12})) return std::make_shared<MirrorStringActuator>(c, i);
    if (startsWith(id, {1, 1, 1, 4})) return std::make_shared<MirrorSwitch>(c, i);
    if (startsWith(id, {1, 1, 1, 5})) return std::make_shared<MirrorGain>(c, i);
    if (startsWith(id, {1, 1, 1, 8})) return std::make_shared<MirrorFrequencyActuator>(c, i);
    if (startsWith(id, {1, 1, 1})) return std::make_shared<MirrorWorker<IOcaActuator>>(c, i);
    // Sensors.
    if (startsWith(id, {1, 1, 2, 1, 1})) return std::make_shared<MirrorBooleanSensor>(c, i);
    if (startsWith(id, {1, 1, 2, 1, 4}))
        return std::make_shared<MirrorRangedSensor<IOcaInt32Sensor, std::int32_t, 5>>(c, i);
    if (startsWith(id, {1, 1, 2, 1, 6}))
        return std::make_shared<MirrorRangedSensor<IOcaUint8Sensor, std::uint8_t, 5>>(c, i);
    if (startsWith(id, {1, 1, 2, 1, 7}))
        return std::make_shared<MirrorRangedSensor<IOcaUint16Sensor, std::uint16_t, 5>>(c, i);
    if (startsWith(id, {1, 1, 2, 1, 8}))
        return std::make_shared<MirrorRangedSensor<IOcaUint32Sensor, std::uint32_t, 5>>(c, i);
    if (startsWith(id, {1, 1, 2, 1, 9}))
        return std::make_shared<MirrorRangedSensor<IOcaUint64Sensor, std::uint64_t, 5>>(c, i);
    if (startsWith(id, {1, 1, 2, 1, 10}))
        return std::make_shared<MirrorRangedSensor<IOcaFloat32Sensor, float, 5>>(c, i);
    if (startsWith(id, {1, 1, 2, 1, 12})) return std::make_shared<MirrorStringSensor>(c, i);
    if (startsWith(id, {1, 1, 2, 2}))
        return std::make_shared<MirrorRangedSensor<IOcaLevelSensor, float, 4>>(c, i);
    if (startsWith(id, {1, 1, 2, 5}))
        return std::make_shared<MirrorRangedSensor<IOcaTemperatureSensor, float, 4>>(c, i);
    // Compared as a whole and not as a prefix: the mirror takes the length of the id as its level,
    // and a longer id would move the curve from 7.1 to 8.1. A descendant therefore becomes a plain
    // sensor below.
    if (id == OcaClassID{1, 1, 2, 0xFFFF, 0, 0, 1}) {
        return std::make_shared<MirrorImpedanceSweepSensor>(c, i);
    }
    if (startsWith(id, {1, 1, 2})) return std::make_shared<MirrorSensor<IOcaSensor>>(c, i);
    if (startsWith(id, {1, 1, 3})) return std::make_shared<MirrorBlock>(c, i);
    if (startsWith(id, {1, 1})) return std::make_shared<MirrorWorker<IOcaWorker>>(c, i);
    if (startsWith(id, {1, 2})) return std::make_shared<MirrorAgent>(c, i);
    if (startsWith(id, {1, 3, 1})) return std::make_shared<MirrorDeviceManager>(c, i);
    if (startsWith(id, {1, 3, 3})) return std::make_shared<MirrorFirmwareManager>(c, i);
    if (startsWith(id, {1, 3, 5})) return std::make_shared<MirrorPowerManager>(c, i);
    if (startsWith(id, {1, 3})) return std::make_shared<MirrorRoot<IOcaManager>>(c, i);
    // An id that matches nothing above still gets a mirror, so the result is not null for an
    // unknown class.
    return std::make_shared<MirrorRoot<IOcaRoot>>(c, i);
}

// Counts answers until all have come or the time is up.
class Latch {
  public:
    // With a count of 0 the latch is open from the start, and wait returns true at once.
    explicit Latch(std::size_t count) : count_(count) {}
    void done() {
        std::lock_guard lock(mutex_);
        // The test for 0 keeps a surplus call from wrapping the unsigned count round to a huge
        // number.
        if (count_ > 0 && --count_ == 0) cv_.notify_all();
    }
    bool wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wake-ups and answers that came before the wait began. With
        // no time left, or a negative timeout, the result still tells whether the count has
        // reached 0.
        return cv_.wait_for(lock, timeout, [this] { return count_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t count_;
};

}  // namespace

std::pair<std::shared_ptr<RemoteDevice>, std::string> RemoteDevice::Open(
    boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
    const MirrorOptions& options, std::function<void(const std::string&)> lost) {
    std::shared_ptr<RemoteDevice> device(new RemoteDevice());
    Ocp1Client::Connection::Options connectionOptions;
    connectionOptions.connectTimeout = options.connectTimeout;
    connectionOptions.keepAlive = options.keepAlive;
    device->connection_ = Ocp1Client::Connection::create(io, connectionOptions);
    device->subscriptions_ = std::make_shared<OCAModel::LocalSubscriptionManager>();
    device->context_ = std::make_shared<MirrorContext>(device->connection_, options.callTimeout,
                                                       device->subscriptions_, device->connected_);
    // The context is given this queue, so the queue's callback holds the context weakly; strong
    // pointers both ways would keep the two alive for good.
    device->context_->SetChanges(ChangeQueue::Create(
        io.get_executor(), [context = std::weak_ptr<MirrorContext>(device->context_)](
                               OCAModel::OcaONo emitter, OCAModel::OcaPropertyID property,
                               OCAModel::OcaDynamicValue value) {
            if (const auto c = context.lock()) c->Notify(emitter, property, std::move(value));
        }));
    // The device owns the connection, and the connection keeps this handler: a strong pointer here
    // would keep the device from being destroyed.
    const std::weak_ptr<RemoteDevice> weak = device;
    device->connection_->onNotification([weak](const Ocp1::Message& message) {
        if (const auto d = weak.lock()) d->OnNotification(message);
    });
    // Separates a loss after opening from a failure during it: while this is false, a closed
    // connection does not call lost, and the caller learns of it from the result of Open.
    auto loaded = std::make_shared<std::atomic<bool>>(false);
    device->connection_->onClosed(
        [connected = device->connected_, loaded, lost = std::move(lost)](const std::string& why) {
            connected->store(false);
            if (loaded->load() && lost) lost(why);
        });
    std::promise<std::string> connected;
    device->connection_->connect(
        endpoint, [&connected](const std::string& error) { connected.set_value(error); });
    // Waits until the connect handler has run, which is why that handler may refer to the local
    // promise. On the only thread that runs io, this would wait forever.
    if (auto error = connected.get_future().get(); !error.empty()) return {nullptr, error};
    device->connected_->store(true);
    if (auto error = device->Load(options); !error.empty()) {
        device->Close();
        return {nullptr, error};
    }
    // The order matters. The close handler clears connected and then looks at loaded; here loaded
    // is set and then connected is looked at. Whichever way the two interleave, at least one side
    // sees the loss.
    loaded->store(true);
    if (!device->Connected()) return {nullptr, "connection lost while loading"};
    return {device, ""};
}

std::pair<std::shared_ptr<RemoteDevice>, std::string> RemoteDevice::Open(
    std::shared_ptr<boost::asio::io_context> io, const boost::asio::ip::tcp::endpoint& endpoint,
    const MirrorOptions& options, std::function<void(const std::string&)> lost) {
    auto opened = Open(*io, endpoint, options, std::move(lost));
    // An opened device takes a share in the io_context its connection runs on. After a failure the
    // share is released on return.
    if (opened.first) opened.first->io_ = std::move(io);
    return opened;
}

RemoteDevice::~RemoteDevice() {
    if (connection_) connection_->close();
}

// Returns an empty string on success and otherwise the reason as text. The steps build on each
// other: the tree gives the mirrors, the mirrors give the reads, and roles are indexed last.
std::string RemoteDevice::Load(const MirrorOptions& options) {
    // A blocking call without parameters. It fills out and returns an empty string, or leaves out
    // alone and returns the reason, such as "status 3" when the device answers with that status.
    const auto call = [&](OCAModel::OcaONo target, Ocp1::MethodId method,
                          Ocp1::Bytes& out) -> std::string {
        auto [response, error] =
            connection_->callAndWait(target, method, 0, {}, options.callTimeout);
        if (!response) return error;
        if (response->status != Ocp1::Status::OK) {
            return "status " + std::to_string(static_cast<int>(response->status));
        }
        out = std::move(response->parameters);
        return "";
    };
    std::vector<Entry> entries;
    try {
        Ocp1::Bytes bytes;
        // The root block is entered on its own with the class it reports, ahead of the members it
        // lists.
        if (auto error = call(kRootBlock, {1, 1}, bytes); !error.empty()) {
            return "root block class: " + error;
        }
        Ocp1::Reader root(bytes);
        const auto rootClass = root.classIdentification();
        entries.push_back({kRootBlock, {rootClass.classId, rootClass.classVersion}});
        if (auto error = call(kRootBlock, {3, 6}, bytes); !error.empty()) {
            return "members of the root block: " + error;
        }
        Ocp1::Reader members(bytes);
        const std::uint16_t count = members.u16();
        for (std::uint16_t i = 0; i < count; ++i) {
            const auto ono = members.objectNumber();
            const auto id = members.classIdentification();
            // Not used, but it has to be read to reach the next member.
            members.objectNumber();  // the container
            entries.push_back({ono, {id.classId, id.classVersion}});
        }
        if (auto error = call(kDeviceManager, {3, 19}, bytes); !error.empty()) {
            return "managers: " + error;
        }
        Ocp1::Reader managers(bytes);
        const std::uint16_t managerCount = managers.u16();
        for (std::uint16_t i = 0; i < managerCount; ++i) {
            const auto ono = managers.objectNumber();
            // The name is skipped in the same way, to get to the class behind it.
            managers.string();
            const auto id = managers.classIdentification();
            entries.push_back({ono, {id.classId, id.classVersion}});
        }
    } catch (const Ocp1::DecodeError& e) {
        return std::string("malformed tree: ") + e.what();
    }
    // Mirrors are created only after all three answers have been decoded, so a malformed tree adds
    // nothing to the maps.
    for (const auto& entry : entries) Add(entry);

    // Every value at once, then every object's property changes.
    std::vector<std::pair<OCAModel::OcaONo, IMirrored::Read>> reads;
    for (const auto& [ono, mirrored] : mirrored_) {
        // Collected before any call goes out, because the latch needs the total number of answers.
        for (auto& read : mirrored->Reads()) reads.emplace_back(ono, std::move(read));
    }
    // One deadline covers both waits below: with 10 s and reads that take 7 s, 3 s are left for
    // subscribing. The calls for the tree come before it and are bounded by callTimeout each.
    const auto deadline = std::chrono::steady_clock::now() + options.loadTimeout;
    auto latch = std::make_shared<Latch>(reads.size());
    // Reads the device answered with an error are part of what it reports; reads it did not
    // answer in time leave the mirror incomplete, and such a device is not taken (yet).
    auto unanswered = std::make_shared<std::atomic<int>>(0);
    for (auto& [ono, read] : reads) {
        IMirrored* mirrored = mirrored_.at(ono);
        // The object is kept alive with the answer: a load given up may still be answered.
        connection_->call(
            ono, read.method, 0, {}, options.callTimeout,
            [latch, unanswered, mirrored, read, keep = objects_.at(ono)](
                std::optional<Ocp1::Response> response, const std::string&) {
                // Every outcome has to reach done(), or the wait would run to the deadline. A
                // missing answer also counts as unanswered and fails the load, while an error
                // status or an answer that does not decode is only noted at the mirror.
                if (!response) {
                    ++*unanswered;
                    mirrored->ReadFailed(read.method,
                                         static_cast<OCAModel::OcaStatus>(Ocp1::Status::Timeout));
                } else if (response->status != Ocp1::Status::OK) {
                    mirrored->ReadFailed(read.method,
                                         static_cast<OCAModel::OcaStatus>(response->status));
                } else {
                    try {
                        Ocp1::Reader r(response->parameters);
                        read.apply(r);
                    } catch (const Ocp1::DecodeError&) {
                        mirrored->ReadFailed(
                            read.method, static_cast<OCAModel::OcaStatus>(Ocp1::Status::BadFormat));
                    }
                }
                latch->done();
            });
    }
    // After giving up here, late answers still find the latch and the counter, since the callbacks
    // share ownership of them.
    if (!latch->wait(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()))) {
        return "reading the values took too long";
    }
    if (*unanswered > 0) return std::to_string(unanswered->load()) + " reads not answered in time";
    // Counted over mirrored_ and not objects_, because the subscription manager is only in the
    // latter and gets no subscription.
    auto subscribed = std::make_shared<Latch>(mirrored_.size());
    auto refused = std::make_shared<std::atomic<int>>(0);
    for (const auto& [ono, mirrored] : mirrored_) {
        // The seven writes make up the 5 parameters of the call: emitter with event, subscriber
        // with method, an empty context, the delivery mode and an empty destination.
        Ocp1::Writer w;
        w.objectNumber(ono);
        w.elementId({1, 1});  // its property changes
        w.objectNumber(0);    // the subscriber method: notifications are routed by emitter
        w.elementId({1, 1});
        w.blob({});
        w.u8(1);  // reliable
        w.blob({});
        connection_->call(
            OCAModel::OcaSubscriptionManagerONo, {3, 1}, 5, w.take(), options.callTimeout,
            [subscribed, refused](std::optional<Ocp1::Response> response, const std::string&) {
                // One refusal is enough to fail the load, since later changes of that object would
                // not be notified.
                if (!response || response->status != Ocp1::Status::OK) ++*refused;
                subscribed->done();
            });
    }
    if (!subscribed->wait(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()))) {
        return "subscribing took too long";
    }
    if (*refused > 0) return std::to_string(refused->load()) + " subscriptions refused";
    for (const auto& [ono, object] : objects_) {
        std::string role;
        // Objects with an empty role cannot be found by role. If two share one, the later in this
        // loop replaces the earlier.
        if (object->GetRole(role) == OCAModel::OcaStatusOK && !role.empty()) byRole_[role] = object;
    }
    return "";
}

void RemoteDevice::Add(const Entry& entry) {
    // The first entry for a number wins, so an object that is listed twice gets one mirror, one
    // set of reads and one subscription.
    if (objects_.count(entry.ono)) return;
    if (entry.ono == OCAModel::OcaSubscriptionManagerONo) {
        // Subscriptions of this process are kept here, not on the device.
        objects_[entry.ono] = subscriptions_;
        // Not entered in mirrored_, so Load neither reads its values from the device nor
        // subscribes to it.
        return;
    }
    auto object = makeMirror(context_, {entry.ono, entry.classIdentification.ClassID,
                                        entry.classIdentification.ClassVersion});
    // A cast across the hierarchy, from the interface to the mirror side of the same object. The
    // pointer does not own it; the entry in objects_ does, so the two have to be added and removed
    // together.
    mirrored_[entry.ono] = dynamic_cast<IMirrored*>(object.get());
    objects_[entry.ono] = std::move(object);
}

// Searches by object number alone; the class in id is not compared. The weak pointer leaves
// ownership with the device, so callers have to lock it before use.
std::weak_ptr<OCAModel::IOcaRoot> RemoteDevice::GetObject(OCAModel::OcaObjectIdentification id) {
    const auto found = objects_.find(id.ONo);
    if (found == objects_.end()) {
        throw ObjectNotFoundException("No object " + std::to_string(id.ONo) + " in device.");
    }
    return found->second;
}

std::uint64_t RemoteDevice::GetValueRevision() {
    return context_->Revision();
}

std::shared_ptr<OCAModel::IOcaRoot> RemoteDevice::FindByRole(const std::string& role) {
    const auto found = byRole_.find(role);
    // An unknown role gives null, where GetObject throws for an unknown number.
    return found == byRole_.end() ? nullptr : found->second;
}

bool RemoteDevice::Connected() const {
    return connected_->load();
}

void RemoteDevice::Close() {
    // Not connected from now on, also when the io_context stops before the connection has
    // closed on it.
    connected_->store(false);
    if (connection_) connection_->close();
}

void RemoteDevice::DeliverTo(std::weak_ptr<OCAModel::LocalSubscriptionManager> subscriptions) {
    // Changes only where the context delivers. The object under OcaSubscriptionManagerONo stays
    // the manager that Open created.
    context_->SetSubscriptions(std::move(subscriptions));
}

void RemoteDevice::OnNotification(const Ocp1::Message& message) {
    Ocp1::Event event;
    // Both kinds of notification are reduced to an event and a pointer to its data. The pointer
    // refers into message and is not used after this call returns.
    const Ocp1::Bytes* data = nullptr;
    if (const auto* n = std::get_if<Ocp1::Notification>(&message)) {
        event = n->eventData.event;
        data = &n->eventData.data;
    } else if (const auto* n2 = std::get_if<Ocp1::Notification2>(&message)) {
        // This kind can also carry something other than an event, and that has no property change
        // to decode.
        if (n2->type != Ocp1::Notification2::Type::Event) return;
        event = n2->event;
        data = &n2->data;
    } else {
        return;
    }
    if (!(event.id == Ocp1::EventId{1, 1})) return;
    const auto found = mirrored_.find(event.emitter);
    // Changes of objects without a mirror are dropped. Load fills mirrored_ before it sends the
    // first subscription.
    if (found == mirrored_.end()) return;
    try {
        const auto change = Ocp1::PropertyChanged::decode(*data);
        Ocp1::Reader value(change.value);
        const OCAModel::OcaPropertyID property{change.property.defLevel, change.property.index};
        // The mirror takes the value before the change is queued, so a listener that is told of it
        // and asks the getter does not find the old one.
        auto kept = found->second->Apply(property, value);
        // An empty result means there is nothing to tell now. The impedance sweep sensor returns
        // one because it queues its change itself, once the curve has been read.
        if (kept) context_->Changes()->Push(event.emitter, property, std::move(*kept));
    } catch (const Ocp1::DecodeError&) {
        // A value that is not of the property's type is not taken.
    }
}

}  // namespace Ocp1Mirror
