/*
 * Judges a token from its own text and the clock, with no network call and no state kept between
 * calls. The form with one argument adds the current time and passes on to the other, which splits
 * the token, decodes the middle part, parses it and tests the claims. The helpers report bad input
 * as an empty optional, which the caller turns into false.
 */
#include "services/pos/update_access_token.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/utils/bounded_json.h"
#include "core/utils/text_normalize.h"

namespace kds {

namespace {

// base64url with or without padding; none for any other character.
std::optional<std::string> decodeBase64Url(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    // Each character carries 6 bits, so a single one left over cannot fill a byte. Two left over
    // give one byte, three give two.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '-') value = 62;
        else if (c == '_') value = 63;
        else return std::nullopt;
        // "QUI" has the values 16, 20 and 8. After "U" there are 12 bits, of which the upper 8
        // give 65 ("A"); after "I" there are 10, which give 66 ("B"). The last 2 bits are dropped.
        // Older bits run out at the top of the unsigned buffer without effect.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    text = trimText(text);
    // from_chars accepts a minus sign but no plus sign, so the plus is removed first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be used up, so "12x" is refused, as is a number outside 64 bits.
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// Values too large for 64 bits are held at the limit instead of wrapping to a negative time.
// Fractions are cut toward zero: 1700.9 becomes 1700.
std::optional<std::int64_t> expiryOf(const nlohmann::json& exp) {
    if (exp.is_number_integer()) {
        if (exp.is_number_unsigned() && exp.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::numeric_limits<std::int64_t>::max();
        }
        return exp.get<std::int64_t>();
    }
    if (exp.is_number_float()) {
        const double value = std::trunc(exp.get<double>());
        if (!std::isfinite(value)) return std::nullopt;
        // The bound lies a little below 2^63, about 9.223e18, because casting a double outside the
        // integer range is undefined.
        if (value >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
        if (value <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(value);
    }
    if (exp.is_string()) return parseInteger(exp.get<std::string>());
    return std::nullopt;
}

} // namespace

bool _isTrustedUpdateAccessToken(std::string_view token, std::int64_t nowEpochSeconds) {
    token = trimText(token);
    if (token.empty()) return false;

    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Empty parts are kept: "a..b" counts as three, and its empty middle then fails as JSON.
    while (true) {
        const auto dot = token.find('.', start);
        parts.push_back(token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() != 3) return false;

    const auto claimsText = decodeBase64Url(parts[1]);
    if (!claimsText) return false;
    // The parser rejects ill-formed UTF-8 inside strings as well.
    const auto claims = parseBoundedJson<nlohmann::json>(*claimsText);
    if (claims.is_discarded() || !claims.is_object()) return false;

    const auto exp = claims.find("exp");
    if (exp == claims.end()) return false;
    const auto expiry = expiryOf(*exp);
    // The expiry second itself is already too late: with an expiry of 100, 99 passes and 100 does
    // not.
    if (!expiry || nowEpochSeconds >= *expiry) return false;

    const auto tokenType = claims.find("tokenType");
    const auto deviceScope = claims.find("deviceScope");
    return tokenType != claims.end() && *tokenType == "device" && deviceScope != claims.end() &&
           *deviceScope == "update";
}

bool _isTrustedUpdateAccessToken(std::string_view token) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return _isTrustedUpdateAccessToken(token, static_cast<std::int64_t>(now));
}

} // namespace kds
