#pragma once
// Texts shared by every screen (buttons, loading), in "en", "zh" and "fr".
#include "l10n/strings/string_area.h"

namespace kds {

const StringArea& commonStrings();

} // namespace kds
