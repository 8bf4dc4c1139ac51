/*
 * Checks the strict UTF-8 rules with a table of whole strings for isValidUtf8, and decodeUtf8's
 * handling of the position its caller passes in: moved past the sequence on success, untouched on
 * failure.
 */
#include "data/datasources/local/box/box_utf8.h"

#include <gtest/gtest.h>

namespace kds::box {
namespace {

TEST(BoxUtf8Test, AcceptsOnlyStrictUtf8) {
    struct Case {
        const char* name;
        // A view, so a row can give its length: read as a C string, "a\0b" would end at the NUL
        // and test only "a".
        std::string_view text;
        bool valid;
    } cases[] = {
        {"empty", "", true},
        {"ascii", "order-17 {\"a\":1}", true},
        {"two bytes", "\xC3\xA9", true},
        {"three bytes", "\xE2\x82\xAC", true},
        {"four bytes", "\xF0\x9F\x98\x80", true},
        {"highest", "\xF4\x8F\xBF\xBF", true},
        {"last before surrogates", "\xED\x9F\xBF", true},
        {"nul inside", std::string_view("a\0b", 3), true},
        {"stray continuation", "\x80", false},
        {"overlong two", "\xC1\xBF", false},
        {"overlong three", "\xE0\x9F\xBF", false},
        {"overlong four", "\xF0\x8F\xBF\xBF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lead F5", "\xF5\x80\x80\x80", false},
        {"cut at end", "ok\xE2\x82", false},
        {"ascii in sequence", "\xE2\x41\xAC", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.name;
}

TEST(BoxUtf8Test, DecodeLeavesPositionOnFailure) {
    std::size_t pos = 1;
    // E2 82 AC carries the bits 2, 02 and 2C: 0x2000 + 0x80 + 0x2C = 0x20AC. Three bytes from 1
    // leave the position at 4.
    EXPECT_EQ(decodeUtf8("a\xE2\x82\xAC", pos), std::optional<char32_t>(0x20AC));
    EXPECT_EQ(pos, 4u);
    pos = 1;
    EXPECT_EQ(decodeUtf8("a\xE2\x82", pos), std::nullopt);
    EXPECT_EQ(pos, 1u);
    // The position is still 1, the end of this text: nothing is left to decode.
    EXPECT_EQ(decodeUtf8("a", pos), std::nullopt);
}

} // namespace
} // namespace kds::box
