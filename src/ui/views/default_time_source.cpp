/*
 * Holds one process-wide pair of lookups in a function-local static, asks them at every call, and
 * falls back separately for the clock and the scheduler.
 */
#include "ui/views/default_time_source.h"

#include <utility>

namespace kds {

namespace {
TimeSourceLookup& installed() {
    static TimeSourceLookup lookup;
    return lookup;
}
} // namespace

void setDefaultTimeSource(TimeSourceLookup lookup) { installed() = std::move(lookup); }

const Clock& defaultClock() {
    if (installed().clock) {
        if (const Clock* clock = installed().clock()) return *clock;
    }
    // Created at the first fallback and shared by all later ones.
    static const SystemClock clock;
    return clock;
}

Scheduler& defaultScheduler() {
    if (installed().scheduler) {
        if (Scheduler* scheduler = installed().scheduler()) return *scheduler;
    }
    static QtScheduler scheduler;
    return scheduler;
}

} // namespace kds
