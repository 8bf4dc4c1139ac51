#include "ui/views/default_time_source.h"

#include "di/service_locator.h"

namespace kds {

const Clock& defaultClock() {
    if (sl().isRegistered<Clock>()) return sl().get<Clock>();
    static const SystemClock clock;
    return clock;
}

Scheduler& defaultScheduler() {
    if (sl().isRegistered<Scheduler>()) return sl().get<Scheduler>();
    static QtScheduler scheduler;
    return scheduler;
}

} // namespace kds
