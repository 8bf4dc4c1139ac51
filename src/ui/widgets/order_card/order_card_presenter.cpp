/*
 * Turns a live order, one segment of it and the board's settings into the nested map that the QML
 * card draws. buildOrderCard works out the order's state first, then from it the header's visual
 * state and the timer's end; colours and texts follow from these. The rows come from the segment's
 * items, grouped by combo and built one at a time. The timing helpers also tell when a live-timed
 * header next changes colour. No state is kept between calls: the current time comes in from the
 * caller, so a map is as current as its last build.
 */
#include "ui/widgets/order_card/order_card_presenter.h"

#include <QUrl>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdio>

#include "data/models/summary_keys.h"
#include "core/utils/text_normalize.h"
#include "core/utils/unicode_text.h"
#include "ui/widgets/order_card/order_card_body.h"
#include "ui/widgets/order_card/order_card_texts.h"

namespace kds {

namespace {

// Settings hold 64-bit minutes; the timing rules count in int.
int minutesArg(std::int64_t minutes) {
    // Without the clamp a huge setting would wrap: 3000000000 minutes would turn into -1294967296
    // and make every order late, where INT_MAX keeps it out of reach.
    return static_cast<int>(std::clamp<std::int64_t>(minutes, INT_MIN, INT_MAX));
}

KdsDateTime plusMinutes(const KdsDateTime& at, std::int64_t minutes) {
    // Beyond about 290000 years the microsecond count would overflow; no
    // threshold of a real board is that far away.
    constexpr std::int64_t kMaxMinutes = INT64_MAX / 60'000'000 / 2;
    // The clamp has to come before the multiplication. Its limit uses half of the 64-bit range,
    // which leaves the other half for the start time that the result is added to.
    return at.addMicros(std::clamp<std::int64_t>(minutes, -kMaxMinutes, kMaxMinutes) * 60'000'000);
}

} // namespace

// --- timing rules of the board ----------------------------------------------

OrderState resolveLiveTimedOrderState(int inProgressMinutes, bool started, int lateMinutes,
                                      const KdsDateTime& startAt, int warningMinutes, const KdsDateTime& now) {
    // Truncated toward zero, as Order::getState counts its minutes.
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - startAt).count();
    // With thresholds 5, 10 and 15, an order 3 minutes old is new when not started and in progress
    // when started. At 9 min 59 s it counts 9 minutes and is still in progress, at 10 it is in
    // warning and at 15 late.
    if (!started && minutes < inProgressMinutes) return OrderState::newOrder;
    // Late is tested before warning, so if the settings put late at or below warning, the order
    // goes straight to late.
    if (minutes >= lateMinutes) return OrderState::late;
    if (minutes < warningMinutes) return OrderState::inProgress;
    return OrderState::warning;
}

// True for an order that counts as completed because its items are done while no completion time
// is recorded. As soon as completedAt is set or the order is cancelled, this turns false and the
// header goes by the plain state again.
bool orderCardUsesLiveCompletedTiming(const Order& order, const KDSSettings& settings, OrderState state) {
    return settings.keepCompletedTicketsLiveTiming() && state == OrderState::completed && !order.completedAt() &&
           order.hasAllItemsCompleted() && order.cancelState() == CancelState::none;
}

OrderState resolveOrderCardVisualState(const Order& order, const KDSSettings& settings, OrderState state,
                                       const KdsDateTime& now) {
    // Any other state passes through untouched. Only a live-timed completed order is aged again,
    // so its header can be green, orange or red instead of the grey of a completed one.
    if (!orderCardUsesLiveCompletedTiming(order, settings, state)) return state;
    return resolveLiveTimedOrderState(minutesArg(settings.inProgressThresholdMinutes()), order.startedAt().has_value(),
                                      minutesArg(settings.lateThresholdMinutes()), order.timingStartAt(),
                                      minutesArg(settings.warningThresholdMinutes()), now);
}

std::optional<KdsDateTime> resolveOrderCardTimerEndTime(const Order& order, const KDSSettings& settings,
                                                        OrderState state) {
    // No end time keeps the timer running. The header colour hangs on the same test, so a header
    // that still ages does not sit beside a stopped timer.
    if (orderCardUsesLiveCompletedTiming(order, settings, state)) return std::nullopt;
    return order.displayCompletedAt();
}

OrderState orderCardState(const Order& order, const KDSSettings& settings, const KdsDateTime& now) {
    // The order here is late, warning, in-progress. All three are ints, so a swapped pair would
    // still compile.
    return order.getState(now, minutesArg(settings.lateThresholdMinutes()),
                          minutesArg(settings.warningThresholdMinutes()),
                          minutesArg(settings.inProgressThresholdMinutes()));
}

