#include "services/clover/print_capture_retention.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "core/log.h"
#include "core/time/clock.h"

namespace kds {

PrintCaptureRetention::PrintCaptureRetention(std::filesystem::path folder, const Clock& clock, Scheduler& scheduler)
    : _folder(std::move(folder)), _clock(clock), _scheduler(scheduler) {}

PrintCaptureRetention::~PrintCaptureRetention() = default;

void PrintCaptureRetention::start() {
    prune();
    _timer = _scheduler.every(interval, [this] { prune(); });
}

std::size_t PrintCaptureRetention::prune() {
    struct Capture {
        std::filesystem::path path;
        std::int64_t modifiedMs;
        std::uint64_t size;
    };
    std::vector<Capture> captures;
    std::error_code error;
    std::filesystem::directory_iterator entries(_folder, error);
    if (error) return 0; // no folder yet: nothing to keep small
    for (const auto& entry : entries) {
        if (entry.path().extension() != ".bin" || !entry.is_regular_file(error)) continue;
        const QFileInfo info(QString::fromStdString(entry.path().string()));
        captures.push_back({entry.path(), info.lastModified().toMSecsSinceEpoch(), static_cast<std::uint64_t>(info.size())});
    }
    std::sort(captures.begin(), captures.end(),
              [](const Capture& a, const Capture& b) { return a.modifiedMs < b.modifiedMs; });

    const std::int64_t oldestKept = _clock.now().millisSinceEpoch() -
                                    std::chrono::duration_cast<std::chrono::milliseconds>(maxAge).count();
    std::uint64_t total = 0;
    for (const auto& capture : captures) total += capture.size;
    std::size_t deleted = 0;
    for (const auto& capture : captures) {
        if (capture.modifiedMs >= oldestKept && total <= maxTotalBytes) break;
        if (!std::filesystem::remove(capture.path, error) && error) {
            logError("Clover printer: cannot delete old capture " + capture.path.string() + ": " + error.message());
            continue;
        }
        total -= capture.size;
        ++deleted;
    }
    if (deleted > 0) logLine("Clover printer: deleted " + std::to_string(deleted) + " old print captures");
    return deleted;
}

} // namespace kds
