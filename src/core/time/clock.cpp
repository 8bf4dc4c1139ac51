/*
 * Reads time from the system and runs callbacks on Qt timers. Each scheduler call wraps a running
 * QTimer in a handle that the caller owns, so dropping the returned pointer stops the timer at
 * once. Callbacks need a running Qt event loop in the thread that made the timer.
 */
#include "core/time/clock.h"

#include <QTimer>

#ifdef __linux__
#include <time.h>
#endif

namespace kds {

KdsDateTime SystemClock::now() const {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return KdsDateTime::fromMicrosSinceEpoch(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

std::chrono::microseconds SystemClock::steadyNow() const {
#ifdef __linux__
    // Counts a suspended machine's sleep too, as the time it is.
    timespec now{};
    // If this call fails, the reading below comes from a different clock with its own zero, so the
    // two kinds must not be subtracted from each other.
    if (clock_gettime(CLOCK_BOOTTIME, &now) == 0) {
        return std::chrono::seconds(now.tv_sec) + std::chrono::microseconds(now.tv_nsec / 1000);
    }
#endif
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

namespace {
class QtTimerHandle final : public TimerHandle {
public:
    QtTimerHandle(std::chrono::milliseconds interval, bool repeat, std::function<void()> callback) {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setSingleShot(!repeat);
        _timer.setInterval(interval);
        QObject::connect(&_timer, &QTimer::timeout, &_timer, std::move(callback));
        _timer.start();
    }
    void cancel() override { _timer.stop(); }

private:
    QTimer _timer;
};
} // namespace

std::unique_ptr<TimerHandle> QtScheduler::every(std::chrono::milliseconds interval, std::function<void()> callback) {
    return std::make_unique<QtTimerHandle>(interval, true, std::move(callback));
}

std::unique_ptr<TimerHandle> QtScheduler::after(std::chrono::milliseconds delay, std::function<void()> callback) {
    return std::make_unique<QtTimerHandle>(delay, false, std::move(callback));
}

// Built at the first call and shared by later ones; C++ makes that first construction happen once
// even when threads race for it.
const Clock& processClock() {
    static const SystemClock clock;
    return clock;
}

Scheduler& processScheduler() {
    static QtScheduler scheduler;
    return scheduler;
}

} // namespace kds
