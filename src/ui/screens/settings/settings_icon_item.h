#pragma once
// SettingsIcon in QML (module Kds.Settings): the settings page's icons, drawn
// as plain shapes on a 24-unit grid (no icon font ships with the program).
// `name` is one of the Material names the page uses: devices, view_module,
// receipt, timer, volume, printer, hub, settings, info, language,
// chevron_right, arrow_back, computer, computer_outlined, check_circle,
// refresh, restore, sweep; any other name draws nothing.
#include "ui/widgets/glyph_icon_item.h"

namespace kds {

class SettingsIconItem : public GlyphIconItem {
    Q_OBJECT

public:
    explicit SettingsIconItem(QQuickItem* parent = nullptr);
};

} // namespace kds
