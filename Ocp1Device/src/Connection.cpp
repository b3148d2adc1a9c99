/*
 * Serves one controller's session: bytes read from the socket are decoded into PDUs, commands are
 * executed on the device's objects and answers are queued for writing. Subscription methods are
 * decided here, because subscriptions belong to the session; device events come back through a
 * relay that posts them to the socket's executor, where deliver() turns them into notifications.
 * start() must be called once a shared_ptr holds the object. A periodic tick applies the shared
 * server knobs, heartbeats, timeouts and delayed answers. close() takes effect once and takes the
 * session's subscriptions off the shared count.
 */
#include "Connection.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "Ocp1/Encoder.hpp"
#include "Ocp1Device/ObjectCalls.hpp"

namespace Ocp1Device {

namespace {

using Ocp1::Status;

constexpr std::chrono::milliseconds kTick{100};
// How many keep-alive periods of silence end a connection.
constexpr int kMissedHeartbeats = 3;

// Hands the device's events to a connection on the connection's thread. The device keeps only a
// weak reference to it; the connection owns it and ends its subscriptions when it closes.
class EventRelay : public OCAModel::IOcaEventHandler {
  public:
    // The connection owns the relay through relay_, so a shared_ptr back to it would be a cycle
    // that keeps both alive.
    EventRelay(boost::asio::any_io_executor executor, std::weak_ptr<Connection> connection)
        : OCAModel::IOcaEventHandler(OCAModel::OcaEventHandlerClassIdentification().ClassID,
                                     OCAModel::OcaEventHandlerClassIdentification().ClassVersion),
          executor_(std::move(executor)),
          connection_(std::move(connection)) {}

    OCAModel::OcaONo GetObjectNumber() override { return 0; }
    OCAModel::OcaStatus GetLockable(bool& lockable) override {
        lockable = false;
        return OCAModel::OcaStatusOK;
    }
    OCAModel::OcaStatus Lock() override { return OCAModel::OcaStatusNotImplemented; }
    OCAModel::OcaStatus Unlock() override { return OCAModel::OcaStatusNotImplemented; }
    OCAModel::OcaStatus GetRole(std::string& role) override {
        role = "Ocp1.ControllerSession";
        return OCAModel::OcaStatusOK;
    }
    OCAModel::OcaStatus GetLabel(std::string& label) override {
        label = "OCP.1 controller session";
        return OCAModel::OcaStatusOK;
    }
    OCAModel::OcaStatus SetLabel(const std::string&) override {
        return OCAModel::OcaStatusNotImplemented;
    }
    OCAModel::OcaStatus GetOwner(OCAModel::OcaONo&) override {
        return OCAModel::OcaStatusNotImplemented;
    }

    void OnEvent(const OCAModel::OcaBlob&,
                 std::weak_ptr<OCAModel::OcaEventData> eventData) override {
        // The event data is held just long enough to copy from it: by the time the posted handler
        // runs, the weak pointer may have expired, so the handler carries its own values.
        const auto data = eventData.lock();
        if (!data) return;
        ChangeEvent event;
        event.emitter = data->EmitterONo;
        event.eventId = data->EventID;
        // Other kinds of events leave property empty, and deliver() then sends them without data.
        if (const auto* change = dynamic_cast<OCAModel::OcaPropertyChangedEventData*>(data.get())) {
            event.property = change->PropertyID;
            event.value = change->PropertyValue;
            event.changeType = static_cast<std::uint8_t>(change->ChangeType);
        }
        boost::asio::post(executor_, [connection = connection_, event = std::move(event)] {
            if (const auto c = connection.lock()) c->deliver(event);
        });
    }

