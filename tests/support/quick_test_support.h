#pragma once
// Helpers of the tests that load the application's QML: views of a test's
// own clock and scheduler to register in the registry (which then owns the
// view, not the fixture's object), and a search of the item tree by
// objectName (loaders and repeaters parent their items visually only).
#include <QQuickItem>
#include <QString>

#include <functional>
#include <memory>

#include "core/time/clock.h"
#include "ui/quick_item_find.h"

namespace kds::test {

class ClockView final : public Clock {
public:
    explicit ClockView(const Clock& clock) : _clock(clock) {}
    KdsDateTime now() const override { return _clock.now(); }
    std::chrono::microseconds steadyNow() const override { return _clock.steadyNow(); }

private:
    const Clock& _clock;
};

class SchedulerView final : public Scheduler {
public:
    explicit SchedulerView(Scheduler& scheduler) : _scheduler(scheduler) {}
    std::unique_ptr<TimerHandle> every(std::chrono::milliseconds interval, std::function<void()> callback) override {
        return _scheduler.every(interval, std::move(callback));
    }
    std::unique_ptr<TimerHandle> after(std::chrono::milliseconds delay, std::function<void()> callback) override {
        return _scheduler.after(delay, std::move(callback));
    }

private:
    Scheduler& _scheduler;
};

inline QQuickItem* findItem(QQuickItem* root, const QString& name) { return findQuickItem(root, name); }

} // namespace kds::test
