/*
 * Checks answers, builds the expected stream texts and drives jobs for the tests under /bral. The
 * free functions work on answers and messages alone, while the fixture methods talk to the running
 * service. A job passes through registerJob(), which obtains its id, and then startJob(), which
 * sends the job back with that id; waitForStatus() finds the matching event on a stream. Because a
 * new stream may miss early events, listen() and announceUpToDate() provoke events repeatedly
 * until one arrives, and a test should do one of these before it relies on a stream.
 */
#include "BralEndToEnd.hpp"

#include <stdexcept>

using nlohmann::json;

namespace e2e {

namespace {

constexpr const char* kJsonData = "application/json";

// The drifting readings of frames ("temperature_psm", "temperature_slot") and channels
// ("temperature").
bool isReading(const std::string& member) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    return member.rfind("temperature", 0) == 0;
}

}  // namespace

json expectJson(const HttpResponse& response, const std::string& what) {
    // These checks do not end the function, so one bad answer reports all its deviations and the
    // caller still gets a value.
    EXPECT_EQ(response.status, 200) << what << ": " << response.body;
    EXPECT_EQ(namesAfterCors(response), kBralContentHeaders) << what;
    EXPECT_EQ(response.header("Content-Type"), "application/json") << what;
    if (response.status != 200) return json();
    // With exceptions switched off, a malformed body yields a discarded value, which is turned
    // into null below.
    const auto parsed = json::parse(response.body, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << what << ": " << response.body;
    return parsed.is_discarded() ? json() : parsed;
}

void expectText(const HttpResponse& response, int status, const std::string& text,
                const std::string& what) {
    EXPECT_EQ(response.status, status) << what;
    EXPECT_EQ(namesAfterCors(response), kBralContentHeaders) << what;
    EXPECT_EQ(response.header("Content-Type"), "text/plain charset=UTF-8") << what;
    EXPECT_EQ(response.body, text) << what;
}

// Recurses through arrays only: [{"id":"1","temperature":31}] becomes [{"id":"1"}], but an object
// nested inside another object keeps its readings.
json withoutReadings(json value) {
    if (value.is_array()) {
        for (auto& element : value) element = withoutReadings(element);
        return value;
    }
    if (!value.is_object()) return value;
    for (auto it = value.begin(); it != value.end();) {
        // Erasing invalidates the iterator, so the loop continues from the one that erase returns.
        it = isReading(it.key()) ? value.erase(it) : std::next(it);
    }
    return value;
}

std::vector<std::string> idsOf(const json& listing) {
    std::vector<std::string> ids;
    for (const auto& entry : listing) ids.push_back(entry.at("id").get<std::string>());
    return ids;
}

json frameOfModel(const json& frames, const std::string& model) {
    for (const auto& frame : frames) {
        if (frame.value("model_name", "") == model) return frame;
    }
    throw std::runtime_error("no frame of model " + model);
}

// Members are written in alphabetical order, the order in which dump() writes those of `status`,
// because tests compare the whole text. The media type stands directly before the JSON, with no
// separator.
std::string requestStatusMessage(const json& status) {
    return std::string("event:\ndata:") + kJsonData + R"({"attr":"status","events":[{"obj":)" +
           status.dump() + R"(,"path":{"attr":"status","type":"requests"}}],"type":"requests"})";
}

std::string changeMessage(const std::string& type, const std::string& id, const json& object) {
    return std::string("event:\ndata:") + kJsonData + R"({"events":[{"obj":)" + object.dump() +
           R"(,"path":{"id":")" + id + R"(","type":")" + type + R"("}}]})";
}

// The text is captured by value, so the predicate stays valid after the argument is gone.
std::function<bool(const SseMessage&)> rawIs(const std::string& raw) {
    return [raw](const SseMessage& message) { return message.raw == raw; };
}

std::function<bool(const SseMessage&)> dataIs(const std::string& data) {
    return [data](const SseMessage& message) { return message.data == data; };
}

std::string shown(const SseStream& stream) {
    std::string text;
    for (const auto& message : stream.messages()) {
        if (message.data.find("\"temperature") == std::string::npos) {
            text += message.raw + "\n\n";
        }
    }
    return text;
}

// ---- Fixture ----

std::vector<Amplifier> BralServiceFixture::fleet() {
    std::vector<Amplifier> amplifiers;
    for (const auto& device : describedFleet()) {
        Amplifier amplifier;
        amplifier.identifier = device.at("identifier").get<std::string>();
        amplifier.model = device.at("model").get<std::string>();
        amplifier.name = device.value("name", "");
        amplifier.serial = device.value("serial", "");
        amplifier.uuid = uuidOf(amplifier.identifier);
        amplifiers.push_back(amplifier);
    }
    return amplifiers;
}

// Needs a frame of a discovered amplifier, since one created on request has an empty "device_id".
Amplifier BralServiceFixture::amplifierOf(const json& frame) {
    for (const auto& amplifier : fleet()) {
        if (frame.value("device_id", "") == amplifier.serial) return amplifier;
    }
    throw std::runtime_error("no amplifier for " + frame.dump());
}

std::string BralServiceFixture::objectPath(const std::string& uuid, const std::string& role) {
    return "/api/v1/devices/" + uuid + "/objects/" + std::to_string(objectWithRole(uuid, role));
}

long long BralServiceFixture::registerJob(const json& job) {
    const auto answer = expectJson(post("/bral/api/job/register", job.dump()), "register");
    if (!answer.contains("id")) throw std::runtime_error("no job id for " + job.dump());
    // The whole answer is compared: {"method":"refresh"} must come back with an "id" added and
    // nothing else changed.
    auto expected = job;
    expected["id"] = answer["id"];
    EXPECT_EQ(answer, expected);
    return answer["id"].get<long long>();
}

long long BralServiceFixture::startJob(const json& job) {
    auto registered = job;
    registered["id"] = registerJob(job);
    auto expected = registered;
    // This replaces a status the job was sent with, so a job started with "cancel" is also
    // answered with "done".
    expected["status"] = "done";
    expected["type"] = "requests";
    EXPECT_EQ(expectJson(post("/bral/api/job/start", registered.dump()), "start " + job.dump()),
              expected);
    return registered["id"].get<long long>();
}

json BralServiceFixture::refresh() {
    startJob({{"method", "refresh"}});
    return expectJson(get("/bral/frames"), "frames after the refresh");
}

SseStream& BralServiceFixture::listen() {
    // A second call destroys the previous stream, and references returned earlier become invalid.
    stream_ = std::make_unique<SseStream>(port(), "/bral/api/sse");
    // A cancelled synchronisation changes nothing and reports its status at once.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const auto id = startJob({{"method", "sync"}, {"status", "cancel"}});
        if (waitForStatus(*stream_, id, 0, 200ms).has_value()) return *stream_;
    }
    throw std::runtime_error("the stream never received an event: " + stream_->body());
}

bool BralServiceFixture::announceUpToDate(SseStream& stream) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Taken before the request, so an older announcement does not count and the new one cannot
        // be missed.
        const auto from = stream.received();
        if (get("/bral/api/system").status != 200) return false;
        if (stream.waitFor(dataIs("project_up_to_date"), 200ms, from)) return true;
    }
    return false;
}

std::optional<SseMessage> BralServiceFixture::waitForStatus(SseStream& stream, long long id,
                                                            std::size_t from,
                                                            std::chrono::milliseconds deadline) {
    const std::string wanted = std::to_string(id);
    return stream.waitFor(
        [&wanted](const SseMessage& message) {
            // Plain messages such as "project_dirty" lack this prefix and are passed over before
            // any parsing.
            if (message.data.rfind(kJsonData, 0) != 0) return false;
            const auto body =
                json::parse(message.data.substr(std::string(kJsonData).size()), nullptr, false);
            if (!body.is_object() || body.value("type", "") != "requests") return false;
            const auto& events = body.value("events", json::array());
            return !events.empty() && events[0].contains("obj") &&
                   events[0]["obj"].value("id", "") == wanted;
        },
        deadline, from);
}

}  // namespace e2e