  private:
    boost::asio::any_io_executor executor_;
    std::weak_ptr<Connection> connection_;
};

Ocp1::Response failed(const Ocp1::Command& command, Status status) {
    return {command.handle, status, 0, {}};
}

OCAModel::OcaEvent ocaEvent(const Ocp1::Event& event) {
    return {event.emitter, OCAModel::OcaEventID(event.id.defLevel, event.id.index)};
}

// The property methods 5, 6, 10 and 11 do not name an event in their parameters; this one is
// filled in for them.
const Ocp1::EventId kPropertyChanged{1, 1};

}  // namespace

// Takes the current generation and garbage counters as its baseline, so a change made before this
// connection existed does not act on it; tick() reacts to later ones.
Connection::Connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServerState> state)
    : socket_(std::move(socket)),
      state_(std::move(state)),
      generation_(state_->generation.load()),
      garbage_(state_->garbage.load()),
      decoder_(state_->limits.maxPduSize),
      subscriptions_(state_->limits.maxSubscriptionsPerConnection),
      timer_(socket_.get_executor()) {
    ++state_->connections;
}

Connection::~Connection() {
    --state_->connections;
}

void Connection::start() {
    // weak_from_this() is empty until a shared_ptr owns the object, so the relay is made here and
    // not in the constructor.
    relay_ = std::make_shared<EventRelay>(socket_.get_executor(), weak_from_this());
    lastReceived_ = lastSent_ = Clock::now();
    boost::system::error_code ignored;
    socket_.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    read();
    scheduleTick();
}

