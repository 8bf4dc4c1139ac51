#pragma once
// Texts of the kitchen board, its rail, cards and dialogs, in "en", "zh" and "fr".
#include "l10n/strings/string_area.h"

namespace kds {

const StringArea& kitchenStrings();

} // namespace kds
