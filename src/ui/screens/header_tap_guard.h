#pragma once
// A bouncing finger on a card header: a wet finger on a kitchen touch screen
// often touches twice, and after the first touch bumps its order the next
// order slides under the finger. A header tap within kBounceMs of a bump,
// inside the area where that bump's header was (scene coordinates), belongs
// to the same touch and acts on nothing; a tap elsewhere, or later, acts and
// becomes the bump the next taps are measured against.
#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <optional>

namespace kds {

class HeaderTapGuard {
public:
    static constexpr std::int64_t kBounceMs = 500;

    // Whether the tap at `at` on a header covering `headerArea` acts.
    bool admit(std::int64_t nowMs, const QRectF& headerArea, const QPointF& at);

private:
    std::optional<std::int64_t> _lastBumpMs;
    QRectF _lastBumpArea;
};

} // namespace kds
