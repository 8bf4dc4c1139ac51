#pragma once
// Texts of the settings page, in "en", "zh" and "fr".
#include "l10n/strings/string_area.h"

namespace kds {

const StringArea& settingsStrings();

} // namespace kds
