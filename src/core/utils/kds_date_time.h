#pragma once
// An instant with microsecond resolution plus a zone kind (local or UTC).
//
// Two values are equal only when they denote the same instant AND have the
// same kind; isBefore/isAfter/compareInstant look at the instant alone.
//
// Text form written by toIsoString (the form of every stored and exchanged date):
//   2024-03-05T14:07:09.120        local time, no zone designator
//   2024-03-05T14:07:09.120450     the three extra digits only when micros % 1000 != 0
//   2024-03-05T12:07:09.000Z       UTC
// Local fields come from the process's time zone (localtime_r, TZ honoured).
// Years outside 0000-9999 (only reachable through extreme values) are written
// in the expanded form "+YYYYYY"/"-YYYYYY", which parse reads back.
//
// Grammar read by parse (a full match is required):
//   [+-]YYYY[YY] [-] MM [-] DD
//   [ ("T"|" ") hh [[":"] mm [[":"] ss [("."|",") fraction]]]
//     [ [" "] ("Z"|"z") | [" "] ("+"|"-") hh [[":"] mm] ] ]
// Missing parts are zero; of the fraction the first six digits count as
// microseconds, the rest is ignored. Ranges are checked: month 1-12, day valid
// for the month (proleptic Gregorian), hour 0-23 (24:00 is rejected), minute
// and second 0-59, zone offset hours 0-23 and minutes 0-59. A zone makes the
// value UTC (converted to that instant); no zone means local time in the
// process's zone. A local time that falls into a daylight-saving gap is read
// with the offset in force before the gap (02:30 on a spring-forward night
// reads as 03:30 summer time); an ambiguous local time of the autumn overlap
// reads as its earlier instant.
//
// Range: the instant is an int64 count of microseconds since 1970-01-01 UTC,
// i.e. about 292,000 years either side. parse returns none for dates beyond
// that; fromMillisSinceEpoch, addMicros/add and operator- saturate at the ends
// of the range instead of overflowing.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kds {

class KdsDateTime {
public:
    // The epoch, local kind. Exists so records can default-construct their fields.
    constexpr KdsDateTime() = default;

    static KdsDateTime fromMicrosSinceEpoch(std::int64_t us, bool isUtc = false);
    static KdsDateTime fromMillisSinceEpoch(std::int64_t ms, bool isUtc = false);
    // The system clock now, local kind. Production clocks use this; logic takes
    // the current time as an argument instead.
    static KdsDateTime now();

    std::int64_t microsSinceEpoch() const { return _micros; }
    // Floor division: -1 us is -1 ms.
    std::int64_t millisSinceEpoch() const;
    bool isUtc() const { return _isUtc; }

    KdsDateTime toUtc() const { return KdsDateTime(_micros, true); }
    KdsDateTime toLocal() const { return KdsDateTime(_micros, false); }

    KdsDateTime addMicros(std::int64_t us) const;
    KdsDateTime add(std::chrono::microseconds d) const { return addMicros(d.count()); }
    // Instant difference (this minus other), kinds ignored.
    std::chrono::microseconds operator-(const KdsDateTime& other) const;

    bool operator==(const KdsDateTime& other) const = default;
    bool isBefore(const KdsDateTime& other) const { return _micros < other._micros; }
    bool isAfter(const KdsDateTime& other) const { return _micros > other._micros; }
    // -1, 0 or 1 by instant alone.
    int compareInstant(const KdsDateTime& other) const {
        return _micros < other._micros ? -1 : (_micros > other._micros ? 1 : 0);
    }
    std::size_t hash() const;

    std::string toIsoString() const;
    static std::optional<KdsDateTime> parse(std::string_view text);

private:
    constexpr KdsDateTime(std::int64_t micros, bool isUtc) : _micros(micros), _isUtc(isUtc) {}

    std::int64_t _micros = 0;
    bool _isUtc = false;
};

} // namespace kds

template <>
struct std::hash<kds::KdsDateTime> {
    std::size_t operator()(const kds::KdsDateTime& value) const noexcept { return value.hash(); }
};
