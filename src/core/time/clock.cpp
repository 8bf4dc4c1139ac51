#include "core/time/clock.h"

#include <QTimer>

namespace kds {

KdsDateTime SystemClock::now() const {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return KdsDateTime::fromMicrosSinceEpoch(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

std::chrono::microseconds SystemClock::steadyNow() const {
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

const Clock& processClock() {
    static const SystemClock clock;
    return clock;
}

Scheduler& processScheduler() {
    static QtScheduler scheduler;
    return scheduler;
}

} // namespace kds