std::optional<KdsDateTime> nextLiveTimingBoundary(const Order& order, const KDSSettings& settings,
                                                  const KdsDateTime& now) {
    if (!orderCardUsesLiveCompletedTiming(order, settings, orderCardState(order, settings, now))) return std::nullopt;
    const KdsDateTime start = order.timingStartAt();
    // The in-progress threshold is left out because new and in progress share one header colour,
    // so crossing it changes nothing in the header.
    std::array<KdsDateTime, 2> boundaries{plusMinutes(start, settings.warningThresholdMinutes()),
                                          plusMinutes(start, settings.lateThresholdMinutes())};
    // The settings may hold late below warning; sorting makes the loop return the nearer boundary
    // in either case.
    std::sort(boundaries.begin(), boundaries.end(),
              [](const KdsDateTime& a, const KdsDateTime& b) { return a.isBefore(b); });
    for (const KdsDateTime& boundary : boundaries) {
        // Strictly after now: with a start at 12:00 and thresholds 10 and 15, a call at 12:10
        // returns 12:15 and a call at 12:15 returns none. A boundary equal to now has already
        // taken effect, and returning it would have the caller wait for no time at all.
        if (boundary.isAfter(now)) return boundary;
    }
    return std::nullopt;
}

std::string formatTimerLabel(std::int64_t elapsedMicros) {
    // A clock set back makes the start lie ahead; the label then stays at zero.
    const std::int64_t total = std::max<std::int64_t>(elapsedMicros, 0) / 1'000'000;
    // Each remainder strips the larger units: 93784 s gives 1 day, 7384 / 3600 = 2 hours, 184 / 60
    // = 3 minutes and 4 seconds, which reads "1d 02:03". The seconds show only below one hour.
    const std::int64_t days = total / 86400;
    const std::int64_t hours = total % 86400 / 3600;
    const std::int64_t minutes = total % 3600 / 60;
    const std::int64_t seconds = total % 60;
    char buffer[32];
    // Tested before the other branches, so the day count printed below has at most two digits and
    // the label fits the buffer.
    if (days > 99) return "99d+";
    if (days >= 1) {
        std::snprintf(buffer, sizeof buffer, "%lldd %02lld:%02lld", static_cast<long long>(days),
                      static_cast<long long>(hours), static_cast<long long>(minutes));
    } else if (hours >= 1) {
        std::snprintf(buffer, sizeof buffer, "%02lld:%02lldh", static_cast<long long>(hours),
                      static_cast<long long>(minutes));
    } else {
        std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", static_cast<long long>(minutes),
                      static_cast<long long>(seconds));
    }
    return buffer;
}

// --- the card map -------------------------------------------------------------

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

const char* headerColorOf(const Order& order, OrderState state) {
    // A cancelled order is grey whatever its age, so this comes before the state.
    if (order.cancelState() != CancelState::none) return "#BDBDBD";
    // There is no default case, so the compiler can warn when an enumerator is added; the return
    // after the switch covers values outside the enum. The switches below are built the same way.
    switch (state) {
    case OrderState::newOrder:
    case OrderState::inProgress: return "#66BB6A";
    case OrderState::warning: return "#FFA726";
    case OrderState::late: return "#EF5350";
    case OrderState::completed: return "#BDBDBD";
    }
    return "#BDBDBD";
}

const char* typeColorOf(OrderType type) {
    switch (type) {
    case OrderType::unspecified: return "#E11D48";
    case OrderType::dineIn: return "#6FCF6A";
    case OrderType::pickup: return "#3B82F6";
    case OrderType::delivery: return "#E11D48";
    case OrderType::curbside: return "#14B8A6";
    case OrderType::driveThru: return "#8B5CF6";
    }
    return "#E11D48";
}

// These words are fixed and take no part in the translation lookup.
const char* watermarkOf(CancelState state) {
    switch (state) {
    case CancelState::none: return "";
    case CancelState::canceled: return "CANCELED";
    case CancelState::voided: return "VOID";
    }
    return "";
}

const char* bodyKindName(OrderCardBody body) {
    switch (body) {
    case OrderCardBody::items: return "items";
    case OrderCardBody::printedText: return "printedText";
    case OrderCardBody::printedImage: return "printedImage";
    }
    return "items";
}

