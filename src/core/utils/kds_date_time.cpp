/*
 * Converts between microseconds since 1970 and ISO-style text, and does the overflow-aware
 * arithmetic on those counts. Parsing goes from text to fields, checks their ranges, turns the
 * date into a day count and then into an instant, using the given offset or the process's zone.
 * Printing takes the same path backwards. A value is one count plus a UTC flag; the flag selects
 * how it is printed, not which instant it is. Arithmetic that leaves the int64 range sticks at its
 * end, while parsing returns nothing.
 */
#include "core/utils/kds_date_time.h"

#include <array>
#include <ctime>
#include <limits>

namespace kds {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Rounds towards minus infinity, where C++ division rounds towards zero, so moments before 1970
// fall in the right unit: -1 / 1000 gives -1, not 0. b must not be zero.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    // A sum can overflow only when both operands have the same sign, so the sign of b tells which
    // end was passed.
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kMin;
    return r;
}

// Proleptic Gregorian calendar <-> days since 1970-01-01 (H. Hinnant's
// algorithms; exact for every year an int64 count of micros can reach).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last, where it shifts no other month.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years, 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01.
    // For 1970-01-01 the year becomes 1969: era 4, yoe 369, doy 306, doe 135080, and 584388 +
    // 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

Civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters on the final day of an
    // era: doe 146096 gives 145999 / 365 = 399, where without it the result would be 400, a year
    // outside the era.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2 ? 1 : 0), m, d};
}

// Non-negative value in decimal, zero-padded on the left to width digits.
void appendPadded(std::string& out, std::int64_t value, std::size_t width) {
    std::string digits = std::to_string(value);
    if (digits.size() < width) out.append(width - digits.size(), '0');
    out += digits;
}

