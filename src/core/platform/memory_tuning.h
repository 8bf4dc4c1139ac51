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

} // namespace kds
