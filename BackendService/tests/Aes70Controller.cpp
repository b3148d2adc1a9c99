/*
 * Drives an AES70 controller that runs as a Node child process, so that tests can reach an
 * endpoint through it. Commands go to its input as single lines, and answers are read from its
 * collected output. All reading passes through nextLine, which also records reported changes;
 * command skips those lines while looking for its answer, and waitForChange uses the records
 * later. Call ready first, because command would otherwise take the ready line for its answer.
 */
#include "Aes70Controller.hpp"

#include <chrono>
#include <filesystem>

#include "ServiceFixture.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kCheckDir = ZELTO_AES70_CHECK_DIR;
constexpr int kReadyTimeoutMs = 20000;
constexpr int kAnswerTimeoutMs = 10000;
constexpr auto kChangeDeadline = std::chrono::seconds(10);
const std::string kChanged = "changed ";

}  // namespace

// Returns what is missing and how to install it, or an empty string when both node and the package
// are found.
std::string Aes70Controller::unavailable() {
    if (onPath("node").empty()) {
        return "node is not installed; it runs the independent AES70 controller "
               "(apt-get install nodejs npm)";
    }
    if (!fs::exists(kCheckDir / "node_modules" / "aes70" / "package.json")) {
        return "the aes70 package is not installed; run: npm ci --prefix " + kCheckDir.string();
    }
    return {};
}

Aes70Controller::Aes70Controller(const std::string& endpoint)
    : process_(std::make_unique<ChildProcess>(
          onPath("node"),
          std::vector<std::string>{(kCheckDir / "controller.mjs").string(), endpoint},
          std::vector<std::string>{}, ChildProcess::Input::Pipe)) {}

Aes70Controller::~Aes70Controller() {
    // The input is closed before the wait, so that a child reading until end of input can finish.
    process_->closeInput();
    process_->wait();
}

bool Aes70Controller::ready() {
    const auto line = nextLine(kReadyTimeoutMs);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    return line && line->rfind("ready ", 0) == 0;
}

std::optional<nlohmann::json> Aes70Controller::get(const std::string& role) {
    const auto answer = command("get " + role);
    const std::string prefix = "value ";
    if (!answer || answer->rfind(prefix, 0) != 0) return std::nullopt;
    // Parsing without exceptions turns bad JSON into a discarded value, reported below as no
    // value.
    auto value = nlohmann::json::parse(answer->substr(prefix.size()), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

bool Aes70Controller::set(const std::string& role, const nlohmann::json& value) {
    // A missing answer never equals "ok", so a failed write or a timeout gives false.
    return command("set " + role + " " + value.dump()) == "ok";
}

bool Aes70Controller::watch(const std::string& role) {
    return command("watch " + role) == "ok";
}

bool Aes70Controller::waitForChange(const std::string& role, const nlohmann::json& value) {
    const auto deadline = std::chrono::steady_clock::now() + kChangeDeadline;
    // Recorded changes are checked before reading, so one that arrived during an earlier command
    // counts too.
    while (!take(role, value)) {
        // The time left is worked out anew on each pass, so unrelated lines do not extend the 10
        // seconds.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Nothing but changes comes between commands: any other line is only kept in the
        // transcript.
        if (!nextLine(static_cast<int>(left.count()))) return take(role, value);
    }
    return true;
}

std::string Aes70Controller::transcript() const {
    return "controller output:\n" + process_->out() + "controller errors:\n" + process_->err();
}

std::optional<std::string> Aes70Controller::command(const std::string& line) {
    if (!process_->write(line + "\n")) return std::nullopt;
    // One deadline covers all lines read here, so frequent change reports cannot prolong the wait
    // for the answer.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto answer = nextLine(static_cast<int>(left.count()));
        if (!answer) return std::nullopt;
        // Nothing is lost by skipping a change, as nextLine has already recorded it.
        if (answer->rfind(kChanged, 0) != 0) return answer;
    }
}

std::optional<std::string> Aes70Controller::nextLine(int timeoutMs) {
    // On a timeout read_ stays where it is, so a line that has only partly arrived is read whole
    // later.
    if (!process_->waitForOutputFrom(read_, "\n", timeoutMs)) return std::nullopt;
    const auto& out = process_->out();
    const auto end = out.find('\n', read_);
    std::string line = out.substr(read_, end - read_);
    read_ = end + 1;
    if (line.rfind(kChanged, 0) == 0) {
        // "changed ROLE JSON": roles hold no spaces; a change type after the value (not a
        // change of the current value) is no value change.
        const auto roleEnd = line.find(' ', kChanged.size());
        if (roleEnd != std::string::npos) {
            const auto value = nlohmann::json::parse(line.substr(roleEnd + 1), nullptr, false);
            if (!value.is_discarded()) {
                // For "changed Gain 0.5" the prefix is 8 long and roleEnd is 12, so the role is
                // the 4 characters from 8, "Gain", and the value is parsed from 13 on.
                changes_.push_back(
                    {line.substr(kChanged.size(), roleEnd - kChanged.size()), value, false});
            }
        }
    }
    return line;
}

bool Aes70Controller::take(const std::string& role, const nlohmann::json& value) {
    for (auto& change : changes_) {
        // JSON numbers compare by value, so 1 matches 1.0.
        if (!change.taken && change.role == role && change.value == value) {
            // Only the first match is marked, so one report satisfies one wait, and the same
            // change reported twice can satisfy two.
            change.taken = true;
            return true;
        }
    }
    return false;
}

}  // namespace e2e
