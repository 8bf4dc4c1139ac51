#pragma once
// Counted log lines per peer and kind: the first few lines of one kind from
// one peer go through, then at most one a minute, with how many there were
// since the last line that went through. The count is kept across reads and
// connections (a peer is named by its address, not its port), so a peer that
// sends one bad line per read, or reconnects for each, cannot fill the log.
//
// At most `maxKeys` peer and kind pairs are remembered; a pair quiet for a
// whole interval is forgotten first, and when all are busy every new pair
// shares one count, so a crowd of peers is bounded too.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/log.h"
#include "core/time/clock.h"

namespace kds {

class PeerLogGate {
public:
    static constexpr std::size_t defaultFirstLines = 5;
    static constexpr std::int64_t defaultIntervalMicros = 60'000'000;
    static constexpr std::size_t defaultMaxKeys = 256;

    explicit PeerLogGate(std::size_t firstLines = defaultFirstLines,
                         std::int64_t intervalMicros = defaultIntervalMicros, std::size_t maxKeys = defaultMaxKeys)
        : _firstLines(firstLines), _intervalMicros(intervalMicros), _maxKeys(maxKeys) {}

    // The time of the gate; the process clock when null. Must outlive the gate.
    void setClock(const Clock* clock) { _clock = clock; }

    // Counts one event. When its line is due: the events since the last line
    // that went through (this one included).
    std::optional<std::uint64_t> note(std::string_view peer, std::string_view kind) {
        const auto now = (_clock ? *_clock : processClock()).now().microsSinceEpoch();
        Entry& entry = _entryFor(peer, kind, now);
        entry.lastEventAt = now;
        ++entry.sinceLine;
        if (entry.linesWritten >= _firstLines && now - entry.lastLineAt < _intervalMicros) return std::nullopt;
        ++entry.linesWritten;
        entry.lastLineAt = now;
        const auto count = entry.sinceLine;
        entry.sinceLine = 0;
        return count;
    }

    void logError(std::string_view peer, std::string_view kind, const std::string& line) {
        if (const auto count = note(peer, kind)) kds::logError(withCount(line, *count));
    }
    void logLine(std::string_view peer, std::string_view kind, const std::string& line) {
        if (const auto count = note(peer, kind)) kds::logLine(withCount(line, *count));
    }

    static std::string withCount(const std::string& line, std::uint64_t count) {
        if (count <= 1) return line;
        return line + " (" + std::to_string(count - 1) + " more like it since the last such line)";
    }

private:
    struct Entry {
        std::size_t linesWritten = 0;
        std::uint64_t sinceLine = 0;
        std::int64_t lastLineAt = 0;
        std::int64_t lastEventAt = 0;
    };

    Entry& _entryFor(std::string_view peer, std::string_view kind, std::int64_t now) {
        std::string key;
        key.reserve(peer.size() + kind.size() + 1);
        key.append(peer).push_back('\n');
        key.append(kind);
        auto found = _entries.find(key);
        if (found != _entries.end()) {
            // Quiet for a whole interval: its first few lines are due again
            // (the first of them still counts the ones left out before).
            if (now - found->second.lastEventAt >= _intervalMicros) found->second.linesWritten = 0;
            return found->second;
        }
        if (_entries.size() >= _maxKeys) {
            std::erase_if(_entries, [&](const auto& item) { return now - item.second.lastEventAt >= _intervalMicros; });
        }
        if (_entries.size() >= _maxKeys) return _overflow;
        return _entries.emplace(std::move(key), Entry{}).first->second;
    }

    std::size_t _firstLines;
    std::int64_t _intervalMicros;
    std::size_t _maxKeys;
    const Clock* _clock = nullptr;
    std::unordered_map<std::string, Entry> _entries;
    Entry _overflow;
};

} // namespace kds
