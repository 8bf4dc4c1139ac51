#include "app/process_start.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#if defined(__linux__)
#include <time.h>
#include <unistd.h>
#endif

namespace kds {

namespace {
// Set while the library's statics are initialised, before main() runs.
const auto kLibraryLoaded = std::chrono::steady_clock::now();

#if defined(__linux__)
std::optional<std::int64_t> fromProcStat() {
    std::ifstream file("/proc/self/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name may hold blanks and parentheses: fields count from the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // Field 3 (state) comes first; the start time is field 22.
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field)) return std::nullopt;
    }
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    timespec now{};
    // The start time counts from boot, suspend included.
    if (ticksPerSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
    const std::int64_t startMs = std::stoll(field) * 1000 / ticksPerSecond;
    const std::int64_t nowMs = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
    return nowMs - startMs;
}
#endif
} // namespace

std::int64_t millisecondsSinceProcessStart() {
#if defined(__linux__)
    try {
        if (auto ms = fromProcStat()) return *ms;
    } catch (const std::exception&) {
        // An unreadable start time falls back to the library's load time.
    }
#endif
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kLibraryLoaded)
        .count();
}

} // namespace kds