void Connection::close() {
    if (closed_) return;
    closed_ = true;
    // The relay is withdrawn from the device while subscriptions_ still lists the events, and the
    // shared count drops by the size before the list is emptied. Emptying first would lose the
    // events and subtract zero.
    release(subscriptions_.events());
    state_->subscriptions -= subscriptions_.size();
    subscriptions_.removeIf([](const Subscription&) { return true; });
    boost::system::error_code ignored;
    timer_.cancel();
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

void Connection::read() {
    socket_.async_read_some(
        boost::asio::buffer(buffer_),
        [self = shared_from_this()](boost::system::error_code error, std::size_t length) {
            if (self->closed_) return;
            if (error) {
                self->close();
                return;
            }
            self->received(length);
            if (!self->closed_) self->read();
        });
}

void Connection::received(std::size_t length) {
    lastReceived_ = Clock::now();
    auto result = decoder_.feed(std::span(buffer_.data(), length));
    for (const auto& pdu : result.pdus) {
        handle(pdu);
        if (closed_) return;
    }
    if (result.error) {
        // The stream is out of step: nothing after this point can be trusted.
        close();
        return;
    }
    // The clock for an unfinished PDU starts with its first bytes and restarts only when this read
    // also completed a PDU, since the rest then belongs to a newer one. With the 10 s limit, a PDU
    // begun at 0 s and fed one more byte at 9 s keeps 0 s as its start, and the connection closes
    // soon after 10 s.
    if (decoder_.buffered() == 0) {
        partialSince_.reset();
    } else if (!result.pdus.empty() || !partialSince_) {
        partialSince_ = lastReceived_;
    }
}

void Connection::handle(const Ocp1::Pdu& pdu) {
    if (pdu.type == Ocp1::MessageType::KeepAlive) {
        const auto& keepAlive = std::get<Ocp1::KeepAlive>(pdu.messages.front());
        // The controller's own period sets the pace both ways: tick() uses it to judge silence and
        // to send keep-alives. A period of zero turns both off.
        heartbeat_ = keepAlive.period();
        return;
    }
    if (pdu.type != Ocp1::MessageType::Command &&
        pdu.type != Ocp1::MessageType::CommandResponseRequired) {
        return;  // responses and notifications are nothing a device acts on
    }
    // Silence drops commands unexecuted, while a keep-alive above is still noted.
    if (state_->silent) return;
    Ocp1::Pdu responses{Ocp1::MessageType::Response, {}};
    for (const auto& message : pdu.messages) {
        // Commands run in order whether or not an answer is wanted. Three commands that want one
        // are answered by a single PDU with three responses in the same order.
        Ocp1::Response response = execute(std::get<Ocp1::Command>(message));
        if (pdu.type == Ocp1::MessageType::CommandResponseRequired) {
            responses.messages.emplace_back(std::move(response));
        }
    }
    if (!responses.messages.empty()) answer(Ocp1::encode(responses));
}

std::shared_ptr<OCAModel::IOcaSubscriptionManager> Connection::subscriptionManager() {
    try {
        return std::dynamic_pointer_cast<OCAModel::IOcaSubscriptionManager>(
            state_->device->GetObject(OCAModel::OcaSubscriptionManagerIdentification()).lock());
    } catch (const OCAModel::IOcaDevice::ObjectNotFoundException&) {
        return nullptr;
    }
}

Ocp1::Response Connection::execute(const Ocp1::Command& command) {
    std::shared_ptr<OCAModel::IOcaRoot> object;
    try {
        // A missing object shows either as the exception or as an expired pointer; both end as
        // BadONo.
        object =
            state_->device->GetObject(OCAModel::OcaObjectIdentification(command.target, {})).lock();
    } catch (const OCAModel::IOcaDevice::ObjectNotFoundException&) {
    }
    if (!object) return failed(command, Status::BadONo);
    // Level 3 methods of the subscription manager are diverted because they change this session's
    // list; its methods of other levels go the common way through callMethod().
    if (command.method.defLevel == 3) {
        if (auto* manager = dynamic_cast<OCAModel::IOcaSubscriptionManager*>(object.get())) {
            return subscriptionCall(*manager, command);
        }
    }
    CallResult result = callMethod(*state_->device, *object, command);
    return {command.handle, result.status, result.parameterCount, std::move(result.parameters)};
}

// Works in two passes: the first decodes the parameters and changes nothing in the session, the
// second acts. A malformed command is thus answered BadFormat without leaving a half-made
// subscription.
Ocp1::Response Connection::subscriptionCall(OCAModel::IOcaSubscriptionManager& manager,
                                            const Ocp1::Command& command) {
    const std::uint16_t index = command.method.index;
    // Parameter counts of the methods 1 to 11 (0: no such method here).
    static constexpr std::array<std::uint8_t, 12> kParameters = {0, 5, 2, 0, 0, 6,
                                                                 3, 0, 3, 3, 4, 4};
    if (index == 0 || index >= kParameters.size()) return failed(command, Status::BadMethod);
    if (command.parameterCount != kParameters[index] ||
        (kParameters[index] == 0 && !command.parameters.empty())) {
        return failed(command, Status::BadFormat);
    }
    Ocp1::Reader in(command.parameters);
    Subscription s;
    try {
        switch (index) {
            case 1:
            case 2:
                // Braced lists are evaluated from left to right, so the object number is read
                // before the element ID, as they follow each other in the parameters. Plain
                // function arguments would not guarantee that order.
                s.event = {in.objectNumber(), in.elementId()};
                s.target = in.objectNumber();
                s.method = in.elementId();
                if (index == 1) {
                    s.context = in.blob();
                    in.u8();    // delivery mode: notifications go over this connection
                    in.blob();  // destination: the same
                }
                break;
            case 5:
            case 6:
                s.event = {in.objectNumber(), kPropertyChanged};
                s.property = in.elementId();
                s.target = in.objectNumber();
                s.method = in.elementId();
                if (index == 5) {
                    s.context = in.blob();
                    in.u8();
                    in.blob();
                }
                break;
            case 8:
            case 9:
                // The second form has no target, method or context of its own: its notifications
                // carry just the event and the data.
                s.secondForm = true;
                s.event = {in.objectNumber(), in.elementId()};
                in.u8();
                in.blob();
                break;
            case 10:
            case 11:
                s.secondForm = true;
                s.event = {in.objectNumber(), kPropertyChanged};
                s.property = in.elementId();
                in.u8();
                in.blob();
                break;
        }
    } catch (const Ocp1::DecodeError&) {
        return failed(command, Status::BadFormat);
    }
    if (in.remaining() != 0) return failed(command, Status::BadFormat);

    switch (index) {
        case 3:
            notificationsDisabled_ = true;
            return {command.handle, Status::OK, 0, {}};
        case 4:
            notificationsDisabled_ = false;
            return {command.handle, Status::OK, 0, {}};
        case 7: {
            Ocp1::Writer out;
            out.u16(static_cast<std::uint16_t>(state_->limits.maxContextLength));
            return {command.handle, Status::OK, 1, out.take()};
        }
        case 1:
        case 5:
        case 8:
        case 10: {
            if (s.context.size() > state_->limits.maxContextLength) {
                return failed(command, Status::ParameterOutOfRange);
            }
            try {
                if (!state_->device
                         ->GetObject(OCAModel::OcaObjectIdentification(s.event.emitter, {}))
                         .lock()) {
                    return failed(command, Status::ParameterError);
                }
            } catch (const OCAModel::IOcaDevice::ObjectNotFoundException&) {
                return failed(command, Status::ParameterError);
            }
            bool watchEvent = false;
            // add() also tells through watchEvent whether the device must be asked for this event.
            // A repeated subscription is answered OK without raising the count.
            switch (subscriptions_.add(s, watchEvent)) {
                case Subscriptions::Added::Full:
                    return failed(command, Status::ProcessingFailed);
                case Subscriptions::Added::Existing:
                    break;
                case Subscriptions::Added::New:
                    ++state_->subscriptions;
                    if (watchEvent) watch(manager, s.event);
                    break;
            }
            return {command.handle, Status::OK, 0, {}};
        }
        default: {
            // Holds the size before the removal: 5 before and 3 after lower the shared count by 2.
            // A request that matches nothing is still answered OK.
            const auto removed = subscriptions_.size();
            release(subscriptions_.removeIf([&](const Subscription& existing) {
                // Methods 2 and 9 name no property, so they match whatever property a subscription
                // has; 6 and 11 need the same one. First-form subscriptions must agree in target
                // and method too, while the context is not compared.
                return existing.secondForm == s.secondForm && existing.event == s.event &&
                       (index == 2 || index == 9 || existing.property == s.property) &&
                       (s.secondForm ||
                        (existing.target == s.target && existing.method == s.method));
            }));
            state_->subscriptions -= removed - subscriptions_.size();
            return {command.handle, Status::OK, 0, {}};
        }
    }
}

void Connection::watch(OCAModel::IOcaSubscriptionManager& manager, const Ocp1::Event& event) {
    manager.AddSubscription(ocaEvent(event), relay_, {});
}

void Connection::release(const std::vector<Ocp1::Event>& events) {
    if (events.empty()) return;
    const auto manager = subscriptionManager();
    if (!manager) return;
    for (const auto& event : events) manager->RemoveSubscription(ocaEvent(event), relay_);
}

void Connection::deliver(const ChangeEvent& change) {
    // Checked at delivery, so events already posted when the session closed or had its
    // notifications disabled are dropped.
    if (closed_ || notificationsDisabled_ || state_->silent) return;
    const Ocp1::Event event{change.emitter, {change.eventId.DefLevel, change.eventId.EventIndex}};
    std::optional<Ocp1::PropertyId> property;
    if (change.property)
        property = Ocp1::PropertyId{change.property->DefLevel, change.property->PropertyIndex};
    // Subscribers are looked up before the value is encoded, so an event that nobody here wants
    // costs no encoding.
    const auto subscribers = subscriptions_.matching(event, property);
    if (subscribers.empty()) return;

    Ocp1::Bytes data;
    if (change.property) {
        std::shared_ptr<OCAModel::IOcaRoot> emitter;
        try {
            emitter =
                state_->device->GetObject(OCAModel::OcaObjectIdentification(change.emitter, {}))
                    .lock();
        } catch (const OCAModel::IOcaDevice::ObjectNotFoundException&) {
        }
        if (!emitter) return;
        const auto value = encodePropertyValue(*emitter, *change.property, change.value);
        if (!value) return;
        // Values 1 to 6 are cast as they stand; a 0 or a 7 goes out as CurrentChanged.
        const auto changeType = change.changeType >= 1 && change.changeType <= 6
                                    ? static_cast<Ocp1::PropertyChangeType>(change.changeType)
                                    : Ocp1::PropertyChangeType::CurrentChanged;
        data = Ocp1::PropertyChanged{*property, *value, changeType}.encode();
    }
    Ocp1::Pdu first{Ocp1::MessageType::Notification, {}};
    Ocp1::Pdu second{Ocp1::MessageType::Notification2, {}};
    for (const auto& s : subscribers) {
        if (s.secondForm) {
            second.messages.emplace_back(
                Ocp1::Notification2{event, Ocp1::Notification2::Type::Event, data});
        } else {
            first.messages.emplace_back(
                Ocp1::Notification{s.target, s.method, s.context, {event, data}});
        }
    }
    if (!first.messages.empty()) send(Ocp1::encode(first));
    if (!second.messages.empty()) send(Ocp1::encode(second));
}

void Connection::answer(Ocp1::Bytes bytes) {
    const auto delay = std::chrono::milliseconds(state_->responseDelayMs.load());
    // A new answer must not overtake waiting ones. If the delay goes from 500 ms to zero while an
    // answer waits, the next one queues behind it and leaves right after it.
    if (delay.count() <= 0 && delayed_.empty()) {
        send(std::move(bytes));
        return;
    }
    delayed_.emplace_back(Clock::now() + delay, std::move(bytes));
}

void Connection::send(Ocp1::Bytes bytes) {
    if (closed_) return;
    // Counts bytes until they are written, including the PDU being written now. With a limit of
    // 1000 and 900 queued, 100 more are accepted and 101 close the connection.
    queuedBytes_ += bytes.size();
    if (queuedBytes_ > state_->limits.maxQueuedBytes) {
        // A controller that reads nothing is not given the device's memory.
        close();
        return;
    }
    outbox_.push_back(std::move(bytes));
    lastSent_ = Clock::now();
    if (!writing_) writeNext();
}

// The buffer handed to async_write must live until it completes, so the front entry is removed in
// the handler, which also starts the next write. One write at a time keeps PDUs whole on the
// stream.
void Connection::writeNext() {
    if (outbox_.empty() || closed_) {
        writing_ = false;
        return;
    }
    writing_ = true;
    boost::asio::async_write(
        socket_, boost::asio::buffer(outbox_.front()),
        [self = shared_from_this()](boost::system::error_code error, std::size_t) {
            if (self->closed_) return;
            if (error) {
                self->close();
                return;
            }
            self->queuedBytes_ -= self->outbox_.front().size();
            self->outbox_.pop_front();
            self->writeNext();
        });
}

void Connection::scheduleTick() {
    timer_.expires_after(kTick);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code error) {
        if (error || self->closed_) return;
        self->tick();
        if (!self->closed_) self->scheduleTick();
    });
}

