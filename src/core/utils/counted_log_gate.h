#pragma once
// Lets the line about a repeated event through the first time and then at
// most once per interval, with how many events there were since the last line
// that went through, so a flood of them from outside cannot flood the log.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/log.h"

namespace kds {

class CountedLogGate {
public:
    explicit CountedLogGate(std::int64_t intervalMicros) : _intervalMicros(intervalMicros) {}

    // Counts one event at `nowMicros`. When its line is due: the events since
    // the last line (this one included), and the count starts again.
    std::optional<std::uint64_t> note(std::int64_t nowMicros) {
        ++_sinceLine;
        if (_lastLineAt && nowMicros - *_lastLineAt < _intervalMicros) return std::nullopt;
        const std::uint64_t count = _sinceLine;
        _sinceLine = 0;
        _lastLineAt = nowMicros;
        return count;
    }

    // Writes `line` to the error log when it is due, followed by
    // " (N <what> since the last such line)" when it stands for more than one.
    void logError(const std::string& line, std::int64_t nowMicros, std::string_view what) {
        const auto count = note(nowMicros);
        if (!count) return;
        if (*count == 1) {
            kds::logError(line);
            return;
        }
        kds::logError(line + " (" + std::to_string(*count) + " " + std::string(what) + " since the last such line)");
    }

private:
    std::int64_t _intervalMicros;
    std::uint64_t _sinceLine = 0;
    std::optional<std::int64_t> _lastLineAt;
};

} // namespace kds
