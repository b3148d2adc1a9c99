/*
 * Runs the service binary as a child process for each test, talks to it over loopback sockets and
 * checks that it ends cleanly. SetUp makes a scratch HOME, emulates devices if asked, launches the
 * binary, reads the port from its output and waits for the fleet. TearDown stops the service
 * before the emulated devices and HOME go away. SseStream collects body bytes in one buffer, from
 * which cutMessages cuts the messages that waitFor hands out once each. Variants fill options_,
 * environment_ and fleet_ before SetUp, which may rewrite options_ and fleet_ when it emulates
 * devices.
 */
#include "ServiceFixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "EmulatedFleet.hpp"
#include "RawHttpClient.hpp"
#include "device/ZeltoIDGenerator.hpp"

namespace fs = std::filesystem;

namespace e2e {

namespace {

const std::string kService = ZELTO_SERVICE_BINARY;

std::string lower(std::string text) {
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
    // plain char above 0x7F can have.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Parses a status line and header lines ("HTTP/1.1 200 OK\r\nName: value\r\n...") into
// `response`; the head ends before its blank line.
void parseHead(const std::string& head, HttpResponse& response) {
    std::size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    std::smatch match;
    if (!std::regex_match(statusLine, match, std::regex(R"(HTTP/1\.1 (\d{3}) .*)"))) {
        throw std::runtime_error("malformed status line: " + statusLine);
    }
    response.status = std::stoi(match[1].str());
    // The last header has no line end of its own, because the head was cut before its blank line.
    // There find returns npos, substr takes the rest and the loop ends.
    while (lineEnd != std::string::npos && lineEnd + 2 < head.size()) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos) throw std::runtime_error("malformed header: " + line);
        std::string value = line.substr(colon + 1);
        // A value of nothing but spaces becomes empty, since find_first_not_of then returns npos
        // and erase removes everything.
        value.erase(0, value.find_first_not_of(' '));
        response.headers.emplace_back(line.substr(0, colon), value);
    }
}

// The caller owns the returned descriptor and must close it; on a failed connect it is closed here
// before the throw.
int connectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("connect failed");
    }
    return fd;
}

}  // namespace

// ---- HTTP ----

std::optional<std::string> HttpResponse::header(const std::string& name) const {
    const auto wanted = lower(name);
    for (const auto& [key, value] : headers) {
        if (lower(key) == wanted) return value;
    }
    return std::nullopt;
}

std::vector<std::string> HttpResponse::headerNames() const {
    std::vector<std::string> names;
    for (const auto& header : headers) names.push_back(header.first);
    return names;
}

std::vector<std::string> namesAfterCors(const HttpResponse& response) {
    static const std::vector<std::string> cors = {
        "Access-Control-Allow-Origin", "Access-Control-Allow-Methods",
        "Access-Control-Allow-Headers", "Access-Control-Expose-Headers"};
    auto names = response.headerNames();
    EXPECT_GE(names.size(), cors.size());
    // The EXPECT above records a failure but goes on, so this return keeps begin() + 4 from
    // running past the end of a short list.
    if (names.size() < cors.size()) return {};
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4), cors);
    return {names.begin() + 4, names.end()};
}

