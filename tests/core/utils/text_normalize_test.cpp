#include "core/utils/text_normalize.h"

#include <gtest/gtest.h>

namespace kds {
namespace {

TEST(TextNormalizeTest, TrimRemovesAsciiAndUnicodeSpacesOnly) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"  a b \t\r\n", "a b"},
        {"\xc2\xa0x\xe3\x80\x80", "x"},             // NBSP, ideographic space
        {"\xef\xbb\xbf\xe2\x80\x8a" "x\xe2\x80\xaf", "x"}, // BOM, hair space, narrow NBSP
        {"\xc3\xa9", "\xc3\xa9"},                   // é is not a space
        {"\xe2\x80\x8b" "x", "\xe2\x80\x8b" "x"},   // zero-width space is not whitespace
        {"\xa0x\xc2", "\xa0x\xc2"},                 // broken UTF-8 stays as it is
        {" \xc2\xa0 ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trimText(c.in), c.out) << c.in;
}

TEST(TextNormalizeTest, LowerAndCollapseLeaveMultiByteTextIntact) {
    EXPECT_EQ(toLowerAscii("K\xc3\x84SE Kiosk"), "k\xc3\x84se kiosk");
    EXPECT_EQ(trimLower("  NO  "), "no");
    EXPECT_EQ(collapseWhitespace("no \t\xc2\xa0 onions  x"), "no onions x");
    EXPECT_EQ(collapseWhitespace("\xe5\xae\xab  \xe4\xbf\x9d"), "\xe5\xae\xab \xe4\xbf\x9d");
}

} // namespace
} // namespace kds
