#pragma once
// Waits for what ends outside the test's own steps: a peer's bytes, work on
// another thread such as a real sync (which may take seconds on a busy disk).
// Each check comes after a short timer, so the loop delivers events between
// them; a bounded count of event-loop turns is no such wait, since a turn
// with nothing to deliver returns at once.
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <functional>

#include "core/async/task.h"

namespace kds::test {

// Lets the event loop run until the condition holds or the timeout passed.
inline Task<bool> waitUntil(std::function<bool()> condition,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (std::chrono::milliseconds(clock.elapsed()) >= timeout) co_return false;
        QTimer tick;
        tick.setSingleShot(true);
        tick.start(std::chrono::milliseconds(2));
        co_await tick;
    }
    co_return true;
}

} // namespace kds::test
