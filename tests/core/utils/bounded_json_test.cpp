#include "core/utils/bounded_json.h"

#include <gtest/gtest.h>

#include <string>

namespace kds {
namespace {

std::string nested(std::size_t depth, char open = '[', char close = ']') {
    return std::string(depth, open) + std::string(depth, close);
}

TEST(BoundedJson, ReadsOrdinaryDocumentsAsTheParserDoes) {
    const std::string text = R"({"b":2.0,"a":[1,{"c":null}],"s":"x"})";
    const auto value = parseBoundedJson(text);
    ASSERT_FALSE(value.is_discarded());
    EXPECT_EQ(value, nlohmann::ordered_json::parse(text));
    EXPECT_EQ(value.dump(), R"({"b":2.0,"a":[1,{"c":null}],"s":"x"})");
}

TEST(BoundedJson, RefusesMalformedTextWithoutCallingItTooDeep) {
    for (const std::string text : {"", "{", "[1,]", "{\"a\":1} trailing", "nul"}) {
        bool tooDeep = true;
        EXPECT_TRUE(parseBoundedJson(text, &tooDeep).is_discarded()) << text;
        EXPECT_FALSE(tooDeep) << text;
    }
}

TEST(BoundedJson, AcceptsTheBoundAndRefusesOneLevelMore) {
    bool tooDeep = true;
    EXPECT_FALSE(parseBoundedJson(nested(kMaxJsonDepth), &tooDeep).is_discarded());
    EXPECT_FALSE(tooDeep);
    EXPECT_TRUE(parseBoundedJson(nested(kMaxJsonDepth + 1), &tooDeep).is_discarded());
    EXPECT_TRUE(tooDeep);
}

TEST(BoundedJson, RefusesAHugelyNestedDocumentWithoutOverflowingTheStack) {
    // Deep enough that a recursive copy of the parsed value would crash.
    const std::string deep = "{\"type\":\"PING\",\"x\":" + nested(200000) + "}";
    bool tooDeep = false;
    const auto value = parseBoundedJson(deep, &tooDeep);
    EXPECT_TRUE(value.is_discarded());
    EXPECT_TRUE(tooDeep);
    const std::string objects = [] {
        std::string text;
        for (int i = 0; i < 100000; ++i) text += "{\"k\":";
        text += "1";
        text += std::string(100000, '}');
        return text;
    }();
    EXPECT_TRUE(parseBoundedJson(objects).is_discarded());
}

TEST(BoundedJson, WideDocumentsAreNotLimited) {
    std::string wide = "[";
    for (int i = 0; i < 100000; ++i) wide += (i ? ",[1]" : "[1]");
    wide += "]";
    const auto value = parseBoundedJson(wide);
    ASSERT_FALSE(value.is_discarded());
    EXPECT_EQ(value.size(), 100000u);
}

TEST(BoundedJson, TheThrowingFormFailsAsTheParserDoesAndSaysWhenTooDeep) {
    EXPECT_EQ(parseBoundedJsonOrThrow(R"({"a":[1]})").dump(), R"({"a":[1]})");
    for (const std::string text : {"", "{", "[1,]", "{\"a\":1} trailing", "\"\xff\""}) {
        std::string expected;
        try {
            const auto value = nlohmann::ordered_json::parse(text);
            ADD_FAILURE() << value.dump();
        } catch (const nlohmann::json::parse_error& error) {
            expected = error.what();
        }
        try {
            (void)parseBoundedJsonOrThrow(text);
            ADD_FAILURE() << text;
        } catch (const nlohmann::json::parse_error& error) {
            EXPECT_EQ(error.what(), expected);
        }
    }
    EXPECT_NO_THROW((void)parseBoundedJsonOrThrow(nested(kMaxJsonDepth)));
    try {
        (void)parseBoundedJsonOrThrow(nested(200000));
        ADD_FAILURE();
    } catch (const nlohmann::json::parse_error& error) {
        EXPECT_NE(std::string(error.what()).find("nested deeper than 64 levels"), std::string::npos) << error.what();
    }
}

TEST(BoundedJson, WorksForTheUnorderedJsonToo) {
    const auto value = parseBoundedJson<nlohmann::json>(R"({"b":1,"a":2})");
    ASSERT_FALSE(value.is_discarded());
    EXPECT_EQ(value["a"], 2);
}

} // namespace
} // namespace kds
