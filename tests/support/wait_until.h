#pragma once
// Waits for work that ends on another thread, such as a real sync, which may
// take seconds on a busy disk. A bounded count of event-loop turns is no such
// wait: a turn with nothing to deliver returns at once.
#include <QTest>

#include <chrono>

namespace kds::test {

// Runs the event loop, sleeping between turns, until `done` holds or the
// watchdog ends; says whether `done` holds.
template <typename Done>
bool waitUntil(Done done, std::chrono::milliseconds watchdog = std::chrono::seconds(60)) {
    return QTest::qWaitFor(done, static_cast<int>(watchdog.count()));
}

} // namespace kds::test
