#include <cstdlib>
#include <string>

#include "Logger.hpp"

namespace Logger {

namespace {

// The user's home directory as the first of HOME, USERPROFILE and HOMEDRIVE+HOMEPATH that is
// set, or the working directory when none is.
std::filesystem::path homeDirectory() {
    if (const char* home = std::getenv("HOME")) return home;
    if (const char* profile = std::getenv("USERPROFILE")) return profile;
    const char* drive = std::getenv("HOMEDRIVE");
    const char* path = std::getenv("HOMEPATH");
    if (drive != nullptr && path != nullptr) return std::string(drive) + path;
    return ".";
}

}  // namespace

std::filesystem::path logDirectory() {
    return homeDirectory() / ".Brem" / "logs";
}

std::filesystem::path logFilePath(const std::string& name) {
    return logDirectory() / name;
}

}  // namespace Logger
