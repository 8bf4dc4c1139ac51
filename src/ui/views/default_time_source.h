#pragma once
// The time source of objects that QML creates and so cannot be handed one:
// the registry's Clock and Scheduler when they are registered (the program,
// the snapshot tool and tests register them), else the system clock and Qt
// timers.
#include "core/time/clock.h"

namespace kds {

const Clock& defaultClock();
Scheduler& defaultScheduler();

} // namespace kds
