/*
 * Works out two independent scroll targets for a lane, one for the highlighted match and one for
 * an auto-scroll request. It keeps no state: the last focus key and the last handled sequence come
 * in as arguments, and the plan carries the values for the next call.
 */
#include "ui/views/order_lane_focus_planner.h"

#include <QString>

namespace kds {

namespace {

// Seventeen significant digits give different doubles different text, so a segment that moved even
// slightly gets a new focus key.
std::string positionText(double position) { return QString::number(position, 'g', 17).toStdString(); }

} // namespace

OrderLaneFocusPlan OrderLaneFocusPlanner::plan(const OrderLaneCardSegments& segments,
                                               const std::vector<double>& positions,
                                               const std::optional<std::string>& highlightedOrderId,
                                               const std::optional<std::string>& summaryKey,
                                               const std::optional<std::string>& lastFocusKey,
                                               std::int64_t lastHandledAutoScrollSequence,
                                               const std::optional<std::string>& autoScrollOrderId,
                                               std::int64_t autoScrollSequence) const {
    OrderLaneFocusPlan result;
    result.handledAutoScrollSequence = lastHandledAutoScrollSequence;
    // A segment without a position (a caller's short list) cannot be scrolled to.
    const std::size_t count = std::min(segments.size(), positions.size());

    if (highlightedOrderId) {
        for (std::size_t i = 0; i < count; ++i) {
            // The parts of a split order share its id, so the match flag picks the part, and the
            // first such part wins.
            if (segments[i]->orderId == *highlightedOrderId && segments[i]->hasMatch) {
                result.focusSegmentIndex = static_cast<int>(i);
                break;
            }
        }
    }
    if (result.focusSegmentIndex) {
        const double position = positions[static_cast<std::size_t>(*result.focusSegmentIndex)];
        result.focusKey = *highlightedOrderId + "|" + (summaryKey ? *summaryKey : std::string("null")) + "|" +
                          positionText(position);
        // The index and key are set even when the key is unchanged; only the target is withheld.
        // If the match moves from 272 to 544, the key differs and the lane scrolls again.
        if (result.focusKey != lastFocusKey) result.focusTarget = position;
    }

    // If the order's first part is not in the lane, the handled sequence keeps its old value, so
    // the request stays open and a later plan can still serve it.
    if (autoScrollOrderId && autoScrollSequence != lastHandledAutoScrollSequence) {
        for (std::size_t i = 0; i < count; ++i) {
            if (segments[i]->orderId == *autoScrollOrderId && segments[i]->partIndex == 0) {
                result.autoScrollTarget = positions[i];
                result.handledAutoScrollSequence = autoScrollSequence;
                break;
            }
        }
    }
    return result;
}

} // namespace kds