HttpResponse httpRequest(std::uint16_t port, const std::string& method, const std::string& path,
                         const std::string& body, const Headers& headers, int timeoutSeconds) {
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    // A POST or PUT announces its length even when the body is empty ("Content-Length: 0"); a GET
    // or DELETE without a body sends no such header.
    if (!body.empty() || method == "POST" || method == "PUT") {
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    request += "Connection: close\r\n\r\n" + body;

    RawHttpClient client(port, timeoutSeconds);
    client.send(request);
    const std::string raw = client.readResponse();
    const auto headEnd = raw.find("\r\n\r\n");
    const std::string what = method + " " + path;
    if (headEnd == std::string::npos) {
        throw std::runtime_error(what + ": no complete answer head, got '" + raw + "'");
    }
    HttpResponse response;
    parseHead(raw.substr(0, headEnd), response);
    response.body = raw.substr(headEnd + 4);
    // Every answer of the service announces its length; less body means it broke off.
    const auto length = response.header("Content-Length");
    if (!length) throw std::runtime_error(what + ": answer without Content-Length");
    // Any difference fails, so surplus bytes after the announced length are reported just like a
    // truncated body.
    if (response.body.size() != std::stoul(*length)) {
        throw std::runtime_error(what + ": body of " + std::to_string(response.body.size()) +
                                 " bytes where " + *length + " were announced");
    }
    return response;
}

// ---- Event streams ----

SseStream::SseStream(std::uint16_t port, const std::string& path) : fd_(connectLoopback(port)) {
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
    // MSG_NOSIGNAL turns a connection the service has already closed into an error return; without
    // it SIGPIPE would by default end the whole test process.
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        throw std::runtime_error("sending the stream request failed");
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // body_ serves as the buffer for the head too. Each read waits at most 200 ms, so the 10 s
    // limit is checked regularly even when nothing arrives.
    while (body_.find("\r\n\r\n") == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline || !readSome(200ms)) {
            throw std::runtime_error("no answer head for " + path + ", got '" + body_ + "'");
        }
    }
    const auto headEnd = body_.find("\r\n\r\n");
    parseHead(body_.substr(0, headEnd), head_);
    // The read that completed the head may have brought body bytes along. Dropping only the head
    // leaves them in place, with parsed_ at 0 pointing to the first body byte, and the cut below
    // picks up messages that are already whole.
    body_.erase(0, headEnd + 4);
    cutMessages();
}

SseStream::~SseStream() {
    close();
}

void SseStream::close() {
    if (fd_ >= 0) ::close(fd_);
    // The -1 makes a second close, such as the destructor's after a test's own, do nothing, and
    // makes later reads report the end of the stream.
    fd_ = -1;
}

std::string SseStream::connectionId() const {
    return head_.header("X-Zelto-Event-Connection-ID").value_or("");
}

bool SseStream::readSome(std::chrono::milliseconds timeout) {
    if (fd_ < 0) return false;
    pollfd entry{fd_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    // A timeout counts as "still open", so callers must check their own deadline; true does not
    // mean that bytes arrived.
    if (ready <= 0) return true;
    char buffer[8192];
    const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    body_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

// Turns the complete blocks after parsed_ into messages and leaves an unfinished one for the next
// call. With "event: a\ndata: 1\n\n" at the start of the body, the blank line is found at 16 and
// parsed_ moves to 18. body_ itself is never shortened here, so body() still shows everything
// received.
void SseStream::cutMessages() {
    for (auto end = body_.find("\n\n", parsed_); end != std::string::npos;
         end = body_.find("\n\n", parsed_)) {
        SseMessage message;
        message.raw = body_.substr(parsed_, end - parsed_);
        parsed_ = end + 2;
        // Extra blank lines give empty blocks. They are skipped before either push_back, which
        // keeps messages_ and taken_ the same length.
        if (message.raw.empty()) continue;
        std::size_t lineStart = 0;
        while (lineStart <= message.raw.size()) {
            auto lineEnd = message.raw.find('\n', lineStart);
            if (lineEnd == std::string::npos) lineEnd = message.raw.size();
            const std::string line = message.raw.substr(lineStart, lineEnd - lineStart);
            lineStart = lineEnd + 1;
            const auto colon = line.find(':');
            // A line that starts with a colon has an empty field name and sets nothing, yet its
            // block still counts as a message, with empty event and data if no other line fills
            // them.
            const std::string field = line.substr(0, colon);
            std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
            if (!value.empty() && value.front() == ' ') value.erase(0, 1);
            if (field == "event") message.event = value;
            // Several data lines in one block are joined with a newline: "data: a" and "data: b"
            // give "a\nb".
            if (field == "data") message.data += (message.data.empty() ? "" : "\n") + value;
        }
        messages_.push_back(std::move(message));
        taken_.push_back(false);
    }
}

// Scans the messages already held before it looks at the clock, so even a zero deadline finds one
// that has arrived. A match is marked in taken_ and not returned again, while skipped ones stay
// available: after "a" and "b" arrive, waiting for "b" and then for "a" succeeds both times. The
// wait can overrun its deadline by about one 100 ms read.
std::optional<SseMessage> SseStream::waitFor(const std::function<bool(const SseMessage&)>& accept,
                                             std::chrono::milliseconds deadline, std::size_t from) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        for (std::size_t i = from; i < messages_.size(); ++i) {
            if (!taken_[i] && accept(messages_[i])) {
                taken_[i] = true;
                return messages_[i];
            }
        }
        if (std::chrono::steady_clock::now() > until) return std::nullopt;
        if (!readSome(100ms)) {
            cutMessages();
            // The stream ended: what has arrived is all there will be.
            for (std::size_t i = from; i < messages_.size(); ++i) {
                if (!taken_[i] && accept(messages_[i])) {
                    taken_[i] = true;
                    return messages_[i];
                }
            }
            return std::nullopt;
        }
        cutMessages();
    }
}

