#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.hpp"

namespace e2e {

using Headers = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

// One complete HTTP answer as it arrived: header order and spelling are kept.
struct HttpResponse {
    int status = 0;
    Headers headers;
    std::string body;

    // The value of the first header of that name (compared ignoring case).
    std::optional<std::string> header(const std::string& name) const;
    std::vector<std::string> headerNames() const;
    nlohmann::json json() const { return nlohmann::json::parse(body); }
};

// The header names of an answer after its four CORS headers, which must come first (a test
// that calls it fails when they do not).
std::vector<std::string> namesAfterCors(const HttpResponse& response);

// Sends one request on its own connection and reads the whole answer. Throws when the service
// does not answer completely (no head, or less body than "Content-Length" announces) within
// `timeoutSeconds`, so a hanging or truncated answer fails the test that asked.
HttpResponse httpRequest(std::uint16_t port, const std::string& method, const std::string& path,
                         const std::string& body = {}, const Headers& headers = {},
                         int timeoutSeconds = 10);

// One message of an event stream: its fields as sent, the raw block without its blank line.
struct SseMessage {
    std::string raw;
    std::string event;
    std::string data;
};

// A client of an event stream on a plain socket: reads the answer head, then keeps every byte
// of the body and cuts it into messages at each blank line.
class SseStream {
  public:
    SseStream(std::uint16_t port, const std::string& path = "/api/sse");
    ~SseStream();
    SseStream(const SseStream&) = delete;
    SseStream& operator=(const SseStream&) = delete;

    const HttpResponse& head() const { return head_; }
    // The connection identifier the service sent in its head.
    std::string connectionId() const;
    // The body bytes read so far.
    const std::string& body() const { return body_; }

    // Reads until a message not yet returned by waitFor satisfies `accept`, or the deadline
    // passes (nullopt then). Messages it skips stay in messages(). Only messages from index
    // `from` of messages() on are considered, so that a test can wait for what arrives after
    // a point (see received()).
    std::optional<SseMessage> waitFor(const std::function<bool(const SseMessage&)>& accept,
                                      std::chrono::milliseconds deadline = 10s,
                                      std::size_t from = 0);
    // The first message named `event` that waitFor has not returned yet.
    std::optional<SseMessage> waitForEvent(const std::string& event,
                                           std::chrono::milliseconds deadline = 10s);
    // Reads whatever arrives within `period`, for checks that nothing (more) comes.
    void drain(std::chrono::milliseconds period);
    // Every message received so far (empty blocks left out).
    const std::vector<SseMessage>& messages() const { return messages_; }
    // How many messages have been received so far: the index of the next one.
    std::size_t received() const { return messages_.size(); }
    // Reads until the service closes the stream; whether it did before the deadline.
    bool waitForEnd(std::chrono::milliseconds deadline = 20s);
    // Closes the socket as a client that goes away does.
    void close();

  private:
    // Reads what arrives within `timeout`; false when the stream ended.
    bool readSome(std::chrono::milliseconds timeout);
    void cutMessages();

    int fd_ = -1;
    HttpResponse head_;
    std::string body_;
    std::size_t parsed_ = 0;
    std::vector<SseMessage> messages_;
    std::vector<bool> taken_;
};

// Identifiers of the fleet the simulated extension presents by default, as its description
// names them.
inline const std::vector<std::string> kDefaultFleet = {"vosk-sim-0001", "vosk-sim-0002",
                                                       "vosk-sim-0003", "vosk-sim-0004"};
// Identifiers of the simulated fleet of the default project shipped with the service.
inline const std::vector<std::string> kDefaultProjectFleet = {"vosk-sim-0101", "vosk-sim-0102",
                                                              "vosk-sim-0103", "vosk-sim-0104"};

// Whether the amplifiers of the end-to-end tests are emulated in the test process and reached by
// the service over OCP.1 (environment ZELTO_E2E_DEVICES=ocp1) instead of simulated in the
// service.
bool devicesEmulated();

class EmulatedFleet;

// The UUID text of the device with that identifier.
std::string deviceUuid(const std::string& identifier);

// Polls `condition` until it holds or `deadline` passes; whether it held.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 20s);

// The program `name` on the PATH; empty when there is none.
std::string onPath(const std::string& name);

// Runs the service binary on a free loopback port with a scratch HOME, with its simulated fleet
// (by default the extension's own) discovered before the test starts. At the end it stops the
// service with GET /stop and checks that it ended cleanly: exit code 0, nothing on standard error
// and the stop marker as the last line of its log.
//
// With devicesEmulated(), the fleet the service would simulate is emulated instead (EmulatedFleet)
// and the service reaches it in network mode: a project it starts from is given as a copy whose
// "vosk" settings simulate no fleet and name the emulated devices; without a project the settings
// are written once the service runs. A project that names devices on the network already is left
// as it is. The service identifies a device on the network by its serial number, so fleet_ holds
// those, and identifierOf() turns a fleet description's identifier into the service's.
class ServiceFixture : public ::testing::Test {
  protected:
    ServiceFixture();
    ~ServiceFixture() override;
    void SetUp() override;
    void TearDown() override;