bool isLeapYear(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// m must be 1 to 12, since it indexes the table; parse checks the month first for that reason.
unsigned daysInMonth(std::int64_t y, unsigned m) {
    static constexpr std::array<unsigned, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// Seconds east of UTC of the process's zone at an instant; 0 when the platform
// cannot convert the instant.
std::int64_t localOffsetAt(std::int64_t secs) {
    const auto t = static_cast<std::time_t>(secs);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return 0;
    return static_cast<std::int64_t>(tm.tm_gmtoff);
}

// Wall-clock seconds (the local fields counted as if they were UTC) to the
// instant they denote in the local zone. Overlap: the earlier instant; gap:
// read with the offset in force before the gap.
std::int64_t localWallToInstant(std::int64_t wall) {
    constexpr std::int64_t kProbe = 90'000; // wider than any zone offset
    // The wall time is not yet an instant, so the offset is looked up there and 25 hours to either
    // side, to catch the values before and after a nearby zone change.
    const std::array<std::int64_t, 3> offsets{
        localOffsetAt(wall - kProbe), localOffsetAt(wall), localOffsetAt(wall + kProbe)};
    bool found = false;
    std::int64_t best = 0;
    std::int64_t maxOffset = offsets[0];
    for (std::int64_t offset : offsets) {
        if (offset > maxOffset) maxOffset = offset;
        const std::int64_t candidate = wall - offset;
        // An offset counts only if it is in force at the instant it leads to. When clocks go back
        // from +2 h to +1 h, 02:30 passes with both, and the smaller candidate is the first 02:30.
        if (localOffsetAt(candidate) != offset) continue;
        if (!found || candidate < best) best = candidate;
        found = true;
    }
    if (found) return best;
    // No offset fits inside a gap. When clocks jump from 02:00 at +1 h to 03:00 at +2 h, 02:30
    // minus the largest offset is 00:30 UTC, where +1 h still holds; the result is 01:30 UTC,
    // shown as 03:30 local.
    return wall - localOffsetAt(wall - maxOffset);
}

// Cursor over the text for the hand-written grammar.
class Cursor {
public:
    explicit Cursor(std::string_view text) : _text(text) {}
    bool atEnd() const { return _pos == _text.size(); }
    std::size_t pos() const { return _pos; }
    void reset(std::size_t pos) { _pos = pos; }
    bool take(char c) {
        if (_pos < _text.size() && _text[_pos] == c) { ++_pos; return true; }
        return false;
    }
    bool peekIs(char c) const { return _pos < _text.size() && _text[_pos] == c; }
    bool isDigitAt(std::size_t offset) const {
        const std::size_t i = _pos + offset;
        return i < _text.size() && _text[i] >= '0' && _text[i] <= '9';
    }
    // Exactly n digits, or nothing consumed.
    bool digits(std::size_t n, std::int64_t& out) {
        for (std::size_t i = 0; i < n; ++i) {
            if (!isDigitAt(i)) return false;
        }
        std::int64_t value = 0;
        for (std::size_t i = 0; i < n; ++i) value = value * 10 + (_text[_pos + i] - '0');
        _pos += n;
        out = value;
        return true;
    }
    // An optional separator followed by exactly two digits, or nothing consumed.
    bool optSepPair(char sep, std::int64_t& out) {
        const std::size_t start = _pos;
        // A separator taken here is given back if two digits don't follow, so the caller can try
        // the same text as something else.
        take(sep);
        if (digits(2, out)) return true;
        _pos = start;
        return false;
    }
    // Has no bounds check: call it only after isDigitAt or peekIs has shown that a character is
    // there.
    char current() const { return _text[_pos]; }
    void advance() { ++_pos; }

private:
    std::string_view _text;
    std::size_t _pos = 0;
};

struct Fields {
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micro = 0;
    bool hasZone = false;
    std::int64_t zoneOffsetSeconds = 0; // east of UTC
};

// One attempt with a fixed year length; a full match or none.
std::optional<Fields> matchWithYearLength(std::string_view text, std::size_t yearLength) {
    Cursor c(text);
    Fields f;
    bool negative = false;
    if (c.take('-')) negative = true;
    else c.take('+');
    if (!c.digits(yearLength, f.year)) return std::nullopt;
    if (negative) f.year = -f.year;
    c.take('-');
    if (!c.digits(2, f.month)) return std::nullopt;
    c.take('-');
    if (!c.digits(2, f.day)) return std::nullopt;
    // A date alone means midnight, with no zone and therefore in local time.
    if (c.atEnd()) return f;

    if (!c.take('T') && !c.take(' ')) return std::nullopt;
    if (!c.digits(2, f.hour)) return std::nullopt;
    // Seconds are tried only after minutes, and a fraction only after seconds. With the separators
    // optional, "10", "1030" and "10:30:15" all match.
    if (c.optSepPair(':', f.minute) && c.optSepPair(':', f.second)) {
        const std::size_t start = c.pos();
        if ((c.take('.') || c.take(',')) && c.isDigitAt(0)) {
            std::int64_t scale = 100'000;
            while (c.isDigitAt(0)) {
                // The first six digits count and later ones are read but dropped, without
                // rounding: ".5" gives 500000 and ".1234567" gives 123456.
                if (scale > 0) {
                    f.micro += (c.current() - '0') * scale;
                    scale /= 10;
                }
                c.advance();
            }
        } else {
            c.reset(start);
        }
    }

    const std::size_t zoneStart = c.pos();
    c.take(' ');
    if (c.take('Z') || c.take('z')) {
        f.hasZone = true;
    } else if (c.peekIs('+') || c.peekIs('-')) {
        const bool west = c.peekIs('-');
        c.advance();
        std::int64_t hours = 0;
        std::int64_t minutes = 0;
        if (!c.digits(2, hours)) return std::nullopt;
        c.optSepPair(':', minutes);
        if (hours > 23 || minutes > 59) return std::nullopt;
        f.hasZone = true;
        f.zoneOffsetSeconds = (hours * 3600 + minutes * 60) * (west ? -1 : 1);
    } else {
        // Gives back a space that no zone followed, so text with a trailing space fails the end
        // check below.
        c.reset(zoneStart);
    }
    if (!c.atEnd()) return std::nullopt;
    return f;
}

} // namespace

KdsDateTime KdsDateTime::fromMicrosSinceEpoch(std::int64_t us, bool isUtc) { return KdsDateTime(us, isUtc); }

KdsDateTime KdsDateTime::fromMillisSinceEpoch(std::int64_t ms, bool isUtc) {
    std::int64_t us = 0;
    if (__builtin_mul_overflow(ms, std::int64_t{1000}, &us)) us = ms > 0 ? kMax : kMin;
    return KdsDateTime(us, isUtc);
}

KdsDateTime KdsDateTime::now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return KdsDateTime(std::chrono::duration_cast<std::chrono::microseconds>(since).count(), false);
}

std::int64_t KdsDateTime::millisSinceEpoch() const { return floorDiv(_micros, 1000); }

KdsDateTime KdsDateTime::addMicros(std::int64_t us) const { return KdsDateTime(saturatingAdd(_micros, us), _isUtc); }

