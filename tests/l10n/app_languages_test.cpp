/*
 * Pins which language codes count as supported and the order in which they are listed. The check
 * takes plain text, optional text and JSON values, and the tests hold these forms to the same
 * answers.
 */
#include <gtest/gtest.h>

#include "l10n/app_languages.h"

namespace kds {
namespace {

using nlohmann::ordered_json;

TEST(IsSupportedAppLanguage, AcceptsExactlyTheSixCodes) {
    struct Case {
        const char* code;
        bool expected;
    };
    // Matching is exact: case, a region part or a single space on either side is enough to reject
    // a code.
    const Case cases[] = {
        {"en", true},  {"fr", true},  {"es", true},    {"pt", true},  {"ja", true},
        {"zh", true},  {"EN", false}, {"Fr", false},   {"de", false}, {"en-US", false},
        {"zh_CN", false}, {"pt-BR", false}, {" en", false}, {"en ", false}, {"", false},
    };
    // Each code goes through as a C string, a std::string and a JSON string, so the overloads
    // cannot drift apart.
    for (const Case& c : cases) {
        EXPECT_EQ(isSupportedAppLanguage(c.code), c.expected) << c.code;
        EXPECT_EQ(isSupportedAppLanguage(std::string(c.code)), c.expected) << c.code;
        EXPECT_EQ(isSupportedAppLanguage(ordered_json(c.code)), c.expected) << c.code;
    }
}

TEST(IsSupportedAppLanguage, RejectsValuesThatAreNotText) {
    const ordered_json values[] = {
        ordered_json(),          ordered_json(1),        ordered_json(0.5),
        ordered_json(true),      ordered_json::array({"en"}), ordered_json::object({{"en", "en"}}),
    };
    for (const ordered_json& value : values) {
        EXPECT_FALSE(isSupportedAppLanguage(value)) << value.dump();
    }
    EXPECT_FALSE(isSupportedAppLanguage(std::optional<std::string>()));
    // A null pointer must be answered with false, not read as text.
    EXPECT_FALSE(isSupportedAppLanguage(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(isSupportedAppLanguage(std::optional<std::string>("ja")));
}

TEST(SupportedAppLanguages, KeepTheirFixedOrder) {
    // Compared as a sequence, so swapping two codes fails even though the same six remain.
    const std::vector<std::string_view> expected{"en", "fr", "es", "pt", "ja", "zh"};
    EXPECT_EQ(std::vector<std::string_view>(supportedAppLanguages.begin(), supportedAppLanguages.end()), expected);
}

} // namespace
} // namespace kds
