// Readable text of decoded text blocks.
#include <gtest/gtest.h>

#include "data/models/star_text_document.h"

namespace kds {
namespace {

// A line feed goes between two blocks when the earlier one does not end in one, so "A\n" and "\nB"
// keep their two and gain none. Trimming works on the joined result, which is why blanks next to
// an inner line feed stay.
TEST(StarTextDocumentReadableText, JoinsBlocksWithOneLineFeed) {
    const struct {
        const char* name;
        std::vector<StarTextBlock> blocks;
        std::string expected;
    } cases[] = {
        {"line feed added only where missing", {{"A", 0}, {"B\n", 1}, {"C", 2}}, "A\nB\nC"},
        {"both line feeds kept, nothing between", {{"A\n", 0}, {"\nB", 0}}, "A\n\nB"},
        {"empty blocks skipped", {{"A", 0}, {"", 1}, {"", 2}, {"B", 0}}, "A\nB"},
        {"whole result trimmed", {{"  \n A", 1}, {"B \n\t", 0}}, "A\nB"},
        {"inner white space kept", {{"A  ", 0}, {"  B", 0}}, "A  \n  B"},
        {"blank block still separates", {{"A", 0}, {" ", 0}, {"B", 0}}, "A\n \nB"},
        {"no blocks", {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(StarTextDocument::readableText(c.blocks), c.expected) << c.name;
}

TEST(StarTextDocumentReadableText, DocumentKeepsBlocksAndText) {
    // The first block already ends in a line feed, so the join adds none; blocks() still returns
    // that block untrimmed.
    const StarTextDocument document({{"ORDER: 1\n", 1}, {"2  Burger", 0}});
    ASSERT_EQ(document.blocks().size(), 2u);
    EXPECT_EQ(document.blocks()[0], (StarTextBlock{"ORDER: 1\n", 1}));
    EXPECT_EQ(document.text(), "ORDER: 1\n2  Burger");
}

} // namespace
} // namespace kds