std::optional<SseMessage> SseStream::waitForEvent(const std::string& event,
                                                  std::chrono::milliseconds deadline) {
    return waitFor([&event](const SseMessage& message) { return message.event == event; },
                   deadline);
}

void SseStream::drain(std::chrono::milliseconds period) {
    const auto until = std::chrono::steady_clock::now() + period;
    while (std::chrono::steady_clock::now() < until && readSome(50ms)) cutMessages();
    cutMessages();
}

// Bytes that arrive while waiting are still cut into messages, so a test can inspect what the
// service sent before it closed the stream.
bool SseStream::waitForEnd(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        if (!readSome(100ms)) {
            cutMessages();
            return true;
        }
        cutMessages();
    }
    return false;
}

// ---- Helpers ----

std::string deviceUuid(const std::string& identifier) {
    return Common::uuidToText(Common::deviceIdFromText(identifier));
}

bool devicesEmulated() {
    const char* devices = std::getenv("ZELTO_E2E_DEVICES");
    return devices && std::string(devices) == "ocp1";
}

// The condition is tried at least once, before the deadline is looked at. A standard exception
// from it counts as "not yet", which lets conditions call getJson while the service still answers
// with errors.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        try {
            if (condition()) return true;
        } catch (const std::exception&) {
            // Not there yet: a service that is still starting may not answer.
        }
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
}

