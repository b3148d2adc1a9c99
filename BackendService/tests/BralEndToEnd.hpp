#pragma once

// What the end-to-end tests of the application interface under /bral share: the checks of its
// answers, the texts of its event stream, the project's simulated fleet, jobs, and a stream that
// is known to be the adaptation layer's listener.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ServiceFixture.hpp"

namespace e2e {

// The headers of every answer of the adaptation layer after its CORS headers.
inline const std::vector<std::string> kBralContentHeaders = {"Content-Type", "Content-Length"};

// A successful answer of the adaptation layer: 200, CORS, then JSON content headers. Its parsed
// body, null when the checks failed.
nlohmann::json expectJson(const HttpResponse& response, const std::string& what);
// A failure of the adaptation layer: the status, CORS, plain-text content headers and the text.
void expectText(const HttpResponse& response, int status, const std::string& text,
                const std::string& what);

// A frame or channel description, or a listing of them, without the temperatures that drift
// while the simulated amplifiers run.
nlohmann::json withoutReadings(nlohmann::json value);

// The "id" members of a listing of frames or channels, in order.
std::vector<std::string> idsOf(const nlohmann::json& listing);
// The frame of the amplifier with that model in a listing of frames.
nlohmann::json frameOfModel(const nlohmann::json& frames, const std::string& model);

// Stream messages as the adaptation layer's event stream carries them (unnamed events).
// A request status event for the status object `status`.
std::string requestStatusMessage(const nlohmann::json& status);
// A change of the frame or channel `id` ("frames" or "channels") to `object`.
std::string changeMessage(const std::string& type, const std::string& id,
                          const nlohmann::json& object);
// Accepts the message that is exactly `raw`, or whose data is exactly `data`.
std::function<bool(const SseMessage&)> rawIs(const std::string& raw);
std::function<bool(const SseMessage&)> dataIs(const std::string& data);
// What a stream has carried apart from the temperature drift, for failure messages.
std::string shown(const SseStream& stream);

// One amplifier of the fleet as its description names it (the identifier the fleet's steering
// takes, see ServiceFixture), and the UUID of the device the service made of it.
struct Amplifier {
    std::string identifier;
    std::string model;
    std::string name;
    std::string serial;
    std::string uuid;
};

// The model numbers the application knows the project's amplifier models by.
inline const std::map<std::string, int> kModelNumbers = {
    {"TX 6:9S", 7},   {"TX 36:9S", 4}, {"VRA 3H99", 9}, {"VRA 7777N", 1},
    {"VRA 3333N", 1}, {"VRA 6666", 2}, {"9999 CW", 1}};

// The service started from the default project, with what the /bral tests do over and over.
class BralServiceFixture : public DefaultProjectServiceFixture {
  protected:
    // The amplifiers of the running fleet.
    std::vector<Amplifier> fleet();
    // The amplifier a frame (or channel) stands for: the one whose serial is its "device_id".
    Amplifier amplifierOf(const nlohmann::json& frame);
    // The object path of the object with that role in the device's active instance, under the
    // generic interface.
    std::string objectPath(const std::string& uuid, const std::string& role);

    // Registers a job and checks the answer; its id.
    long long registerJob(const nlohmann::json& job);
    // Registers and starts a job and checks both answers; its id.
    long long startJob(const nlohmann::json& job);
    // Starts a discovery refresh, which turns the discovered amplifiers into frames; the
    // listing of frames afterwards.
    nlohmann::json refresh();

    // Opens the adaptation layer's event stream and returns it once the adaptation layer
    // delivers to it: events before that are dropped, not queued.
    SseStream& listen();
    // Downloads the project until `stream` has the "project_up_to_date" this announces, which
    // shows that the stream listens. Whether it came.
    bool announceUpToDate(SseStream& stream);
    // Waits for the status event of the request `id` among the messages from index `from` on.
    std::optional<SseMessage> waitForStatus(SseStream& stream, long long id, std::size_t from = 0,
                                            std::chrono::milliseconds deadline = 10s);

  private:
    std::unique_ptr<SseStream> stream_;
};

}  // namespace e2e
