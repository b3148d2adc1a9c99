#pragma once

#include <string>

#include "Emulator.hpp"

namespace AmpEmulator {

// Runs one line of the emulator's control input and returns its one-line answer, "ok" or
// "error: <why>". The lines:
//   away ID               the device leaves the network (its connections drop, nothing listens)
//   back ID               it returns
//   slow ID MS            every answer leaves MS milliseconds late (0: at once)
//   silent ID on|off      connections stay open but nothing is answered or sent
//   set ID ROLE JSON      a setting changed at the device, as on its front panel
//   garbage ID            every open connection receives bytes that are no PDU
std::string runCommand(Emulator& emulator, const std::string& line);

}  // namespace AmpEmulator
