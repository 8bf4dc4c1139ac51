#include "data/datasources/local/sync_off_loop.h"

#include <system_error>

#include "core/async/off_loop.h"

namespace kds {

void syncStagesNow(SyncStages& stages) {
    for (auto& stage : stages) {
        if (stage.size() > 1)
            for (auto& target : stage) target.startWriteback();
        for (auto& target : stage) {
            if (const int error = target.sync()) box::throwIoError(error, "Could not sync", target.path());
        }
    }
}

Task<> syncOffLoop(SyncStages& stages) {
    // The stages stay the caller's and outlive this wait. Named, not a
    // temporary of the co_await expression: g++ 12 destroys such temporaries twice.
    auto running = runOffLoop([&stages] { syncStagesNow(stages); });
    co_await std::move(running);
}

} // namespace kds