// Directories are tried in PATH order and the first executable match wins. Empty entries are
// skipped, and an unset PATH gives an empty result.
std::string onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream entries(path ? path : "");
    std::string entry;
    while (std::getline(entries, entry, ':')) {
        const fs::path candidate = fs::path(entry) / name;
        if (!entry.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// ---- Fixtures ----

ServiceFixture::ServiceFixture() = default;

// Defined here rather than in the header, where EmulatedFleet is only declared: deleting through
// the unique_ptr needs the complete type.
ServiceFixture::~ServiceFixture() = default;

void ServiceFixture::SetUp() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zelto-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    // Has to run before the arguments are assembled, since emulation can point the "-x" option at
    // another project and renames the entries of fleet_.
    const nlohmann::json settings = devicesEmulated() ? emulateFleet() : nullptr;
    std::vector<std::string> arguments{"127.0.0.1"};
    arguments.insert(arguments.end(), options_.begin(), options_.end());
    std::vector<std::string> environment{"HOME=" + home_.string()};
    environment.insert(environment.end(), environment_.begin(), environment_.end());
    service_ = std::make_unique<ChildProcess>(kService, arguments, environment);
    // Waits for the quote and newline that end the address line, so that the port is not read half
    // printed.
    ASSERT_TRUE(service_->waitForOutput("'\n", 30000)) << service_->out() << service_->err();
    std::smatch match;
    // A reference, not a temporary copy: match keeps iterators into this string and is read after
    // the search.
    const std::string& out = service_->out();
    ASSERT_TRUE(std::regex_search(
        out, match, std::regex(R"(HTTP Service started at 'http://127\.0\.0\.1:(\d+)'\n)")))
        << out;
    port_ = static_cast<std::uint16_t>(std::stoi(match[1].str()));
    // Not null only when the extension's own fleet is emulated without a project; the running
    // service then has to be told where its devices are.
    if (!settings.is_null()) {
        const auto written = put("/api/v1/components/vosk/settings", settings.dump());
        ASSERT_EQ(written.status, 200) << written.body;
    }
    std::vector<std::string> fleet;
    for (const auto& identifier : fleet_) fleet.push_back(deviceUuid(identifier));
    std::sort(fleet.begin(), fleet.end());
    // Both lists are sorted because the order of discovery does not matter. Equality also means
    // that an unexpected extra device keeps the wait going until it fails.
    ASSERT_TRUE(waitUntil(
        [this, &fleet] {
            auto found = deviceUuids();
            std::sort(found.begin(), found.end());
            return found == fleet;
        },
        30s))
        << "the fleet was not discovered";
}

// GoogleTest calls this even after a fatal failure in SetUp, so each member may still be unset and
// is checked before use.
void ServiceFixture::TearDown() {
    // A service that never printed its port cannot be asked to stop; it ends with service_.
    if (service_ && !stopped_ && port_ != 0) stopService();
    service_.reset();
    // The devices go after the service, which would otherwise see them leave.
    emulated_.reset();
    // Comes last because the service keeps its log, and an emulated run its project copy, under
    // this directory. The empty check covers a SetUp that failed before the directory existed.
    if (!home_.empty()) fs::remove_all(home_);
}

nlohmann::json ServiceFixture::emulateFleet() {
    using json = nlohmann::json;
    // The option's value is the element after "-x". A "-x" at the very end has no value and is
    // treated like no project at all.
    const auto project = std::find(options_.begin(), options_.end(), "-x");
    if (project == options_.end() || std::next(project) == options_.end()) {
        // The extension's own fleet, reached once the settings are written.
        emulated_ = std::make_unique<EmulatedFleet>(json::object());
        // From here on fleet_ holds the identifiers the service will report, no longer those of
        // the description.
        for (auto& identifier : fleet_) identifier = emulated_->identifierOf(identifier);
        return {{"network", "127.0.0.1"},
                {"simulation", {{"devices", json::array()}}},
                {"ocp1", emulated_->ocp1Settings()}};
    }
    std::ifstream in(*std::next(project));
    const std::string package((std::istreambuf_iterator<char>(in)), {});
    // With the devices already on the network, emulated_ stays null, so the fleet helpers below
    // work through the service's settings.
    json vosk = voskSettingsOf(package);
    // A project of devices on the network has its devices already.
    if (vosk.contains("ocp1")) return nullptr;
    json simulation = vosk.value("simulation", json::object());
    // The emulator gets the units first; the service's copy of the description is then emptied, so
    // that the same units are not simulated a second time inside the service.
    emulated_ = std::make_unique<EmulatedFleet>(simulation);
    simulation["devices"] = json::array();
    vosk["simulation"] = simulation;
    vosk["ocp1"] = emulated_->ocp1Settings();
    const fs::path copy = home_ / "emulated-devices-project.xml";
    // The temporary stream closes at the end of this statement, so the copy is fully written
    // before the service is launched with it.
    std::ofstream(copy) << withVoskSettings(package, vosk);
    *std::next(project) = copy.string();
    for (auto& identifier : fleet_) identifier = emulated_->identifierOf(identifier);
    return nullptr;
}

void ServiceFixture::stopService() {
    // Set before any check, so that a failing one does not make the teardown ask an ended service
    // to stop again.
    stopped_ = true;
    {
        // The client lives in its own block so that its connection stays open until the process
        // has exited. The answer is not read; the exit code is what counts.
        RawHttpClient client(port_);
        client.send("GET /stop HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(service_->wait(30000), 0) << service_->err();
    }
    EXPECT_EQ(service_->err(), "");

    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator(home_ / ".Brem" / "logs")) {
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        if (entry.path().filename().string().rfind("brem-", 0) == 0) logs.push_back(entry.path());
    }
    ASSERT_FALSE(logs.empty()) << "no log file";
    // The check uses the log whose name sorts last.
    std::sort(logs.begin(), logs.end());
    std::ifstream log(logs.back());
    const std::string content((std::istreambuf_iterator<char>(log)), {});
    const std::string marker = "\n--- Stop ---\n";
    // Fatal, because the subtraction below is unsigned and would wrap around for a log shorter
    // than the marker.
    ASSERT_GE(content.size(), marker.size());
    EXPECT_EQ(content.substr(content.size() - marker.size()), marker)
        << "the log ends with: "
        << content.substr(content.size() - std::min<std::size_t>(content.size(), 300));
}

// Throws instead of asserting, since the fatal GoogleTest macros work only in functions returning
// void. The exception also lets waitUntil retry.
nlohmann::json ServiceFixture::getJson(const std::string& path) {
    const auto response = get(path);
    if (response.status != 200) {
        throw std::runtime_error("GET " + path + " answered " + std::to_string(response.status));
    }
    return response.json();
}

std::uint32_t ServiceFixture::objectWithRole(const std::string& device, const std::string& role) {
    for (const auto& object : getJson("/api/v1/devices/" + device + "/objects")) {
        // An object without a "Role" reads as an empty role and is passed over; the first match in
        // the service's order wins.
        if (object.value("Role", "") == role) return object.at("ObjectNumber").get<std::uint32_t>();
    }
    throw std::runtime_error("device " + device + " has no object with role " + role);
}

std::vector<std::string> ServiceFixture::deviceUuids() {
    std::vector<std::string> uuids;
    for (const auto& device : getJson("/api/v1/devices")) {
        uuids.push_back(device.at("UUID").get<std::string>());
    }
    return uuids;
}

std::string ServiceFixture::identifierOf(const std::string& identifier) const {
    return emulated_ ? emulated_->identifierOf(identifier) : identifier;
}

std::vector<std::string> ServiceFixture::fleetUuids() const {
    std::vector<std::string> uuids;
    // No identifierOf here: SetUp has already translated the entries of fleet_ when the devices
    // are emulated.
    for (const auto& identifier : fleet_) uuids.push_back(deviceUuid(identifier));
    return uuids;
}

nlohmann::json ServiceFixture::describedFleet() {
    if (emulated_) return emulated_->described();
    return getJson("/api/v1/components/vosk/settings").at("simulation").at("devices");
}

// In simulated mode this reads the whole settings, changes one member and writes everything back,
// so the other units and settings keep their values. A failed ASSERT leaves only this function;
// the calling test continues.
void ServiceFixture::setOnline(const std::string& identifier, bool online) {
    if (emulated_) {
        ASSERT_TRUE(emulated_->setOnline(identifier, online)) << identifier;
        return;
    }
    auto settings = getJson("/api/v1/components/vosk/settings");
    for (auto& device : settings.at("simulation").at("devices")) {
        if (device.at("identifier") == identifier) device["online"] = online;
    }
    ASSERT_EQ(put("/api/v1/components/vosk/settings", settings.dump()).status, 200);
}

void ServiceFixture::changeUnit(const std::string& identifier, const nlohmann::json& members) {
    if (emulated_) {
        ASSERT_TRUE(emulated_->change(identifier, members)) << identifier << " " << members;
        return;
    }
    auto settings = getJson("/api/v1/components/vosk/settings");
    for (auto& device : settings.at("simulation").at("devices")) {
        if (device.at("identifier") != identifier) continue;
        // Only the named members are overwritten: with {"dsp_major": 2} the unit keeps its
        // identifier and everything else.
        for (const auto& [key, value] : members.items()) device[key] = value;
    }
    ASSERT_EQ(put("/api/v1/components/vosk/settings", settings.dump()).status, 200);
}

// fleet_ is not updated, so fleetUuids() still lists the units the test started with. For emulated
// devices only the identifiers of the descriptions are used.
void ServiceFixture::replaceFleet(const nlohmann::json& devices) {
    if (emulated_) {
        std::set<std::string> named;
        for (const auto& device : devices) named.insert(device.at("identifier").get<std::string>());
        emulated_->keepOnly(named);
        return;
    }
    const nlohmann::json settings = {{"network", "127.0.0.1"},
                                     {"simulation", {{"devices", devices}}}};
    ASSERT_EQ(put("/api/v1/components/vosk/settings", settings.dump()).status, 200);
}

// These are set in the constructor because SetUp reads them, and they replace the default fleet
// that the base class has put into fleet_ by then.
DefaultProjectServiceFixture::DefaultProjectServiceFixture() {
    options_ = {"-x", ZELTO_DEFAULT_PROJECT};
    environment_ = {std::string("USERNAME=") + kUserName};
    fleet_ = kDefaultProjectFleet;
}

}  // namespace e2e
