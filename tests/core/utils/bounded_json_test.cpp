/*
 * Holds the depth-limited JSON reader to the results of the plain nlohmann parser, except where
 * the text nests deeper than kMaxJsonDepth. The parser or parseBoundedJson serves as the
 * reference: a text goes through both readers and the answers must match, down to the error
 * message in the throwing form. readTopLevelField is compared with the whole parse in the same
 * way. Very deep texts built by nested() show that refusal comes as a discarded value or a
 * parse_error and not as a crash.
 */
#include "core/utils/bounded_json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kds {
namespace {

// The innermost pair is empty, so the text has exactly depth levels: a depth of 3 gives [[[]]].
std::string nested(std::size_t depth, char open = '[', char close = ']') {
    return std::string(depth, open) + std::string(depth, close);
}

TEST(BoundedJson, ReadsOrdinaryDocumentsAsTheParserDoes) {
    // The keys are out of alphabetical order and 2.0 has a zero fraction, so the dump below shows
    // that both the key order and the floating-point kind survive.
    const std::string text = R"({"b":2.0,"a":[1,{"c":null}],"s":"x"})";
    const auto value = parseBoundedJson(text);
    ASSERT_FALSE(value.is_discarded());
    EXPECT_EQ(value, nlohmann::ordered_json::parse(text));
    EXPECT_EQ(value.dump(), R"({"b":2.0,"a":[1,{"c":null}],"s":"x"})");
}

TEST(BoundedJson, RefusesMalformedTextWithoutCallingItTooDeep) {
    for (const std::string text : {"", "{", "[1,]", "{\"a\":1} trailing", "nul"}) {
        // Starts as true, so the check below passes only if the call itself writes false for
        // malformed text.
        bool tooDeep = true;
        EXPECT_TRUE(parseBoundedJson(text, &tooDeep).is_discarded()) << text;
        EXPECT_FALSE(tooDeep) << text;
    }
}

TEST(BoundedJson, AcceptsTheBoundAndRefusesOneLevelMore) {
    bool tooDeep = true;
    EXPECT_FALSE(parseBoundedJson(nested(kMaxJsonDepth), &tooDeep).is_discarded());
    EXPECT_FALSE(tooDeep);
    // The same flag is reused: the accepted text has just set it to false, so true here can only
    // come from this call.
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
    // Objects nested 100000 deep, the same attempt through the other kind of container. The flag
    // argument is left out in the check, which must refuse just the same.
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
    // Each element is a small array, so 100000 containers open although the depth never passes 2.
    // A bound that counted opened containers without counting the closed ones down would refuse
    // this text.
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
            // The plain parser supplies the expected message. If it accepted a text, there would
            // be nothing to compare with, so that counts as a failure too.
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

// The one-field read must agree with the whole parse on every text: what
// reads as an object, and the field's value as that object holds it (a
// container only by its kind).
TEST(BoundedJson, OneTopLevelFieldReadsAsTheWholeDocumentWould) {
    // The outer object is a level of its own, so kMaxJsonDepth arrays inside it make one level too
    // many. The wanted field comes before the deep part, yet the text must still be refused as a
    // whole.
    const std::string deep = "{\"completedAt\":1," + std::string("\"x\":") + nested(kMaxJsonDepth) + "}";
    const std::vector<std::string> texts = {
        R"({"id":"a","completedAt":1700000000000})",
        R"({"completedAt":"2024-01-02T03:04:05.000Z","items":[{"completedAt":5}]})",
        R"({"items":[{"completedAt":5}],"note":{"completedAt":6}})",
        R"({"completedAt":1,"completedAt":2})",
        R"({"completedAt":null})",
        R"({"completedAt":18446744073709551615})",
        R"({"completedAt":-3})",
        R"({"completedAt":2.5,"b":true})",
        R"({"completedAt":{"a":1},"z":0})",
        R"({"completedAt":[1,2]})",
        R"({"a":1,"completedAt":7,"tail":[{"x":[]}]})",
        R"({"completedAt":7} trailing)",
        R"({"completedAt":7,})",
        R"([{"completedAt":7}])",
        R"("completedAt")",
        "42",
        "",
        "{",
        deep,
        deep + " ",
        "{\"completedAt\":1,\"x\":" + nested(kMaxJsonDepth) + "}",
    };
    for (const std::string& text : texts) {
        const auto whole = parseBoundedJson(text);
        // Arrays, strings and numbers are valid JSON but have no top-level fields, so for them the
        // field read must return false as it does for malformed text.
        const bool wholeReads = !whole.is_discarded() && whole.is_object();
        // Declared afresh for each text, so a value found in one cannot pass for a find in the
        // next.
        std::optional<nlohmann::ordered_json> field;
        const bool reads = readTopLevelField(text, "completedAt", field);
        ASSERT_EQ(reads, wholeReads) << text;
        if (!reads) continue;
        const auto found = whole.find("completedAt");
        ASSERT_EQ(field.has_value(), found != whole.end()) << text;
        if (!field) continue;
        // A container is reported without its content: {"a":1} is read as an empty object, while
        // the whole parse holds one member.
        if (found->is_structured()) {
            EXPECT_EQ(field->type(), found->type()) << text;
            EXPECT_TRUE(field->empty()) << text;
        } else {
            EXPECT_EQ(*field, *found) << text;
            // Equality in nlohmann compares numbers across kinds, so 1 equals 1.0. The type check
            // catches an integer read as a floating-point number.
            EXPECT_EQ(field->type(), found->type()) << text;
        }
    }
    // One level past the bound inside an object refuses it, as the parse does.
    std::optional<nlohmann::ordered_json> field;
    EXPECT_FALSE(readTopLevelField("{\"x\":" + nested(kMaxJsonDepth) + "}", "completedAt", field));
}

TEST(BoundedJson, WorksForTheUnorderedJsonToo) {
    // This type sorts its keys, so the value is looked up by key and the order of the text is not
    // compared.
    const auto value = parseBoundedJson<nlohmann::json>(R"({"b":1,"a":2})");
    ASSERT_FALSE(value.is_discarded());
    EXPECT_EQ(value["a"], 2);
}

} // namespace
} // namespace kds
