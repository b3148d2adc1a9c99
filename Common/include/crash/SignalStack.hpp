#pragma once

namespace Common {

// Gives the calling thread an alternate stack for signal handlers, kept until the thread ends.
// A thread that overflows its stack has none left for the crash handler; with its own signal
// stack the handler still runs and the crash is reported. Call it first thing in every thread
// the service starts; calling it again on the same thread does nothing.
void installThreadSignalStack();

}  // namespace Common
