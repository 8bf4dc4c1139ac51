#pragma once
// Every area of interface texts, in merge order: common, settings, kitchen,
// regional, clover, customer. Together they give each of the 247 keys a text in
// each of the six interface languages.
#include <vector>

#include "l10n/strings/string_area.h"

namespace kds {

const std::vector<const StringArea*>& allStringAreas();

} // namespace kds
