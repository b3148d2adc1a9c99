#pragma once

#include <cstdint>

namespace Common {

// Raises the process's soft limit of open file descriptors to its hard limit, so that many
// client connections do not run the service out of descriptors at the common default of 1024.
// Returns the soft limit in force afterwards (0 when it cannot be read).
std::uint64_t raiseDescriptorLimit();

}  // namespace Common
