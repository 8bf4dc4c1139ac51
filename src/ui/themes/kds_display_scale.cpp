/*
 * Turns a window size and a display-size setting into fixed rail and settings measurements,
 * keeping no state between calls.
 */
#include "ui/themes/kds_display_scale.h"

#include <cmath>

namespace kds {

KdsDisplaySize KdsDisplayScale::_autoSizeFor(double windowWidth, double windowHeight) {
    // Must be tested before large, since every window that passes here also passes the next test.
    // A 1920 x 1080 window is too low for extraLarge and becomes large by its width; 1920 x 1200
    // becomes extraLarge.
    if (windowWidth >= 2200 || (windowWidth >= 1900 && windowHeight >= 1200)) return KdsDisplaySize::extraLarge;
    if (windowWidth >= 1800 || (windowWidth >= 1500 && windowHeight >= 900)) return KdsDisplaySize::large;
    return KdsDisplaySize::standard;
}

KdsDisplayMetrics KdsDisplayScale::resolve(double windowWidth, double windowHeight, KdsDisplaySize size) {
    const KdsDisplaySize resolved =
        size == KdsDisplaySize::automatic ? _autoSizeFor(windowWidth, windowHeight) : size;

    double scale = 1.0;
    KdsDisplayMetrics metrics;
    // Rail sizes and the maximum width are set outright, not scaled: 90 * 1.28 would give 115.2,
    // but large uses 112. A new size needs its own case, or these stay 0.
    switch (resolved) {
    case KdsDisplaySize::large:
        scale = 1.28;
        metrics.railWidth = 112;
        metrics.railButtonSize = 82;
        metrics.settingsMaxWidth = 1800;
        break;
    case KdsDisplaySize::extraLarge:
        scale = 1.45;
        metrics.railWidth = 128;
        metrics.railButtonSize = 94;
        metrics.settingsMaxWidth = 2040;
        break;
    case KdsDisplaySize::automatic:
    case KdsDisplaySize::standard:
        metrics.railWidth = 90;
        metrics.railButtonSize = 64;
        metrics.settingsMaxWidth = 1440;
        break;
    }
    // std::round rounds halves away from zero.
    metrics.settingsSidebarWidth = std::round(260 * scale);
    // For large, 24 * 1.28 = 30.72 becomes 31.
    metrics.settingsGap = std::round(24 * scale);
    metrics.settingsPadding = std::round(16 * scale);
    return metrics;
}

} // namespace kds