    std::uint16_t port() const { return port_; }

    HttpResponse get(const std::string& path) { return httpRequest(port_, "GET", path); }
    HttpResponse put(const std::string& path, const std::string& body) {
        return httpRequest(port_, "PUT", path, body);
    }
    HttpResponse post(const std::string& path, const std::string& body,
                      const Headers& headers = {}) {
        return httpRequest(port_, "POST", path, body, headers);
    }
    HttpResponse del(const std::string& path, const Headers& headers = {}) {
        return httpRequest(port_, "DELETE", path, {}, headers);
    }
    // GET that must answer 200 with JSON; throws otherwise.
    nlohmann::json getJson(const std::string& path);

    // The object number of the object with that role in the device's active instance.
    std::uint32_t objectWithRole(const std::string& device, const std::string& role);
    // The UUID texts GET /api/v1/devices lists.
    std::vector<std::string> deviceUuids();

    // Sends GET /stop and checks the clean end; the teardown does it when a test did not.
    void stopService();

    // ---- The fleet, named by the identifiers of its description ----

    // The identifier the service gives the unit the fleet's description names `identifier`
    // (its serial number when emulated); `identifier` itself for a unit the fleet has not.
    std::string identifierOf(const std::string& identifier) const;
    // The UUID text of that unit's device.
    std::string uuidOf(const std::string& identifier) const {
        return deviceUuid(identifierOf(identifier));
    }
    // The UUID texts of the devices of fleet_.
    std::vector<std::string> fleetUuids() const;
    // The units as the extension's "simulation" settings describe them ("devices"): the
    // service's settings when simulated.
    nlohmann::json describedFleet();
    // Takes a unit off the network or brings it back: in its description (simulated) or on the
    // emulated network.
    void setOnline(const std::string& identifier, bool online);
    // Exchanges a unit for hardware whose description differs in `members` (e.g. "dsp_major"):
    // by writing the description (simulated), or by replacing the emulated unit while it is away.
    void changeUnit(const std::string& identifier, const nlohmann::json& members);
    // Gives the network the fleet of these descriptions: writes them as the simulated fleet, or
    // takes every emulated unit they do not name off the network (those named stay as they are).
    void replaceFleet(const nlohmann::json& devices);

    std::filesystem::path home_;
    std::unique_ptr<ChildProcess> service_;
    // Set by variants before SetUp: options after the address, environment entries beside
    // HOME, and the fleet the service must have discovered before a test starts.
    std::vector<std::string> options_;
    std::vector<std::string> environment_;
    std::vector<std::string> fleet_ = kDefaultFleet;

  private:
    // Emulates the fleet the service would simulate and prepares the service for it; the
    // settings to write once it runs, null when the project carries them.
    nlohmann::json emulateFleet();

    std::uint16_t port_ = 0;
    bool stopped_ = false;
    std::unique_ptr<EmulatedFleet> emulated_;
};

// The service started from the default project shipped with it ("-x"): the adaptation layer
// serves /bral and the project's simulated fleet is discovered. USERNAME is fixed, so that the
// session's user identifier is known. The tests of the application interface run on it, one
// file per route family (BralApiEndToEndTest.cpp, BralEventStreamEndToEndTest.cpp, ...).
class DefaultProjectServiceFixture : public ServiceFixture {
  protected:
    static constexpr const char* kUserName = "zelto-e2e";

    DefaultProjectServiceFixture();
};

}  // namespace e2e
