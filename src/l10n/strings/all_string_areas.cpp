/*
 * Builds the list of area addresses on the first call and returns the same list afterwards. It
 * holds pointers only, so the areas must live as long as the list is read.
 */
#include "l10n/strings/all_string_areas.h"

#include "l10n/strings/clover_strings.h"
#include "l10n/strings/common_strings.h"
#include "l10n/strings/customer_strings.h"
#include "l10n/strings/kitchen_strings.h"
#include "l10n/strings/regional_strings.h"
#include "l10n/strings/settings_strings.h"

namespace kds {

const std::vector<const StringArea*>& allStringAreas() {
    static const std::vector<const StringArea*> areas{
        &commonStrings(), &settingsStrings(), &kitchenStrings(),
        &regionalStrings(), &cloverStrings(), &customerStrings(),
    };
    return areas;
}

} // namespace kds
