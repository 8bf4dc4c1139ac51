#pragma once
// Pure, separable work spread over the machine's cores, for the few reads
// that parse megabytes at once (the stored orders read at start-up, hundreds
// of megabytes for a store at its limits). The caller's thread takes part and
// the call returns only once every item is done, so the event loop sees one
// ordinary blocking call: no state is shared but the counter that hands out
// the items, and each item writes only its own result slot.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifdef __linux__
#include <sched.h>
#endif

namespace kds {

// Below this much work a thread costs more than it saves: a thread starts in
// tens of microseconds, and half a megabyte of stored orders takes about
// 25 ms to decode (the board's 250 orders at start-up are about 3 MB).
inline constexpr std::size_t kParallelMinBytes = 512 * 1024;
inline constexpr unsigned kParallelMaxThreads = 8;

// Runs `work(i)` for every i in [0, count), on up to `threads` threads in all
// (the calling one included). `work` must not throw. When a thread cannot be
// made, the ones there are (at least the caller's) do the rest.
template <class Work>
void parallelFor(std::size_t count, unsigned threads, Work&& work) {
    std::atomic<std::size_t> next{0};
    auto drain = [&] {
        for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
             i = next.fetch_add(1, std::memory_order_relaxed)) {
            work(i);
        }
    };
    const auto wanted = static_cast<std::size_t>(std::max(1u, threads));
    std::vector<std::jthread> helpers;
    for (std::size_t k = 1; k < std::min(wanted, count); ++k) {
        try {
            helpers.emplace_back(drain);
        } catch (const std::system_error&) {
            break;
        }
    }
    drain();
    for (auto& helper : helpers) helper.join();
#ifdef __GLIBC__
    // Each helper thread leaves its own malloc arena holding the memory its
    // parsing freed; hand it back instead of keeping it for good.
    if (!helpers.empty()) malloc_trim(0);
#endif
}

// The threads worth using for `bytes` of work: one below the bound, else
// the cores this process may run on, up to the cap.
inline unsigned parallelThreadsFor(std::size_t bytes) {
    if (bytes < kParallelMinBytes) return 1;
    unsigned cores = std::thread::hardware_concurrency();
#ifdef __linux__
    // A process pinned to fewer cores than the machine has gains nothing
    // from more threads than it may use.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = static_cast<unsigned>(CPU_COUNT(&allowed));
#endif
    return std::clamp(cores, 1u, kParallelMaxThreads);
}

} // namespace kds
