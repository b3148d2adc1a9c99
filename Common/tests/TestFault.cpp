/*
 * Fills a fault record from live state: backtrace stores at most kMaxFrames return addresses, and
 * snprintf cuts an overlong description.
 */
#include "TestFault.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <cstdio>

Common::FaultRecord recordTestFault(const char* description) {
    Common::FaultRecord fault;
    fault.frameCount = ::backtrace(fault.frames, Common::FaultRecord::kMaxFrames);
    fault.threadId = ::gettid();
    std::snprintf(fault.description, sizeof fault.description, "%s", description);
    return fault;
}
