/*
 * Builds the messages sent to the point of sale under a stopped clock and compares them with
 * expected JSON. Most comparisons use the dumped text, so they fix the order of the keys as well
 * as the values, because ordered_json keeps keys as they were inserted.
 */
#include <gtest/gtest.h>

#include "core/time/fake_clock.h"
#include "services/pos/pos_outbound_message_service.h"

using namespace kds;
using Json = nlohmann::ordered_json;

namespace {

class OutboundTest : public ::testing::Test {
protected:
    // The clock must be declared before the service, since members are constructed in that order
    // and the service is given the clock. The trailing 999 microseconds tell cutting from
    // rounding: 123 is expected, not 124.
    FakeClock clock{KdsDateTime::fromMicrosSinceEpoch(1'700'000'000'123'999)};
    PosOutboundMessageService outbound{clock};
};

} // namespace

TEST_F(OutboundTest, RepliesHaveTheirExactForms) {
    // The timestamp is rounded down to the millisecond.
    EXPECT_EQ(outbound.buildOrderAck("KDS-1", "m-1", std::nullopt, "ORDER_VOID").dump(),
              R"({"type":"ORDER_ACK","version":"1.0","timestamp":1700000000123,"source_id":"KDS-1",)"
              R"("payload":{"message_id":"m-1","order_id":null,"original_type":"ORDER_VOID"}})");
    // A missing source id is written as null, not left out.
    EXPECT_EQ(outbound.buildPong(std::nullopt).dump(),
              R"({"type":"PONG","version":"1.0","timestamp":1700000000123,"source_id":null,"payload":{}})");
    EXPECT_EQ(outbound.buildSyncResponse("KDS-1")["payload"].dump(),
              R"({"orders_to_add":[],"orders_to_update":[],"orders_to_cancel":[]})");
}

TEST_F(OutboundTest, HandshakeAckChallengeAndProof) {
    const auto plain = outbound.buildHandshakeAck(3, "pair-secret", "KDS-1", std::nullopt, true, "Grill");
    EXPECT_EQ(plain["payload"].dump(),
              R"({"device_id":"KDS-1","station_name":"Grill","status":"ready","active_orders":3,"has_update_access":true})");

    // A blank secret counts as none: the challenge is still echoed, but no proof is added.
    const auto noSecret = outbound.buildHandshakeAck(0, "  ", std::nullopt, "abc123", false, std::nullopt);
    EXPECT_EQ(noSecret["payload"].dump(),
              R"({"device_id":null,"station_name":null,"status":"ready","active_orders":0,)"
              R"("has_update_access":false,"handshake_challenge":"abc123"})");

    // HMAC-SHA256("pair-secret", "abc123"), both trimmed first.
    const auto proved = outbound.buildUpdateBootstrapAck(" pair-secret ", "KDS-1", " abc123 ", "Grill");
    EXPECT_EQ(proved["payload"]["handshake_challenge"], "abc123");
    // The proof is the 32-byte digest as 64 lowercase hex digits.
    EXPECT_EQ(proved["payload"]["bootstrap_proof"],
              "d668c5eced487a0c5ff0d8f22b88ba3a1390cd7402773983d63310264d62d878");
    EXPECT_FALSE(proved.contains("message_id"));
}

TEST_F(OutboundTest, StatusMessageIdIsTrimmedAndLeftOutWhenBlank) {
    EXPECT_EQ(outbound.buildOrderRecalled("KDS-1", " id-1 ", "o1")["message_id"], "id-1");
    // Spaces alone leave the key out altogether, unlike the missing ids above, which are written
    // as null.
    const auto blank = outbound.buildOrderRecalled("KDS-1", "  ", "o1");
    EXPECT_FALSE(blank.contains("message_id"));
    EXPECT_EQ(blank.dump(),
              R"({"type":"ORDER_RECALLED","version":"1.0","timestamp":1700000000123,"source_id":"KDS-1",)"
              R"("payload":{"order_id":"o1"}})");
}