// "#RRGGBB" with six hexadecimal digits and nothing else.
bool isValidItemColor(const std::string& color) {
    // The length is tested first, so color[0] is read only when it exists. It also turns away
    // "#FFF" and "#80FFFFFF", which Qt would accept as colours but which break the "#RRGGBB" form
    // promised for nameColor.
    if (color.size() != 7 || color[0] != '#') return false;
    return std::all_of(color.begin() + 1, color.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

std::string upperHex(std::string color) {
    for (char& c : color) {
        // ASCII letters only; the "#" and the digits stay, so "#ff8a00" becomes "#FF8A00".
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    return color;
}

// FNV-1a: a changed image gets a new source, so QML loads it afresh.
std::string imageHash(const std::string& base64) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // Unsigned bytes keep the XOR within the low eight bits, and the unsigned product wraps modulo
    // 2^64, as the hash requires.
    for (unsigned char c : base64) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    char buffer[17];
    // Zero padding gives 16 digits even for a small hash, and the 17th byte of the buffer holds
    // the terminator.
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(hash));
    return buffer;
}

// Qt reads eight digits with the alpha first: 0x73 is 115, and 115 / 255 is about 0.45.
constexpr const char* kDoneColor = "#73111827"; // 111827 at 45 %

// Expects query already trimmed and in lower case, as buildOrderCard passes it; an upper-case
// letter in it would match no name.
QVariantMap buildItem(const Order& order, const OrderItem& item, const OrderCardContext& context,
                      const std::string& query) {
    const LanguageMode mode = context.settings.languageMode();
    // A cancelled order makes all its rows inactive, a voided item only its own. Inactive rows
    // cannot be tapped.
    const bool inactive = order.cancelState() != CancelState::none || item.isVoided();
    const std::int64_t shown = item.effectiveRemainingQuantity();
    const bool outstanding = shown >= 1 && !inactive;
    // Done is the exact opposite of outstanding, so a voided item is drawn as done even with
    // quantity left. A row that is done because nothing remains stays tappable.
    const bool done = !outstanding;
    const bool takeoutHighlighted = order.type() == OrderType::dineIn && item.isTakeout() && !inactive;
    const std::string name = item.displayName(mode);
    bool matched = false;
    if (outstanding) {
        // A search takes the place of the summary highlight: while there is a query, the
        // highlighted key is not looked at. The search finds parts of names, so "burg" matches
        // "Cheeseburger". Done rows do not match either way.
        if (!query.empty()) {
            matched = toLowerUnicode(name).find(query) != std::string::npos;
        } else if (context.highlightedSummaryKey) {
            matched = buildSummaryKeyForItem(item) == *context.highlightedSummaryKey;
        }
    }
    // The callback may be unset, and calling an empty std::function throws, so it is tested first.
    const bool flashing = context.isItemUpdateFlashing && context.isItemUpdateFlashing(order.id(), item.id());

    std::string nameColor = "#111827";
    // The first case that holds wins: done, then the item's own valid colour, then white on the
    // takeout highlight, then the default. A badly formed item colour falls through to the later
    // cases.
    if (done) {
        nameColor = kDoneColor;
    } else if (context.settings.useItemColors() && item.kdsColor() && isValidItemColor(*item.kdsColor())) {
        nameColor = upperHex(*item.kdsColor());
    } else if (takeoutHighlighted) {
        nameColor = "#FFFFFF";
    }
    // A match whitens the modifier and note lines but leaves the name's colour alone; the takeout
    // highlight whitens both, unless the item brings its own name colour.
    const char* lineColor = done ? kDoneColor : (matched || takeoutHighlighted) ? "#FFFFFFFF" : "#FF2563EB";

    QVariantList modifiers;
    for (const Modifier& modifier : item.modifiers()) {
        // Worked out once and used for both the text's prefix and the bold flag, so the two agree.
        const ModifierType type = modifier.displayType();
        modifiers.append(QVariantMap{{"text", qs(card_texts::modifierText(modifier, type, mode))},
                                     {"bold", card_texts::isBoldModifierType(type)}});
    }
    QVariantList notes;
    for (const Modifier& note : card_texts::displayNotesForItem(order, item, context.settings)) {
        notes.append(QVariantMap{{"text", qs(card_texts::noteText(note, mode))}});
    }

    // The casts to qlonglong are needed because QVariant has no constructor for long, which
    // std::int64_t is on 64-bit Linux.
    return QVariantMap{
        {"id", qs(item.id())},
        {"nameText", qs(name)},
        {"nameColor", QString(nameColor.c_str())},
        {"isDone", done},
        {"isTappable", !inactive},
        {"isTakeoutHighlighted", takeoutHighlighted},
        {"isMatched", matched},
        {"isUpdateFlashing", flashing},
        // The measuring asks the same rule, so the label is measured where drawn.
        {"showsTakeoutLabel", card_texts::showsTakeoutLabel(order, item)},
        {"takeoutText", qs(card_texts::takeoutItemText(context.appLanguage))},
        {"shownQuantity", static_cast<qlonglong>(shown)},
        {"maxQuantity", static_cast<qlonglong>(item.quantity())},
        {"lineColor", QString(lineColor)},
        {"modifiers", modifiers},
        {"notes", notes},
    };
}

} // namespace

