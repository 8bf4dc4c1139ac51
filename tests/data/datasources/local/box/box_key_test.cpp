#include "data/datasources/local/box/box_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kds::box {
namespace {

TEST(BoxKeyTest, TextKeysCompareByUtf16CodeUnits) {
    struct Case {
        const char* a;
        const char* b;
    } lessThan[] = {
        {"", "a"},
        {"a", "ab"},
        {"ab", "b"},
        {"Z", "a"},
        {"\x7F", "\xC2\x80"},
        // A supplementary character is a surrogate pair (D83D DE00), below
        // U+FF61 in UTF-16 although its UTF-8 bytes (F0 ..) sort after EF ..
        {"\xF0\x9F\x98\x80", "\xEF\xBD\xA1"},
        {"\xED\x9F\xBF", "\xF0\x90\x80\x80"},      // U+D7FF < U+10000
        {"\xF0\x90\x80\x80", "\xEE\x80\x80"},      // U+10000 < U+E000
        {"\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"},  // within the supplementary planes: code point order
        {"x\xF0\x9F\x98\x80", "x\xEF\xBF\xBF"},
        {"\xF4\x8F\xBF\xBF", "\xFF"},              // bytes that are not UTF-8 sort last
    };
    for (const Case& c : lessThan) {
        EXPECT_LT(compareUtf16(c.a, c.b), 0) << c.a << " vs " << c.b;
        EXPECT_GT(compareUtf16(c.b, c.a), 0) << c.b << " vs " << c.a;
    }
    EXPECT_EQ(compareUtf16("\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"), 0);
}

TEST(BoxKeyTest, IntegerKeysComeFirstInNumericOrder) {
    std::vector<BoxKey> keys = {BoxKey::ofText("a"), BoxKey::ofInteger(10), BoxKey::ofText(""), BoxKey::ofInteger(2)};
    std::sort(keys.begin(), keys.end(), BoxKeyLess{});
    const std::vector<BoxKey> expected = {BoxKey::ofInteger(2), BoxKey::ofInteger(10), BoxKey::ofText(""),
                                          BoxKey::ofText("a")};
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE(BoxKeyLess{}(BoxKey::ofInteger(4000000000u), std::string_view("")));
    EXPECT_FALSE(BoxKeyLess{}(std::string_view(""), BoxKey::ofInteger(0)));
    EXPECT_EQ(BoxKey::ofInteger(4000000000u).display(), "4000000000");
}

} // namespace
} // namespace kds::box
