/*
 * Hands out the version texts compiled in as macros; a build lacking either stops.
 */
#include "runner/runner_version.h"

#ifndef KDS_APP_VERSION
#error "the build sets KDS_APP_VERSION"
#endif
#ifndef KDS_BUILD_NUMBER
#error "the build sets KDS_BUILD_NUMBER"
#endif

namespace kds::runner {

RunnerVersion runnerVersion() { return {KDS_APP_VERSION, KDS_BUILD_NUMBER}; }

} // namespace kds::runner
