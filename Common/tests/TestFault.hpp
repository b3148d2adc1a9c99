#pragma once

#include "crash/CrashReport.hpp"

// A fault record as a handler would fill it: this function's stack trace and the calling thread.
// Exported and not inlined, so that a crash report can name it.
[[gnu::noinline]] Common::FaultRecord recordTestFault(const char* description);
