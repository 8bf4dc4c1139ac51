#pragma once
// A store sync runner for tests: every sync round waits until the test lets
// it go, then syncs for real (so the sync observer sees it) or fails as a
// disk would. Install with `db.setSyncRunner(held.runner())`; the runner
// must outlive the store's rounds.
#include <cerrno>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "core/async/completion.h"
#include "core/async/task.h"
#include "data/datasources/local/sync_off_loop.h"

namespace kds::test {

// A durable write's outcome as the tests watch it: 0 while running, 1 once
// done, -1 once failed (with the error's text kept).
inline Task<> track(Task<> task, int& state, std::string& error) {
    try {
        co_await std::move(task);
        state = 1;
    } catch (const std::exception& e) {
        error = e.what();
        state = -1;
    }
}

class HeldSyncRunner {
public:
    struct Round {
        // The file names of each stage, e.g. {{"orders.hive"}, {"settings.hive"}}.
        std::vector<std::vector<std::string>> stages;
        Completion<bool> gate; // true: sync; false: fail with EIO
    };

    SyncRunner runner() {
        return [this](SyncStages& stages) { return _held(this, stages); };
    }

    std::size_t started() const { return _rounds.size(); }
    const Round& round(std::size_t index) const { return _rounds.at(index); }
    // Lets round `index` go on: it syncs, or fails. Whatever it resumes runs
    // before this returns (the next round's start included).
    void release(std::size_t index, bool succeed = true) { _rounds.at(index).gate.complete(succeed); }

private:
    // A free coroutine, so its frame never reads the lambda that made it.
    static Task<> _held(HeldSyncRunner* self, SyncStages& stages) {
        Round round;
        for (const auto& stage : stages) {
            std::vector<std::string> names;
            for (const auto& target : stage) names.push_back(target.path().filename().string());
            round.stages.push_back(std::move(names));
        }
        const Completion<bool> gate = round.gate;
        self->_rounds.push_back(std::move(round));
        const bool succeed = co_await gate.result();
        if (!succeed) throw std::system_error(EIO, std::generic_category(), "Could not sync (held runner)");
        syncStagesNow(stages);
    }

    std::vector<Round> _rounds;
};

} // namespace kds::test
