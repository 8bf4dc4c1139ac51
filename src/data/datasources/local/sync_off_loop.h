#pragma once
// The file syncs of one store sync round, run off the event loop: the loop
// keeps serving (and the store keeps applying writes) while the disk works.
#include <functional>
#include <thread>
#include <vector>

#include "core/async/task.h"
#include "data/datasources/local/box/box_file.h"

namespace kds {

// Stage after stage: the files of one stage have their writes started
// together and are then synced in turn; a stage starts only once the one
// before it is on the disk.
using SyncStages = std::vector<std::vector<box::SyncTarget>>;

// Runs the stages and completes on the event loop; the first failure is
// thrown (std::system_error "Could not sync <path>: ..."). The stages stay
// the caller's and live until it resumes.
using SyncRunner = std::function<Task<>(SyncStages& stages)>;

// Blocks until every stage is on the disk, in order.
void syncStagesNow(SyncStages& stages);

// Runs `work` on a thread of the application's thread pool and completes on
// the event loop, with what `work` threw. Without an application object it
// runs in place.
Task<> runOffLoop(std::function<void()> work);

// Runs `work` on a new thread, kept in `thread` (an earlier one there is
// joined first), and completes on the event loop with what `work` threw.
// The owner joins `thread` before it goes. For work a process forked after
// using the pool must still be able to run, where a thread start is cheap
// beside the work. Without an application object it runs in place.
Task<> runOnThread(std::thread& thread, std::function<void()> work);

// The program's runner: syncStagesNow on a thread of the application's
// thread pool, handed back to the loop. Without an application object it
// syncs in place.
Task<> syncOffLoop(SyncStages& stages);

} // namespace kds
