#pragma once
// Texts about the Clover link (language choice, connection, paper printer,
// printed tickets), in all six languages.
#include "l10n/strings/string_area.h"

namespace kds {

const StringArea& cloverStrings();

} // namespace kds
