#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/datasources/local/store_transaction.h"

namespace kds {
namespace {

using Json = nlohmann::ordered_json;

std::string dumpedJournal(const std::vector<StoreWrite>& writes) {
    Json journal = Json::array();
    for (const auto& write : writes) journal.push_back(write.toJson());
    return journal.dump();
}

// The journal text is read back by the JSON parser at recovery and was written
// by the JSON encoder before: the quick form must be the same text.
TEST(StoreWriteJournalText, IsTheSameTextAsTheEncodedJournal) {
    std::string controls;
    for (char c = 1; c < 0x20; ++c) controls += c;
    controls += '\x7f';
    const std::vector<std::vector<StoreWrite>> cases = {
        {},
        {{"settings", "k", "v", false}},
        {{"orders", "o-1", R"({"id":"o-1","note":"say \"hi\"","path":"C:\\x"})", false},
         {"orders", "o-2", std::nullopt, false},
         {"completed_orders", std::nullopt, std::nullopt, true}},
        {{"settings", "tabs\tand\nlines\r", controls, false}},
        {{"settings", "Grüße 寿司 🍣", "é\"\\/", false}, {"statistics", "", "", false}},
        {{"settings", std::string("nul\0inside", 10), std::string("\0", 1), false}},
    };
    // Long values are read a word at a time: an escaped byte at every place
    // of a word, and runs of them, must come out as the encoder writes them.
    auto all = cases;
    const std::string specials[] = {"\"", "\\", "\n", "\x01", "\x1f", "\x7f", " ", "\xc3\xa9", "\xf0\x9f\x8d\xa3", "\"\\\"\n"};
    for (const auto& special : specials) {
        for (std::size_t at = 0; at < 24; ++at) {
            std::string value(40, 'a');
            value.insert(at, special);
            all.push_back({{"orders", value, value + value, false}});
        }
    }
    all.push_back({{"orders", "o", std::string(1000, '"') + std::string(1003, 'x') + std::string(9, '\x02'), false}});
    for (const auto& writes : all) {
        const std::string expected = dumpedJournal(writes);
        EXPECT_EQ(StoreWrite::journalText(writes), expected);
        const auto parsed = Json::parse(StoreWrite::journalText(writes));
        ASSERT_EQ(parsed.size(), writes.size());
        for (std::size_t i = 0; i < writes.size(); ++i) {
            const StoreWrite back = StoreWrite::fromJson(parsed[i]);
            EXPECT_EQ(back.box, writes[i].box);
            EXPECT_EQ(back.key, writes[i].clear ? std::nullopt : writes[i].key);
            EXPECT_EQ(back.value, writes[i].value);
            EXPECT_EQ(back.clear, writes[i].clear);
        }
    }
}

} // namespace
} // namespace kds
