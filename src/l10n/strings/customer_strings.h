#pragma once
// Texts of the customer display and the screen mode choice, in all six
// languages.
#include "l10n/strings/string_area.h"

namespace kds {

const StringArea& customerStrings();

} // namespace kds
