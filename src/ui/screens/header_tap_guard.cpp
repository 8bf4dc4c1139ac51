#include "ui/screens/header_tap_guard.h"

namespace kds {

bool HeaderTapGuard::admit(std::int64_t nowMs, const QRectF& headerArea, const QPointF& at) {
    if (_lastBumpMs) {
        // A clock set back is no bounce.
        const std::int64_t since = nowMs - *_lastBumpMs;
        if (since >= 0 && since <= kBounceMs && _lastBumpArea.contains(at)) return false;
    }
    _lastBumpMs = nowMs;
    _lastBumpArea = headerArea;
    return true;
}

} // namespace kds
