// The remembered point-of-sale message ids: what is stored with each message
// is what a restart reads back, the count and the age are bounded, and the
// record of an older version is read as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/pos/pos_message_ledger.h"
#include "support/log_capture.h"

namespace kds {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kT0 = 1'709'640'000'000;

class PosMessageLedgerTest : public ::testing::Test {
protected:
    // Stores what the ledger asks to store with the message, then remembers it.
    void take(const std::string& id, std::int64_t now) {
        for (const auto& [key, text] : ledger.recordsWith(id, now)) store[key] = text;
        ledger.remember(id, now);
    }
    PosMessageLedger restored(std::int64_t now) const {
        PosMessageLedger again;
        again.restore(
            [this](const std::string& key) -> std::optional<std::string> {
                const auto it = store.find(key);
                if (it == store.end()) return std::nullopt;
                return it->second;
            },
            now);
        return again;
    }
    static std::string id(int n) { return "msg-" + std::to_string(n); }

    PosMessageLedger ledger;
    std::map<std::string, std::string> store;
    test::LogCapture log;
};

TEST_F(PosMessageLedgerTest, TheStoreHoldsWhatTheMemoryHoldsAndTheCountIsBounded) {
    const int total = static_cast<int>(PosMessageLedger::kRememberedIds) + 550;
    for (int n = 0; n < total; ++n) {
        take(id(n), kT0 + n);
        ASSERT_LE(ledger.size(), PosMessageLedger::kRememberedIds);
    }
    const PosMessageLedger again = restored(kT0 + total);
    EXPECT_EQ(again.size(), ledger.size());
    for (int n = 0; n < total; ++n) {
        EXPECT_EQ(again.contains(id(n)), ledger.contains(id(n))) << n;
    }
    // The newest are there, the oldest are not.
    const int kept = static_cast<int>(PosMessageLedger::kRememberedIds - PosMessageLedger::kOpenIds);
    for (int n = total - kept; n < total; ++n) ASSERT_TRUE(again.contains(id(n))) << n;
    EXPECT_FALSE(again.contains(id(0)));
    // Of the 200 records, a message rewrites the open one and sometimes one sealed.
    EXPECT_LE(store.size(), PosMessageLedger::kSealedSlots + 1);
    EXPECT_LE(ledger.recordsWith("next", kT0 + total).size(), 2u);
    EXPECT_LE(store.at(PosMessageLedger::kOpenKey).size(), 100u * 16u);
}

TEST_F(PosMessageLedgerTest, PartsOlderThanADayAreForgotten) {
    for (int n = 0; n < 250; ++n) take(id(n), kT0);
    // 25 hours on: another 200 seal the open part, and the old parts go.
    for (int n = 250; n < 450; ++n) take(id(n), kT0 + 25 * kHourMs);
    EXPECT_TRUE(ledger.contains(id(449)));
    EXPECT_FALSE(ledger.contains(id(10)));
    const PosMessageLedger again = restored(kT0 + 25 * kHourMs);
    EXPECT_FALSE(again.contains(id(10)));
    EXPECT_TRUE(again.contains(id(300)));
    // A part 23 hours old is still remembered.
    EXPECT_TRUE(restored(kT0 + 23 * kHourMs).contains(id(10)));
}

TEST_F(PosMessageLedgerTest, AnOlderVersionsRecordIsReadWholeAndSealedTogether) {
    Json old = Json::array();
    for (int n = 0; n < 300; ++n) old.push_back(id(n));
    store[PosMessageLedger::kOpenKey] = old.dump();
    ledger = restored(kT0);
    for (int n = 0; n < 300; ++n) ASSERT_TRUE(ledger.contains(id(n)));
    take("new", kT0);
    EXPECT_EQ(store.at(PosMessageLedger::kOpenKey), R"(["new"])");
    const Json sealed = Json::parse(store.at(PosMessageLedger::sealedKey(0)));
    EXPECT_EQ(sealed["digests"].get<std::string>().size(), 300u * 16u);
    const PosMessageLedger again = restored(kT0);
    for (int n = 0; n < 300; ++n) ASSERT_TRUE(again.contains(id(n)));
    EXPECT_TRUE(again.contains("new"));
}

TEST_F(PosMessageLedgerTest, AnUnreadableRecordIsLoggedAndLeftOut) {
    for (int n = 0; n < 150; ++n) take(id(n), kT0);
    store[PosMessageLedger::sealedKey(5)] = "{";
    store[PosMessageLedger::sealedKey(6)] = R"({"sequence": "x"})";
    const PosMessageLedger again = restored(kT0);
    EXPECT_TRUE(again.contains(id(0)));
    EXPECT_TRUE(again.contains(id(149)));
    EXPECT_EQ(std::count(log.lines().begin(), log.lines().end(),
                         "POSCommunicationService: Ignoring unreadable remembered message ids pos_seen_message_ids.5"),
              1);
}

} // namespace
} // namespace kds