std::chrono::microseconds KdsDateTime::operator-(const KdsDateTime& other) const {
    std::int64_t r = 0;
    // A difference overflows only when the signs differ, so comparing the two counts tells which
    // end to stick at.
    if (__builtin_sub_overflow(_micros, other._micros, &r)) r = _micros > other._micros ? kMax : kMin;
    return std::chrono::microseconds(r);
}

std::size_t KdsDateTime::hash() const {
    auto h = static_cast<std::uint64_t>(_micros) * 0x9E3779B97F4A7C15ULL;
    h ^= (h >> 29) ^ (_isUtc ? 0xBF58476D1CE4E5B9ULL : 0);
    return static_cast<std::size_t>(h);
}

std::string KdsDateTime::toIsoString() const {
    std::int64_t secs = floorDiv(_micros, kMicrosPerSecond);
    // The remainder, not _micros - secs * 10^6: near the negative end the
    // whole seconds times 10^6 lie below the int64 range.
    std::int64_t micro = _micros % kMicrosPerSecond;
    // Keeps the fraction in step with the floored seconds: -1 microsecond is second -1 plus
    // 999999, printed as 23:59:59.999999 on 1969-12-31.
    if (micro < 0) micro += kMicrosPerSecond;
    if (!_isUtc) secs += localOffsetAt(secs);
    const std::int64_t days = floorDiv(secs, kSecondsPerDay);
    const std::int64_t secOfDay = secs - days * kSecondsPerDay;
    const Civil civil = civilFromDays(days);

    std::string out;
    out.reserve(32);
    // Years outside four digits get a sign and six digits, such as -000005, which parse reads back
    // by trying the six-digit year first.
    if (civil.year < 0 || civil.year > 9999) {
        out += civil.year < 0 ? '-' : '+';
        appendPadded(out, civil.year < 0 ? -civil.year : civil.year, 6);
    } else {
        appendPadded(out, civil.year, 4);
    }
    out += '-';
    appendPadded(out, civil.month, 2);
    out += '-';
    appendPadded(out, civil.day, 2);
    out += 'T';
    appendPadded(out, secOfDay / 3600, 2);
    out += ':';
    appendPadded(out, secOfDay / 60 % 60, 2);
    out += ':';
    appendPadded(out, secOfDay % 60, 2);
    out += '.';
    appendPadded(out, micro / 1000, 3);
    if (micro % 1000 != 0) appendPadded(out, micro % 1000, 3);
    // Local text carries no offset, so parse reads it in the zone of the process doing the
    // reading.
    if (_isUtc) out += 'Z';
    return out;
}

std::optional<KdsDateTime> KdsDateTime::parse(std::string_view text) {
    // Longest year first: "202401011" is the year 20240, like a greedy regex.
    std::optional<Fields> fields;
    // The first length whose shape fits wins, before ranges are checked. "20240101" fails with 6
    // and 5 because a digit is missing for the day, then matches with 4. A fit that fails the
    // range checks below is not retried with a shorter year.
    for (std::size_t yearLength : {6u, 5u, 4u}) {
        fields = matchWithYearLength(text, yearLength);
        if (fields) break;
    }
    if (!fields) return std::nullopt;
    const Fields& f = *fields;
    if (f.month < 1 || f.month > 12) return std::nullopt;
    if (f.day < 1 || f.day > daysInMonth(f.year, static_cast<unsigned>(f.month))) return std::nullopt;
    if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;

    // At most +-999999 years: these seconds stay far inside int64.
    const std::int64_t wall = daysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) *
                                  kSecondsPerDay +
                              f.hour * 3600 + f.minute * 60 + f.second;
    const std::int64_t secs = f.hasZone ? wall - f.zoneOffsetSeconds : localWallToInstant(wall);
    // Near the negative end secs * 10^6 alone may overflow although the sum
    // with the fraction fits: take one second less there.
    const bool borrow = secs < 0 && f.micro > 0;
    std::int64_t micros = 0;
    // With secs -1 and micro 250000, this gives 0 and the next line adds -750000, the same as
    // -1000000 + 250000 but without the lower intermediate value.
    if (__builtin_mul_overflow(borrow ? secs + 1 : secs, kMicrosPerSecond, &micros)) return std::nullopt;
    if (__builtin_add_overflow(micros, borrow ? f.micro - kMicrosPerSecond : f.micro, &micros)) return std::nullopt;
    // Text with any zone yields a UTC value and its offset is not kept: 12:00+02:00 prints as
    // 10:00:00.000Z.
    return KdsDateTime(micros, f.hasZone);
}

} // namespace kds
