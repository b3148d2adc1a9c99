/*
 * Turns one line of text into one call on the Emulator and its outcome into a one-line answer. The
 * first two words are the command and the identifier; the branches that need more read on from the
 * same stream. Arguments are checked before the device is looked up, so "slow nobody -1" reports
 * the milliseconds, not the unknown device.
 */
#include "ControlCommands.hpp"

#include <sstream>

namespace AmpEmulator {

namespace {

std::string result(bool known, const std::string& identifier) {
    return known ? "ok" : "error: no device \"" + identifier + "\"";
}

}  // namespace

std::string runCommand(Emulator& emulator, const std::string& line) {
    std::istringstream in(line);
    std::string command, identifier;
    in >> command >> identifier;
    if (command.empty()) return "error: empty command";
    if (identifier.empty()) return "error: \"" + command + "\" needs a device identifier";
    if (command == "away" || command == "back") {
        try {
            // "back" reopens the listener, which throws when the endpoint has been taken
            // meanwhile.
            return result(emulator.setPresent(identifier, command == "back"), identifier);
        } catch (const std::exception& e) {
            return std::string("error: ") + e.what();
        }
    }
    if (command == "slow") {
        long long ms = -1;
        if (!(in >> ms) || ms < 0 || ms > 600000) return "error: slow needs milliseconds 0..600000";
        return result(emulator.setResponseDelay(identifier, std::chrono::milliseconds(ms)),
                      identifier);
    }
    if (command == "silent") {
        std::string mode;
        in >> mode;
        if (mode != "on" && mode != "off") return "error: silent needs on or off";
        return result(emulator.setSilent(identifier, mode == "on"), identifier);
    }
    if (command == "garbage") {
        return result(emulator.sendGarbage(identifier), identifier);
    }
    if (command == "set") {
        std::string role;
        in >> role;
        std::string json;
        // The rest of the line, so the JSON may contain spaces; a missing value leaves nothing to
        // parse and is refused.
        std::getline(in, json);
        nlohmann::json value;
        try {
            value = nlohmann::json::parse(json);
        } catch (const nlohmann::json::exception&) {
            return "error: set needs ROLE and a JSON value";
        }
        if (emulator.changeSetting(identifier, role, value)) return "ok";
        // changeSetting returns false for an unknown device too, so this answer covers both cases.
        return "error: device \"" + identifier + "\" has no setting \"" + role + "\" that takes " +
               value.dump();
    }
    return "error: unknown command \"" + command + "\"";
}

}  // namespace AmpEmulator
