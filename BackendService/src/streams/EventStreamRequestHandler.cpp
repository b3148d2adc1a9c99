/*
 * Runs an event stream as a chain of single writes, where a non-empty responseBody means that a
 * write is in flight. handleRequest sends the greeting, queueEvent writes or queues a message, and
 * onWriteComplete takes the next one from the queue. The state changes under mutex_, while join
 * and leave are called without it. Ending has two steps: stopLocked marks the stream as ended, and
 * leave follows once joined_ is set.
 */
#include "streams/EventStreamRequestHandler.hpp"

#include "Logger.hpp"

namespace BackendService {

void EventStreamRequestHandler::EventProxy::handle(std::weak_ptr<Common::IEvent> event) {
    if (auto stream = stream_.lock()) stream->handle(std::move(event));
}

EventStreamRequestHandler::EventStreamRequestHandler(const HttpRequest& request,
                                                     std::shared_ptr<HttpConnection> connection)
    : HttpServiceAsyncRequestHandler(request, std::move(connection)) {}

void EventStreamRequestHandler::handleRequest() {
    const auto self = std::static_pointer_cast<EventStreamRequestHandler>(shared_from_this());
    connection->setStatus(200);
    {
        std::lock_guard lock(mutex_);
        eventReceiver_ = std::make_shared<EventProxy>(self);
        Opening opening = openLocked();
        Common::HttpHeaders headers = eventStreamHeaders();
        headers.push_back(std::move(opening.lastHeader));
        connection->setHeaders(headers);
        // A client that goes away ends the stream at once, not only when the next event cannot
        // be written.
        connection->onClose([weak = std::weak_ptr<EventStreamRequestHandler>(self)] {
            // The callback holds the stream weakly, so it does not keep the stream alive by
            // itself.
            if (auto stream = weak.lock()) stream->end();
        });
        responseBody = streamGreeting(opening.greeting);
        writeBody();
    }
    join();
    bool ended = false;
    {
        std::lock_guard lock(mutex_);
        joined_ = true;
        // The greeting may have failed while the stream was joining.
        ended = ended_;
    }
    // An end noticed before joined_ was set skipped leave, so it is made up for here.
    if (ended) leave();
}

void EventStreamRequestHandler::queueEvent(const std::string& name, const std::string& data) {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    if (!responseBody.empty()) {
        // With 10000 events waiting, the next one ends the stream, as does one whose name and data
        // would lift the total above 16777216 bytes. The message in flight counts towards neither
        // limit.
        if (queue_.size() >= kMaxQueuedEvents ||
            queuedBytes_ + name.size() + data.size() > kMaxQueuedBytes) {
            // Logged before stopLocked, which empties the queue whose size is reported.
            ZLOG(Logger::LogLevel::Warning)
                << describeLocked() << " ended: the client does not keep up (" << queue_.size()
                << " events waiting).";
            // This runs while a publisher hands the event over: the stream leaves once the
            // write in flight, failing now, completes.
            stopLocked();
            connection->close();
            return;
        }
        queuedBytes_ += name.size() + data.size();
        queue_.emplace_back(name, data);
    } else {
        responseBody = formatEvent(name, data);
        writeBody();
    }
    if (logsEvents()) ZLOG(Logger::LogLevel::Debug) << "Queue Event: '" << responseBody << "'.";
}

void EventStreamRequestHandler::onWriteComplete() {
    bool leaving = false;
    {
        std::lock_guard lock(mutex_);
        // Marks the stream as idle. If the body stayed set with an empty queue, queueEvent would
        // queue later events with no write left to send them.
        responseBody.clear();
        if (ended_) {
            leaving = joined_;
        } else if (!queue_.empty()) {
            auto [name, data] = std::move(queue_.front());
            queue_.pop_front();
            // Takes off the same sum that queueEvent added, so the total is back at 0 when the
            // queue is empty.
            queuedBytes_ -= name.size() + data.size();
            responseBody = formatEvent(name, data);
            writeBody();
        }
    }
    if (leaving) leave();
}

void EventStreamRequestHandler::onReadError(const boost::system::error_code&) {
    end();
}

void EventStreamRequestHandler::onWriteError(const boost::system::error_code&) {
    end();
}

void EventStreamRequestHandler::end() {
    bool leaving = false;
    {
        std::lock_guard lock(mutex_);
        stopLocked();
        leaving = joined_;
    }
    if (leaving) leave();
}

void EventStreamRequestHandler::stopLocked() {
    // Several calls can arrive for one stream, for example from a failed write and the close
    // callback.
    if (!ended_) {
        ended_ = true;
        endedLocked();
    }
    queue_.clear();
    queuedBytes_ = 0;
}

std::weak_ptr<Common::IEventHandler> EventStreamRequestHandler::eventReceiver() {
    std::lock_guard lock(mutex_);
    return eventReceiver_;
}

}  // namespace BackendService
