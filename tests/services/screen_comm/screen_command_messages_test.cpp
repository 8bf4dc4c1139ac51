/*
 * Pins the JSON that stations exchange and the rules for where it goes, without opening a socket.
 * On the sending side a context of switches, mode and targets selects a channel or yields no
 * command, and the builders stamp the envelope with an id and the clock's time. On the receiving
 * side a text buffer is split into objects, which are then routed by type or read for a delivery
 * receipt. The acknowledgement test joins both sides by feeding a built message to the matcher.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/errors.h"
#include "core/time/fake_clock.h"
#include "services/screen_comm/screen_comm_message_service.h"
#include "services/screen_comm/screen_command_messages.h"

using namespace kds;
using Json = nlohmann::ordered_json;

namespace {
// A fixed time, so the expected texts can carry 1750000000000 as their timestamp.
const auto kNow = KdsDateTime::fromMillisSinceEpoch(1'750'000'000'000);

// All targets are selected, and both the prep-expo and send-to-next switches are on. Although the
// mode is multiClear, the prep-expo switch decides, so ORDER_SYNC goes to prepExpo.
ScreenCommOutboundContext everything() {
    return ScreenCommOutboundContext{.sourceId = "me",
                                     .mode = ScreenCommMode::multiClear,
                                     .hasTargetScreen = true,
                                     .hasPrepExpoTarget = true,
                                     .hasSendToNextTarget = true,
                                     .prepExpoEnabled = true,
                                     .sendToNextEnabled = true,
                                     .multiClearEnabled = false};
}

class BuildersTest : public ::testing::Test {
protected:
    FakeClock clock{kNow};
    int counter = 0;
    // The id source counts up from id-1 and each built command takes one id, so the order of the
    // builder calls in a test decides the ids it expects.
    ScreenCommOutboundService builders{clock, [this] { return "id-" + std::to_string(++counter); }};
};
} // namespace

// Compares the dumped text because key order counts, and it differs by type: message_id comes
// before version in ORDER_SYNC and ORDER_RECALL, after timestamp in ITEM_STATUS, and between
// version and timestamp in ITEM_FORWARD_UPDATE.
TEST_F(BuildersTest, BuildExactEnvelopesInTheirKeyOrders) {
    const auto sync = builders.buildOrderSync(everything(), "o-1", "42");
    ASSERT_TRUE(sync);
    EXPECT_EQ(sync->channel, ScreenCommSendChannel::prepExpo);
    EXPECT_EQ(sync->message.dump(),
              R"({"type":"ORDER_SYNC","message_id":"id-1","version":"1.0","timestamp":1750000000000,)"
              R"("source_id":"me","payload":{"action":"bump","order_id":"o-1","order_number":"42"}})");

    const auto recall = builders.buildOrderRecall(everything(), "o-1");
    ASSERT_TRUE(recall);
    EXPECT_EQ(recall->message.dump(),
              R"({"type":"ORDER_RECALL","message_id":"id-2","version":"1.0","timestamp":1750000000000,)"
              R"("source_id":"me","payload":{"order_id":"o-1"}})");

    // The sync line id is trimmed, "  line-7 " becoming "line-7". The completed flag is passed
    // through and not derived from the quantity: here it is true with 2 remaining.
    const auto status = builders.buildItemStatus(everything(), true, "i-1", "o-1", 2, std::string("  line-7 "));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->message.dump(),
              R"({"type":"ITEM_STATUS","version":"1.0","timestamp":1750000000000,"message_id":"id-3",)"
              R"("source_id":"me","payload":{"order_id":"o-1","item_id":"i-1","sync_line_id":"line-7",)"
              R"("remaining_quantity":2,"is_completed":true}})");

    // A negative delta is kept as it is. The item is passed before the order, but the payload
    // lists the order first.
    const auto forward = builders.buildItemForwardUpdate(everything(), -1, Json{{"id", "i-1"}}, Json{{"id", "o-1"}});
    ASSERT_TRUE(forward);
    EXPECT_EQ(forward->channel, ScreenCommSendChannel::sendToNext);
    EXPECT_EQ(forward->message.dump(),
              R"({"type":"ITEM_FORWARD_UPDATE","version":"1.0","message_id":"id-4","timestamp":1750000000000,)"
              R"("source_id":"me","payload":{"order":{"id":"o-1"},"item":{"id":"i-1"},"delta_quantity":-1}})");
}

// The two absent values are treated differently: a missing or blank sync line id leaves its key
// out, while a missing source id is still written, as null.
TEST_F(BuildersTest, BlankSyncLineIdAndMissingSourceId) {
    auto context = everything();
    context.sourceId.reset();
    for (const std::optional<std::string>& blank : {std::optional<std::string>(), std::optional<std::string>("   ")}) {
        const auto status = builders.buildItemStatus(context, false, "i", "o", 0, blank);
        ASSERT_TRUE(status);
        EXPECT_FALSE(status->message["payload"].contains("sync_line_id"));
        EXPECT_TRUE(status->message["source_id"].is_null());
    }
}

TEST(ScreenCommUuid, IsLowerCaseVersion4) {
    const auto id = newScreenCommUuid();
    // The third group must start with 4, the version, and the fourth with 8, 9, a or b, the
    // variant bits. Upper-case digits do not match.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    EXPECT_NE(id, newScreenCommUuid());
}

// Rows: mode, prep-expo, multi-clear, general / prep-expo target selected,
// and the expected channel of ORDER_SYNC, ORDER_RECALL and ITEM_STATUS.
TEST(ChannelRules, SyncRecallAndStatusFollowTheSwitchesModeAndTargets) {
    using C = ScreenCommSendChannel;
    using Opt = std::optional<C>;
    const Opt none;
    struct Row {
        ScreenCommMode mode;
        bool prepExpo, multiClear, hasTarget, hasPrepTarget;
        Opt sync, recall, status;
    };
    // With prep-expo on, all three go to its target or nowhere; row 1 shows no fallback to the
    // general target. With it off, status is never sent. In multiClear mode, sync and recall use
    // the prep-expo target if the multi-clear switch is on (rows 2 and 3) and the general target
    // if it is off (rows 4 and 5). In the sendToNext and prepExpo modes only recall goes out, to
    // the general target. Disabled mode with both switches off sends nothing.
    const std::vector<Row> rows = {
        {ScreenCommMode::disabled, true, false, true, true, C::prepExpo, C::prepExpo, C::prepExpo},
        {ScreenCommMode::disabled, true, false, true, false, none, none, none},
        {ScreenCommMode::multiClear, false, true, true, false, none, none, none},
        {ScreenCommMode::multiClear, false, true, false, true, C::prepExpo, C::prepExpo, none},
        {ScreenCommMode::multiClear, false, false, true, true, C::target, C::target, none},
        {ScreenCommMode::multiClear, false, false, false, true, none, none, none},
        {ScreenCommMode::sendToNext, false, false, true, false, none, C::target, none},
        {ScreenCommMode::prepExpo, false, false, true, false, none, C::target, none},
        {ScreenCommMode::disabled, false, false, true, true, none, none, none},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        // The send-to-next target is present in every row but its switch is off, so a forward
        // update must find no channel whatever the other fields say.
        ScreenCommOutboundContext c{.sourceId = "me",
                                    .mode = r.mode,
                                    .hasTargetScreen = r.hasTarget,
                                    .hasPrepExpoTarget = r.hasPrepTarget,
                                    .hasSendToNextTarget = true,
                                    .prepExpoEnabled = r.prepExpo,
                                    .sendToNextEnabled = false,
                                    .multiClearEnabled = r.multiClear};
        EXPECT_EQ(ScreenCommOutboundService::orderSyncChannel(c), r.sync) << "row " << i;
        EXPECT_EQ(ScreenCommOutboundService::orderRecallChannel(c), r.recall) << "row " << i;
        EXPECT_EQ(ScreenCommOutboundService::itemStatusChannel(c), r.status) << "row " << i;
        EXPECT_EQ(ScreenCommOutboundService::itemForwardUpdateChannel(c), none) << "row " << i;
    }
    // A forward update needs both the switch and a selected target; the mode is left at its
    // default here.
    ScreenCommOutboundContext forward{.sendToNextEnabled = true};
    EXPECT_EQ(ScreenCommOutboundService::itemForwardUpdateChannel(forward), none); // no target selected
    forward.hasSendToNextTarget = true;
    EXPECT_EQ(ScreenCommOutboundService::itemForwardUpdateChannel(forward), C::sendToNext);
}

TEST(ScreenCommandReceiptTest, ReadsOnlyValidReceipts) {
    const Json good{{"source_id", "a"}, {"delivery_stream_id", "s"}, {"delivery_sequence", 3}};
    const auto receipt = ScreenCommandReceipt::fromMessage(good);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(*receipt, (ScreenCommandReceipt{"a", "s", 3}));
    // The key is a JSON array of source and stream, so the quoting keeps the two ids apart
    // whatever characters they contain. The sequence is not part of it.
    EXPECT_EQ(receipt->key(), R"(["a","s"])");
    // The sequence must be a JSON integer above zero: 2.0 is refused although it is whole, because
    // it is stored as a float, and "3" because it is text. The ids must be strings, and an empty
    // source id is refused.
    const std::vector<std::pair<std::string, Json>> bad = {
        {"delivery_sequence", 0}, {"delivery_sequence", "3"}, {"delivery_sequence", 2.5},
        {"delivery_sequence", 2.0}, {"source_id", ""}, {"source_id", 5}, {"delivery_stream_id", nullptr},
    };
    for (const auto& [key, value] : bad) {
        // Each row spoils one field of a valid message, so a refusal can only come from that
        // field.
        Json message = good;
        message[key] = value;
        EXPECT_FALSE(ScreenCommandReceipt::fromMessage(message)) << key << " = " << value.dump();
    }
}

TEST(ScreenCommParse, KeepsObjectsAndTheUnfinishedRemainder) {
    // Text after the last newline is handed back as the remainder, not treated as broken, since
    // the rest of the line may still come.
    auto result = ScreenCommMessageService::parseBuffer("{\"a\":1}\n{\"b\":");
    ASSERT_EQ(result.messages.size(), 1u);
    EXPECT_EQ(result.remainder, "{\"b\":");
    // Blank lines are skipped, and so are an array and a number: valid JSON, but not objects.
    result = ScreenCommMessageService::parseBuffer("\n   \n[1,2]\n7\n");
    EXPECT_TRUE(result.messages.empty());
    EXPECT_EQ(result.remainder, "");
    // A broken line costs only itself; the object after it is still read, giving two messages from
    // three lines.
    result = ScreenCommMessageService::parseBuffer(" {\"a\":1} \n{oops\n{\"c\":3}\n");
    ASSERT_EQ(result.messages.size(), 2u);
    EXPECT_EQ(result.messages[1], (Json{{"c", 3}}));
}

TEST(ScreenCommRoute, RoutesByTypeAndRejectsWrongTypes) {
    // The envelope's source_id replaces the one inside the payload, "old" becoming "env", and the
    // key keeps its place.
    const auto forward = ScreenCommMessageService::routeMessage(
        Json{{"type", "ITEM_FORWARD_UPDATE"}, {"source_id", "env"}, {"payload", {{"source_id", "old"}, {"x", 1}}}});
    ASSERT_TRUE(forward);
    EXPECT_EQ(forward->type, ScreenCommInboundType::itemForwardUpdate);
    EXPECT_EQ(forward->payload->dump(), R"({"source_id":"env","x":1})");

    // A recall is reduced to its order id and carries no payload onward.
    const auto recall =
        ScreenCommMessageService::routeMessage(Json{{"type", "ORDER_RECALL"}, {"payload", {{"order_id", "o-9"}}}});
    ASSERT_TRUE(recall);
    EXPECT_EQ(recall->orderId, "o-9");
    EXPECT_FALSE(recall->payload);

    // A missing order id, a missing payload or an unknown type gives an empty result, whereas a
    // field of the wrong JSON type, as in the calls further down, throws FormatError. Callers have
    // to handle both outcomes.
    EXPECT_FALSE(ScreenCommMessageService::routeMessage(Json{{"type", "ORDER_RECALL"}, {"payload", Json::object()}}));
    EXPECT_FALSE(ScreenCommMessageService::routeMessage(Json{{"type", "ORDER_SYNC"}}));
    EXPECT_FALSE(ScreenCommMessageService::routeMessage(Json{{"type", "HELLO"}, {"payload", Json::object()}}));
    EXPECT_THROW(ScreenCommMessageService::routeMessage(Json{{"type", "ORDER_RECALL"}, {"payload", {{"order_id", 7}}}}),
                 FormatError);
    EXPECT_THROW(ScreenCommMessageService::routeMessage(Json{{"type", 1}}), FormatError);
    EXPECT_THROW(ScreenCommMessageService::routeMessage(Json{{"type", "ORDER_SYNC"}, {"payload", "x"}}), FormatError);
}

TEST(ScreenCommAck, BuildsAndMatchesAcknowledgements) {
    FakeClock clock{kNow};
    ScreenCommOutboundService builders(clock);
    const auto ack = builders.buildAck(std::string("me"), "m-1");
    // An acknowledgement has no message_id of its own at the top level; the id in its payload is
    // that of the command it answers.
    EXPECT_EQ(ack.dump(), R"({"type":"SCREEN_COMM_ACK","version":"1.0","timestamp":1750000000000,)"
                          R"("source_id":"me","payload":{"message_id":"m-1"}})");
    // The expected id is trimmed before comparing, so " m-1 " matches "m-1".
    EXPECT_TRUE(ScreenCommMessageService::matchesAck(ack.dump(), " m-1 "));
    // The id is also accepted at the top level when there is no payload.
    EXPECT_TRUE(ScreenCommMessageService::matchesAck(R"({"type":"SCREEN_COMM_ACK","message_id":"m-1"})", "m-1"));
    // A payload that is not an object, another message type, and text that is not JSON all give
    // false instead of throwing.
    EXPECT_FALSE(ScreenCommMessageService::matchesAck(R"({"type":"SCREEN_COMM_ACK","payload":"m-1"})", "m-1"));
    EXPECT_FALSE(ScreenCommMessageService::matchesAck(R"({"type":"ORDER_SYNC","message_id":"m-1"})", "m-1"));
    EXPECT_FALSE(ScreenCommMessageService::matchesAck("not json", "m-1"));
}