QVariantMap buildOrderCard(const Order& liveOrder, const OrderLaneCardSegment& segment,
                           const OrderCardContext& context) {
    const std::string& lang = context.appLanguage;
    const KDSSettings& settings = context.settings;
    // The plain state comes first: the header state and the timer end both take it as input. The
    // colours below use the header state, not this one.
    const OrderState state = orderCardState(liveOrder, settings, context.now);
    const OrderState headerState = resolveOrderCardVisualState(liveOrder, settings, state, context.now);
    const std::optional<KdsDateTime> timerEnd = resolveOrderCardTimerEndTime(liveOrder, settings, state);
    const OrderCardBody body = orderCardBodyOf(liveOrder);
    const bool late = headerState == OrderState::late;

    std::string containerKey = "order-card-container-" + liveOrder.id();
    // The first part keeps the bare key; for order 42 the next part gets
    // "order-card-container-42-1", so parts of one order do not share a key.
    if (segment.partIndex > 0) containerKey += "-" + std::to_string(segment.partIndex);

    QString imageSource;
    if (body == OrderCardBody::printedImage) {
        // The source separates id and hash with a slash, so one inside the id must be encoded:
        // "a/b" becomes "a%2Fb". The encoded id is plain ASCII, which is why reading it as Latin-1
        // loses nothing.
        const QByteArray id = QUrl::toPercentEncoding(qs(liveOrder.id()));
        imageSource = "image://printed/" + QString::fromLatin1(id) + "/" +
                      qs(imageHash(liveOrder.printedImageBase64().value_or(std::string())));
    }

    // Normalised once for all rows. A search of blanks becomes empty here and leaves the summary
    // highlight in force.
    const std::string query = toLowerUnicode(trimText(context.searchQuery));
    QVariantList groups;
    // Grouping sees this segment's items alone, so a combo split over two parts forms a group,
    // with its header, in each of them.
    for (const card_texts::ItemGroup& group : card_texts::groupItems(segment.itemsOf(liveOrder))) {
        QVariantList items;
        for (const OrderItem& item : group.items) items.append(buildItem(liveOrder, item, context, query));
        const bool combo = group.comboParentId.has_value();
        groups.append(QVariantMap{
            {"isCombo", combo},
            {"comboId", qs(group.comboParentId.value_or(std::string()))},
            {"headerText", combo ? qs(card_texts::comboHeaderText(group.comboParentName, lang)) : QString()},
            {"items", items},
        });
    }

    // The null in timerEndMs is made from nullptr because an invalid QVariant would reach QML as
    // undefined instead of null.
    return QVariantMap{
        {"orderId", qs(liveOrder.id())},
        {"partIndex", segment.partIndex},
        {"isContinuation", segment.isContinuation},
        {"containerKey", qs(containerKey)},
        {"headerTitle", qs(card_texts::buildHeaderTitle(liveOrder, lang))},
        {"creationTime", qs(card_texts::formatTime(liveOrder.createdAt()))},
        {"continuationTitle", qs(card_texts::continuationTitle(liveOrder, lang))},
        {"headerColor", QString(headerColorOf(liveOrder, headerState))},
        {"headerTitleColor", QString(late ? "#FFFFFF" : "#F9FAFB")},
        // The title colour at 75 %.
        {"creationTimeColor", QString(late ? "#BFFFFFFF" : "#BFF9FAFB")},
        {"showsReprint", liveOrder.isReprint()},
        {"reprintText", qs(card_texts::reprintText(lang))},
        {"showsAddOn", liveOrder.isAddOn()},
        {"addOnText", qs(card_texts::addOnText(lang))},
        {"addOnNumberText", qs(card_texts::addOnNumberText(liveOrder))},
        {"typeLabel", qs(card_texts::typeLabel(liveOrder, lang))},
        {"typeIcon", qs(card_texts::typeIcon(liveOrder))},
        {"typeColor", QString(typeColorOf(liveOrder.type()))},
        {"timerStartMs", static_cast<qlonglong>(liveOrder.timingStartAt().millisSinceEpoch())},
        {"timerEndMs", timerEnd ? QVariant(static_cast<qlonglong>(timerEnd->millisSinceEpoch()))
                                : QVariant::fromValue(nullptr)},
        {"showsNoteBlock", card_texts::showsAllItemNotes(liveOrder, settings)},
        {"noteBlockText", qs(card_texts::allItemNoteText(liveOrder, lang))},
        {"isPriority", liveOrder.isPriority()},
        {"priorityText", qs(card_texts::priorityText(lang))},
        {"bodyKind", QString(bodyKindName(body))},
        {"printedText", body == OrderCardBody::printedText ? qs(liveOrder.printedText().value_or(std::string()))
                                                           : QString()},
        {"printedImageSource", imageSource},
        {"watermark", QString(watermarkOf(liveOrder.cancelState()))},
        {"groups", groups},
    };
}

} // namespace kds
