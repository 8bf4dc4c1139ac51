#pragma once
// Allocator settings for a process that rewrites records of a few megabytes
// (the station outbox, its journal and frames) on every change. Header only:
// the runner, which does not link the application library, sets them before
// it loads anything.

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kds {

// With glibc, buffers of up to 32 MiB come from the heap and up to 64 MiB of
// freed heap is kept: by default each such buffer ends up a fresh mapping (or
// trimmed heap) whose pages fault in again on every write, which costs more
// than the writing. Does nothing elsewhere. Call once, early.
inline void keepLargeBuffersInHeap() {
#if defined(__GLIBC__)
    // Setting these fixes them: glibc's own threshold follows the largest
    // freed buffer but trims the heap top back after each one.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

// Hands the free pages of every heap arena back to the system. With the
// trim threshold above, glibc returns nothing by itself until 64 MiB at the
// top of the heap are free, and never a free page below a live block: after
// a cleanup that freed many small records the memory stays resident. Takes
// each arena's lock in turn, a few milliseconds for a heap of a hundred
// megabytes: call it off the event loop, rarely.
inline void returnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace kds
