#pragma once

#include <string>

namespace Common {

// The header of a stored project. The timestamp is kept as the text found in (or written to) the
// package, "%Y-%m-%dT%H:%M:%S%z"; converting it to and from seconds is the project manager's job.
struct ProjectHeader {
    std::string name;
    std::string description;
    std::string owner;
    std::string timestamp;
    std::string version;

    bool operator==(const ProjectHeader&) const = default;
};

}  // namespace Common
