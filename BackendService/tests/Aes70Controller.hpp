#pragma once

// An independent AES70 controller on one device for the end-to-end tests: the aes70 npm library
// driven line by line through tools/aes70-check/controller.mjs, run with node.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.hpp"

namespace e2e {

class Aes70Controller {
  public:
    // Why the controller cannot run here (node or the library missing); empty when it can.
    static std::string unavailable();

    // Starts the controller on the device at `endpoint` ("HOST:PORT").
    explicit Aes70Controller(const std::string& endpoint);
    // Ends its input and waits for it to close the connection and end.
    ~Aes70Controller();
    Aes70Controller(const Aes70Controller&) = delete;
    Aes70Controller& operator=(const Aes70Controller&) = delete;

    // Waits until it is connected and has read the device's role map.
    bool ready();
    // The value of the object with that role as the device answers it (its Setting, Gain,
    // Position...); nullopt when the controller answered with an error or not at all.
    std::optional<nlohmann::json> get(const std::string& role);
    // Sets that value; whether the device accepted it.
    bool set(const std::string& role, const nlohmann::json& value);
    // Subscribes to the changes of that value; whether the subscription was made.
    bool watch(const std::string& role);
    // Waits until the device has reported a change of a watched value to `value` that no
    // earlier call took. Whether it came within 10 s.
    bool waitForChange(const std::string& role, const nlohmann::json& value);

    // What the controller has printed so far, for failure messages.
    std::string transcript() const;

  private:
    struct Change {
        std::string role;
        nlohmann::json value;
        bool taken = false;
    };

    // Sends a command and returns its answer, keeping the change lines that come before it.
    std::optional<std::string> command(const std::string& line);
    // The next line the controller prints, kept aside when it reports a change.
    std::optional<std::string> nextLine(int timeoutMs);
    // Takes the first change of `role` to `value` not taken yet.
    bool take(const std::string& role, const nlohmann::json& value);

    std::unique_ptr<ChildProcess> process_;
    std::size_t read_ = 0;
    std::vector<Change> changes_;
};

}  // namespace e2e
