#pragma once

#include <memory>
#include <string>
#include <vector>

namespace DeviceLayerTests {

// One record as the service logged it: the level text ("error", "trace", ...) and the message
// including its "file:line> " prefix.
struct LogRecord {
    std::string level;
    std::string message;
};

// Collects the log records of the process while it exists.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> Records() const;
    // Records of the level whose message ends with `text` (the text after the prefix).
    std::size_t Count(const std::string& level, const std::string& text) const;
    // Records of the level whose message contains `text`.
    std::size_t CountContaining(const std::string& level, const std::string& text) const;

  private:
    struct Sink;
    std::shared_ptr<Sink> sink_;
};

}  // namespace DeviceLayerTests
