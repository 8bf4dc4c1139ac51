#pragma once
// A key as stored in a frame, and the order of keys in a box's index.
#include <cstdint>
#include <string>
#include <string_view>

namespace kds::box {

// Text keys are what the system writes; integer keys are only ever read back
// from files written elsewhere.
struct BoxKey {
    bool isInteger = false;
    std::uint32_t integer = 0;
    std::string text;

    static BoxKey ofText(std::string text) { return BoxKey{false, 0, std::move(text)}; }
    static BoxKey ofInteger(std::uint32_t value) { return BoxKey{true, value, {}}; }

    // Text keys as they are; integer keys as their decimal text.
    std::string display() const;
    bool operator==(const BoxKey&) const = default;
};

// Orders text by UTF-16 code units. Bytes that are not valid UTF-8 still get a
// fixed place (after all characters), so the order stays total for any input.
int compareUtf16(std::string_view a, std::string_view b);

// Index order: integer keys (ascending) before text keys (UTF-16 order).
// Transparent, so that text lookups need no BoxKey.
struct BoxKeyLess {
    using is_transparent = void;
    bool operator()(const BoxKey& a, const BoxKey& b) const;
    bool operator()(const BoxKey& a, std::string_view b) const;
    bool operator()(std::string_view a, const BoxKey& b) const;
};

} // namespace kds::box
