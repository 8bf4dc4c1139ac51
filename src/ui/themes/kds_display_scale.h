#pragma once
// Sizes of the side rail and the settings screen for the display-size setting
// and the window. Resolved sizes (logical pixels):
//
//   size        scale  rail  button  settings max  list  gap  padding
//   standard    1.0     90     64       1440        260   24    16
//   large       1.28   112     82       1800        333   31    20
//   extraLarge  1.45   128     94       2040        377   35    23
//
// The list width, gap and padding are 260, 24 and 16 times the scale, rounded
// to the nearest whole number with halves away from zero.
#include "data/models/settings_enums.h"

namespace kds {

struct KdsDisplayMetrics {
    double railWidth = 0;
    double railButtonSize = 0;
    double settingsMaxWidth = 0;
    double settingsSidebarWidth = 0;
    double settingsGap = 0;
    double settingsPadding = 0;

    bool operator==(const KdsDisplayMetrics&) const = default;
};

class KdsDisplayScale {
public:
    // Pure. `automatic` picks a size from the window; a chosen size is used
    // whatever the window.
    static KdsDisplayMetrics resolve(double windowWidth, double windowHeight, KdsDisplaySize size);

private:
    // Never gives `automatic`. Comparisons are inclusive; first match wins:
    // extraLarge from width 2200, or width 1900 with height 1200; large from
    // width 1800, or width 1500 with height 900; standard otherwise.
    static KdsDisplaySize _autoSizeFor(double windowWidth, double windowHeight);
};

} // namespace kds
