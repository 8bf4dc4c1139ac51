#pragma once
// The time source of objects that QML creates and so cannot be handed one:
// what the installed lookups return (the start-up wiring installs lookups
// into the service registry; the snapshot tools and tests do the same), else
// the system clock and Qt timers. The lookups are asked at each creation.
#include <functional>

#include "core/time/clock.h"

namespace kds {

struct TimeSourceLookup {
    // Each may be empty or return null: then the system clock or Qt timers.
    std::function<const Clock*()> clock;
    std::function<Scheduler*()> scheduler;
};

void setDefaultTimeSource(TimeSourceLookup lookup);

const Clock& defaultClock();
Scheduler& defaultScheduler();

} // namespace kds
