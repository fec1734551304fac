#include "platform/memory.h"

namespace skimdex {

// Large pages on Windows need a privilege that ordinary users lack; the
// system's own zeroed-page handling is what we get.
void adviseHugePages(const void*, size_t) {}

// The process heap is one for all threads, not one per thread.
void boundAllocatorArenas() {}

}  // namespace skimdex