void Connection::tick() {
    const auto now = Clock::now();
    if (state_->generation.load() != generation_) {
        close();
        return;
    }
    // Compares counters instead of clearing a flag: each connection reacts on its own, and two
    // raises between ticks still send one burst.
    if (const unsigned garbage = state_->garbage.load(); garbage != garbage_) {
        garbage_ = garbage;
        send({'n', 'o', ' ', 'P', 'D', 'U', 0x00, 0xFF, 0x3C});
    }
    if (partialSince_ && now - *partialSince_ > state_->limits.incompletePduTimeout) {
        close();
        return;
    }
    // With a period of 1000 ms, more than 3000 ms without bytes closes the connection. Without a
    // positive period, silence has no limit here.
    if (heartbeat_.count() > 0) {
        if (now - lastReceived_ > kMissedHeartbeats * heartbeat_) {
            close();
            return;
        }
        // send() refreshes lastSent_ for any PDU, so keep-alives only fill the gaps in other
        // traffic.
        if (!state_->silent && now - lastSent_ >= heartbeat_) {
            const auto keepAlive = Ocp1::KeepAlive::every(heartbeat_);
            send(Ocp1::encode({Ocp1::MessageType::KeepAlive, {keepAlive}}));
        }
    }
    // Stops at the first answer not yet due, which keeps them in the order they were made even if
    // the delay was shortened meanwhile.
    while (!delayed_.empty() && delayed_.front().first <= now) {
        send(std::move(delayed_.front().second));
        delayed_.pop_front();
    }
}

}  // namespace Ocp1Device
