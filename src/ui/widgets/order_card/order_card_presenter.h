#pragma once
// What an order card shows, worked out in C++ so that the QML card only
// draws: texts (translated), colours, the timing rules of the board and the
// item rows with their groups. The card draws one part of the live order; the
// part's item range comes from its segment.
//
// The card map (QVariantMap) handed to OrderCard.qml, keys and values:
//   orderId, partIndex (int), isContinuation (bool)
//   containerKey: "order-card-container-<id>" (+ "-<partIndex>" above 0)
//   headerTitle, creationTime ("h:mm AM"), continuationTitle: text
//   headerColor, headerTitleColor: "#RRGGBB"; creationTimeColor: "#AARRGGBB"
//   (the title colour at 75 %)
//   showsReprint, showsAddOn: bool; reprintText, addOnText ("ADD-ON"),
//   addOnNumberText ("+1"): text
//   typeLabel: text; typeIcon: Material icon name ("restaurant", ...);
//   typeColor: "#RRGGBB"
//   timerStartMs: ms since the epoch; timerEndMs: ms or null (null: runs)
//   showsNoteBlock: bool; noteBlockText: text ("Order note: ...")
//   isPriority: bool; priorityText: text
//   bodyKind: "items", "printedText" or "printedImage"
//   printedText: text ("" unless bodyKind is printedText);
//   printedImageSource: "image://printed/<id>/<hash>" or "" unless
//   printedImage; <id> percent-encoded, <hash> 16 hex digits of the Base64
//   text, so a changed image gets a new source
//   watermark: "", "CANCELED" or "VOID"
//   groups: list of group maps:
//     isCombo (bool), comboId (text, "" for a lone item), headerText (text),
//     items: list of item maps:
//       id, nameText, nameColor ("#RRGGBB" or "#73111827" for done),
//       isDone, isTappable, isTakeoutHighlighted, isMatched, isUpdateFlashing,
//       showsTakeoutLabel: bool; takeoutText: text
//       shownQuantity, maxQuantity: int
//       lineColor: "#AARRGGBB" of modifier and note texts and dots
//       modifiers: list of {text, bold}; notes: list of {text}; the texts
//       as drawn and measured ("! ", "- ", "2 x " and "* " included)
#include <QVariantMap>

#include <functional>
#include <optional>
#include <string>

#include "core/utils/kds_date_time.h"
#include "data/models/kds_settings.h"
#include "data/models/order.h"
#include "data/models/order_enums.h"
#include "ui/widgets/order_card/order_lane_card_segment.h"

namespace kds {

// --- timing rules of the board ----------------------------------------------

OrderState resolveLiveTimedOrderState(int inProgressMinutes, bool started, int lateMinutes,
                                      const KdsDateTime& startAt, int warningMinutes, const KdsDateTime& now);
bool orderCardUsesLiveCompletedTiming(const Order& order, const KDSSettings& settings, OrderState state);
OrderState resolveOrderCardVisualState(const Order& order, const KDSSettings& settings, OrderState state,
                                       const KdsDateTime& now);
std::optional<KdsDateTime> resolveOrderCardTimerEndTime(const Order& order, const KDSSettings& settings,
                                                        OrderState state);
// The card's state for now: Order::getState with the settings' thresholds.
OrderState orderCardState(const Order& order, const KDSSettings& settings, const KdsDateTime& now);
// The next warning or late boundary of a live-timed header strictly after
// now; none when the header is not live-timed or both have passed.
std::optional<KdsDateTime> nextLiveTimingBoundary(const Order& order, const KDSSettings& settings,
                                                  const KdsDateTime& now);

// The type bar's elapsed-time label: "07:42", "01:05h", "2d 03:07", "99d+"
// from 100 whole days; a negative elapsed time (clock set back) reads "00:00".
std::string formatTimerLabel(std::int64_t elapsedMicros);

// --- the card map -------------------------------------------------------------

struct OrderCardContext {
    // The card reads no device id; the default fields spare a random draw.
    KDSSettings settings{KDSSettings::Fields{}};
    std::string appLanguage = "en";
    KdsDateTime now;
    std::optional<std::string> highlightedSummaryKey;
    std::string searchQuery;
    // Whether the item's update highlight is on; none: no orders state.
    std::function<bool(const std::string& orderId, const std::string& itemId)> isItemUpdateFlashing;
};

QVariantMap buildOrderCard(const Order& liveOrder, const OrderLaneCardSegment& segment,
                           const OrderCardContext& context);

} // namespace kds
