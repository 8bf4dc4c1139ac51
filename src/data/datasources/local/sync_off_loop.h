#pragma once
// The file syncs of one store sync round, run off the event loop: the loop
// keeps serving (and the store keeps applying writes) while the disk works.
#include <functional>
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

// The program's runner: syncStagesNow on a thread of the application's
// thread pool, handed back to the loop. Without an application object it
// syncs in place.
Task<> syncOffLoop(SyncStages& stages);

} // namespace kds
