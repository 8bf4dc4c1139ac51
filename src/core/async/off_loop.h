#pragma once
// Blocking work run off the event loop, resumed on it: the loop keeps
// serving while a thread does the work.
#include <functional>
#include <thread>

#include "core/async/task.h"

namespace kds {

// Runs `work` on a thread of the application's thread pool and completes on
// the event loop, with what `work` threw. Without an application object it
// runs in place.
Task<> runOffLoop(std::function<void()> work);

// Runs `work` on a thread of the application's thread pool for nobody to
// wait on: no chain is left waiting at exit for an outcome the loop never
// takes. What `work` throws is logged under `label`. Without an application
// object it runs in place.
void runOffLoopDetached(std::function<void()> work, const char* label);

// Runs `work` on a new thread, kept in `thread` (an earlier one there is
// joined first), and completes on the event loop with what `work` threw.
// The owner ends `thread` with joinOffLoopThread before it goes. For work a
// process forked after using the pool must still be able to run, where a
// thread start is cheap beside the work. Without an application object it
// runs in place.
Task<> runOnThread(std::thread& thread, std::function<void()> work);

// Joins `thread` and, on the event loop's thread, hands the outcome of the
// work runOnThread ran there to its waiter now if it has not reached the
// loop yet: the waiting chain resumes inside this call, while its owner is
// still there to see that it is closing. Without it, an outcome still queued
// when the loop stops (at exit) is never delivered and its chain waits for
// ever, holding whatever its frames hold.
void joinOffLoopThread(std::thread& thread);

} // namespace kds
