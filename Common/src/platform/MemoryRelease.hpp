#pragma once

namespace Common {

// Hands memory that the allocator keeps after large frees (a project recall drops every device
// and builds them anew, on several threads) back to the system. Costs a walk over the heap, so
// it is for the end of such operations, not for request paths.
void releaseFreedMemory();

}  // namespace Common
