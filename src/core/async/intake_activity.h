#pragma once
// When the station last took in outside work that someone waits on (a printed
// ticket's bytes arriving, its job being handled). Work that can wait holds
// back while it is recent, so a ticket's acknowledgement never waits behind
// it: board updates (OrdersProvider::setIntakeActivity) and the compactions a
// store write would start (HiveDatabase::setCompactionGate).
#include <chrono>
#include <optional>

#include "core/time/clock.h"

namespace kds {

// How long after the last mark intake counts as going on.
inline constexpr std::chrono::milliseconds kIntakeQuietTime{15};

class IntakeActivity {
public:
    explicit IntakeActivity(const Clock& clock) : _clock(clock) {}

    void note() { _last = _clock.now(); }
    // True when note() was called less than `within` ago.
    bool activeWithin(std::chrono::milliseconds within) const {
        if (!_last) return false;
        const auto since = _clock.now() - *_last;
        return since < within;
    }
    // The moment intake will have been quiet for `within` unless note() comes
    // again; empty when it never was noted.
    std::optional<KdsDateTime> quietFrom(std::chrono::milliseconds within) const {
        if (!_last) return std::nullopt;
        return _last->add(within);
    }

private:
    const Clock& _clock;
    std::optional<KdsDateTime> _last;
};

} // namespace kds
