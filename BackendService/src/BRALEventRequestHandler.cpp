/*
 * Runs one server-sent-event response as a small state machine guarded by mutex_. Opening the
 * response sends a greeting and then registers the stream; from then on events come in through the
 * proxy and are either written at once or queued behind the write in flight. Each completed write
 * sends the next queued event. Ending and unregistering are separate steps, because an event may
 * arrive under the adaptation layer's model lock, where the stream can be marked as ended but not
 * removed.
 */
#include "BRALEventRequestHandler.hpp"

#include "BRALEvent.hpp"
#include "BRALHttpConnectionHandler.hpp"
#include "Logger.hpp"

namespace BackendService {

namespace {

// The data of the greeting that opens the stream.
constexpr const char* kGreeting = "Bienvenue!";

}  // namespace

void BRALEventRequestHandler::UpdateEventProxy::handle(std::weak_ptr<Common::IEvent> event) {
    if (auto stream = stream_.lock()) stream->handle(std::move(event));
}

BRALEventRequestHandler::BRALEventRequestHandler(
    const HttpRequest& request, std::shared_ptr<HttpConnection> connection,
    std::shared_ptr<BRAL::BRAdaptationLayer> adaptationLayer,
    BRALHttpConnectionHandler& connectionHandler)
    : HttpServiceAsyncRequestHandler(request, std::move(connection)),
      adaptationLayer_(std::move(adaptationLayer)),
      connectionHandler_(connectionHandler) {}

std::shared_ptr<BRALEventRequestHandler> BRALEventRequestHandler::self() {
    return std::static_pointer_cast<BRALEventRequestHandler>(shared_from_this());
}

void BRALEventRequestHandler::handleRequest() {
    const auto stream = self();
    connection->setStatus(200);
    {
        // Held until the greeting is handed over, so a completion on another thread cannot clear
        // responseBody halfway through. The receiver must exist before addEventStream, which makes
        // it the listener.
        std::lock_guard lock(mutex_);
        eventReceiver_ = std::make_shared<UpdateEventProxy>(stream);
        responseBody = streamGreeting(kGreeting);
        Common::HttpHeaders headers = eventStreamHeaders();
        headers.emplace_back("Transfer-Encoding", "identity");
        connection->setHeaders(headers);
        // A client that goes away stops being the listener at once.
        connection->onClose([weak = std::weak_ptr<BRALEventRequestHandler>(stream)] {
            if (auto gone = weak.lock()) gone->end();
        });
        writeBody();
    }
    // Registering takes the adaptation layer's model lock, so it happens outside the stream's.
    connectionHandler_.addEventStream(stream);
    bool remove = false;
    {
        std::lock_guard lock(mutex_);
        registered_ = true;
        // The greeting may have failed while the stream was being registered.
        remove = claimRemovalLocked();
    }
    if (remove) connectionHandler_.removeEventStream(stream);
}

void BRALEventRequestHandler::handle(std::weak_ptr<Common::IEvent> event) {
    const auto locked = event.lock();
    if (!locked) return;
    const std::string name = locked->GetName();
    // An event of another type still goes out under its name, with empty data.
    const auto* text = dynamic_cast<const BRAL::BRALEvent*>(locked.get());
    queueEvent(name, text ? text->text() : std::string());
}

void BRALEventRequestHandler::queueEvent(const std::string& name, const std::string& data) {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    // A non-empty responseBody doubles as the sign that a write is in flight, so it must stay
    // untouched until onWriteComplete clears it.
    if (!responseBody.empty()) {
        // The message in flight counts towards neither limit, and a backlog of exactly
        // kMaxQueuedBytes is still accepted.
        if (queue_.size() >= kMaxQueuedEvents ||
            queuedBytes_ + name.size() + data.size() > kMaxQueuedBytes) {
            ZLOG(Logger::LogLevel::Warning)
                << "Adaptation layer event stream ended: the client does not keep up ("
                << queue_.size() << " events waiting).";
            // This runs while the adaptation layer delivers the event, under its model lock:
            // the stream unregisters when the write in flight, failing now, completes.
            endLocked();
            connection->close();
            return;
        }
        queuedBytes_ += name.size() + data.size();
        queue_.emplace_back(name, data);
    } else {
        responseBody = formatEvent(name, data);
        writeBody();
    }
    ZLOG(Logger::LogLevel::Debug) << "Queue Event: '" << responseBody << "'.";
}

void BRALEventRequestHandler::onWriteComplete() {
    bool remove = false;
    {
        std::lock_guard lock(mutex_);
        responseBody.clear();
        if (ended_) {
            remove = claimRemovalLocked();
        } else if (!queue_.empty()) {
            // Moved out before pop_front destroys the element. The subtraction mirrors queueEvent:
            // a 5-byte name with 7 bytes of data added 12 and now takes off 12.
            auto [name, data] = std::move(queue_.front());
            queue_.pop_front();
            queuedBytes_ -= name.size() + data.size();
            responseBody = formatEvent(name, data);
            writeBody();
        }
    }
    if (remove) connectionHandler_.removeEventStream(self());
}

void BRALEventRequestHandler::onReadError(const boost::system::error_code&) {
    end();
}

void BRALEventRequestHandler::onWriteError(const boost::system::error_code&) {
    end();
}

void BRALEventRequestHandler::end() {
    bool remove = false;
    {
        std::lock_guard lock(mutex_);
        endLocked();
        remove = claimRemovalLocked();
    }
    if (remove) connectionHandler_.removeEventStream(self());
}

void BRALEventRequestHandler::endLocked() {
    ended_ = true;
    queue_.clear();
    queuedBytes_ = 0;
}

bool BRALEventRequestHandler::claimRemovalLocked() {
    // Gives true once per stream, however many callbacks report its end. If the client leaves
    // before registered_ is set, end() gets false here and handleRequest claims the removal after
    // registering; a later end() gets false because removed_ is set.
    if (!ended_ || !registered_ || removed_) return false;
    removed_ = true;
    return true;
}

std::weak_ptr<Common::IEventHandler> BRALEventRequestHandler::eventReceiver() {
    // Yields an empty pointer until handleRequest has created the receiver.
    std::lock_guard lock(mutex_);
    return eventReceiver_;
}

}  // namespace BackendService
