#include "platform/MemoryRelease.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Common {

void releaseFreedMemory() {
#if defined(__GLIBC__)
    // glibc keeps freed chunks in per-thread arenas and returns only the top of the main heap by
    // itself; trimming returns the free pages of every arena.
    malloc_trim(0);
#endif
}

}  // namespace Common
