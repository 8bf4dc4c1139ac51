#include "core/utils/unicode_text.h"

#include <gtest/gtest.h>

namespace kds {
namespace {

TEST(UnicodeTextTest, LetterOrNumberCoversAllScriptsAndPlanes) {
    const struct {
        char32_t cp;
        bool expected;
    } cases[] = {
        {U'a', true},     {U'Z', true},     {U'7', true},     {U'é', true},     {U'漢', true},
        {U'٣', true},     // Arabic-Indic digit
        {U'½', true},     // number, other
        {U'ǅ', true},     // title-case letter
        {0x1D400, true},  // mathematical bold A, above U+FFFF
        {0x20000, true},  // CJK extension B
        {U' ', false},    {U'!', false},    {U'-', false},    {U'_', false},    {0x3000, false},
        {0x0301, false},  // combining accent (mark)
        {0x1F600, false}, // emoji
        {0x10FFFF, false},
    };
    for (const auto& c : cases) EXPECT_EQ(isUnicodeLetterOrNumber(c.cp), c.expected) << std::hex << static_cast<std::uint32_t>(c.cp);
}

TEST(UnicodeTextTest, LowerCaseIsUnicodeAndLocaleIndependent) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"SANS CRÈME", "sans crème"},
        {"ÀÉÎÕÜ Ñ Ç", "àéîõü ñ ç"},
        {"ĀăĄ", "āăą"},       // alternating upper/lower block
        {"ΣΑΛΑΤΑ", "σαλατα"},
        {"БОРЩ", "борщ"},
        {"Ｈｉ", "ｈｉ"},     // full-width
        {"\U00010400", "\U00010428"}, // Deseret, above U+FFFF
        {"İ", "i\u0307"},     // the one two-character mapping
        {"KIOSK", "kiosk"},   // no Turkish dotless i
        {"唐揚げ 2", "唐揚げ 2"},
        {"\xff" "A\xc3", "\xff" "a\xc3"}, // bad bytes stay
    };
    for (const auto& c : cases) EXPECT_EQ(toLowerUnicode(c.in), c.out) << c.in;
}

TEST(UnicodeTextTest, LengthsAndPrefixesCountUtf16Units) {
    EXPECT_EQ(utf16Length(""), 0u);
    EXPECT_EQ(utf16Length("abc"), 3u);
    EXPECT_EQ(utf16Length("é漢"), 2u);
    EXPECT_EQ(utf16Length("a😀"), 3u);
    EXPECT_EQ(utf16Length("\xc3"), 1u); // truncated sequence: one unit
    EXPECT_EQ(utf16Length("\xed\xa0\x80"), 3u); // encoded surrogate: three bad bytes

    EXPECT_EQ(utf16Prefix("abcdef", 3), "abc");
    EXPECT_EQ(utf16Prefix("ab", 10), "ab");
    EXPECT_EQ(utf16Prefix("éé漢x", 3), "éé漢");
    EXPECT_EQ(utf16Prefix("ab😀c", 4), "ab😀");
    // The pair would straddle the cut: the whole character is left out.
    EXPECT_EQ(utf16Prefix("ab😀c", 3), "ab");
    EXPECT_EQ(utf16Prefix("abc", 0), "");
}

TEST(UnicodeTextTest, OrderIsUtf16CodeUnitOrder) {
    // U+FF41 is one unit 0xFF41; U+1D41A starts with the surrogate 0xD835, so it
    // sorts first, unlike in UTF-8 byte order.
    EXPECT_TRUE(utf16Less("𝐚", "ａ"));
    EXPECT_FALSE(utf16Less("ａ", "𝐚"));
    EXPECT_TRUE(utf16Less("퟿", "𝐚")); // U+D7FF below the surrogates
    EXPECT_TRUE(utf16Less("𝐚", "𝐛"));
    EXPECT_TRUE(utf16Less("!", "+"));
    EXPECT_TRUE(utf16Less("Z", "a"));
    EXPECT_TRUE(utf16Less("ab", "abc"));
    EXPECT_FALSE(utf16Less("abc", "ab"));
    EXPECT_FALSE(utf16Less("ab", "ab"));
    EXPECT_TRUE(utf16Less("a\xfe", "a\xff")); // bad bytes still give a total order
    EXPECT_FALSE(utf16Less("a\xff", "a\xfe"));
}

TEST(UnicodeTextTest, DecodeReadsEachBadByteAsOneUnit) {
    const std::string text = "a\xc0\xaf" "é\xf4\x90\x80\x80";
    std::size_t i = 0;
    std::u32string read;
    while (i < text.size()) read += decodeUtf8At(text, i);
    const std::u32string expected{U'a', kInvalidUtf8Unit, kInvalidUtf8Unit, U'é', kInvalidUtf8Unit,
                                  kInvalidUtf8Unit, kInvalidUtf8Unit, kInvalidUtf8Unit};
    EXPECT_EQ(read, expected);

    std::string out;
    for (char32_t cp : {U'a', U'é', U'漢', char32_t{0x1F600}}) appendUtf8(out, cp);
    EXPECT_EQ(out, "aé漢😀");
}

} // namespace
} // namespace kds
