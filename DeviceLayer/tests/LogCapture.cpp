/*
 * Hooks a collecting sink into the Boost.Log core for the lifetime of a LogCapture and answers
 * questions about what was logged. The core passes each record through the synchronous frontend to
 * the backend, which keeps its level and message as plain text. The count methods work on a copy
 * of those records, so logging may go on meanwhile.
 */
#include "LogCapture.hpp"

#include <boost/log/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>
#include <mutex>

namespace DeviceLayerTests {

namespace logging = boost::log;

namespace {

// The frontend feeds records one at a time, but that does not cover a test reading them from
// another thread; the backend's own mutex does.
class CollectingBackend
    : public logging::sinks::basic_sink_backend<logging::sinks::synchronized_feeding> {
  public:
    void consume(const logging::record_view& record) {
        LogRecord collected;
        // A record without a severity keeps an empty level, and one without a message an empty
        // text; it is still collected.
        if (auto level = record[logging::trivial::severity]) {
            collected.level = logging::trivial::to_string(*level);
        }
        if (auto message = record[logging::expressions::smessage]) collected.message = *message;
        std::lock_guard guard(mutex_);
        records_.push_back(std::move(collected));
    }

    std::vector<LogRecord> Records() const {
        std::lock_guard guard(mutex_);
        return records_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

using CollectingSink = logging::sinks::synchronous_sink<CollectingBackend>;

}  // namespace

struct LogCapture::Sink {
    // Must stay declared before the frontend, whose initializer uses it.
    boost::shared_ptr<CollectingBackend> backend = boost::make_shared<CollectingBackend>();
    boost::shared_ptr<CollectingSink> frontend = boost::make_shared<CollectingSink>(backend);
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
    logging::core::get()->add_sink(sink_->frontend);
}

LogCapture::~LogCapture() {
    logging::core::get()->remove_sink(sink_->frontend);
    // Another thread may still be inside the sink, past the core's lookup, when it is removed:
    // keep retired sinks until the process ends instead of destroying one under its feet.
    static std::mutex retiredMutex;
    static std::vector<std::shared_ptr<Sink>> retired;
    std::lock_guard guard(retiredMutex);
    retired.push_back(std::move(sink_));
}

std::vector<LogRecord> LogCapture::Records() const {
    return sink_->backend->Records();
}

std::size_t LogCapture::Count(const std::string& level, const std::string& text) const {
    std::size_t count = 0;
    for (const auto& record : Records()) {
        // The "> " ties the match to the end of the prefix, so the whole text has to agree:
        // "stopped" matches "a.cpp:12> stopped" but not "a.cpp:12> not stopped".
        if (record.level == level && record.message.ends_with("> " + text)) ++count;
    }
    return count;
}

std::size_t LogCapture::CountContaining(const std::string& level, const std::string& text) const {
    std::size_t count = 0;
    for (const auto& record : Records()) {
        if (record.level == level && record.message.find(text) != std::string::npos) ++count;
    }
    return count;
}

}  // namespace DeviceLayerTests
