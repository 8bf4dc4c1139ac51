#pragma once
// Keeps the raw print captures ("print-captures/<uuid>.bin") from filling the
// disk: any sender can open the print port and stream jobs of up to 16 MiB,
// and a full disk fails every store write. Captures older than 7 days (by
// their last write) are deleted, then the oldest until all of them together
// take at most 512 MiB. Runs at start and every hour.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace kds {

class Clock;
class Scheduler;
class TimerHandle;

class PrintCaptureRetention {
public:
    static constexpr std::chrono::hours maxAge{24 * 7};
    static constexpr std::uint64_t maxTotalBytes = 512ull * 1024 * 1024;
    static constexpr std::chrono::hours interval{1};

    PrintCaptureRetention(std::filesystem::path folder, const Clock& clock, Scheduler& scheduler);
    ~PrintCaptureRetention();

    // One pass; returns how many captures were deleted. Never throws: a
    // capture that cannot be read or deleted is skipped and logged.
    std::size_t prune();
    // Prunes now and then every hour until this object ends.
    void start();

private:
    std::filesystem::path _folder;
    const Clock& _clock;
    Scheduler& _scheduler;
    std::unique_ptr<TimerHandle> _timer;
};

} // namespace kds
