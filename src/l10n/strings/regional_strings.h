#pragma once
// The common, settings and kitchen texts in the languages their own tables lack:
// "es", "pt" and "ja".
#include "l10n/strings/string_area.h"

namespace kds {

const StringArea& regionalStrings();

} // namespace kds
