/*
 * Hands out the build's version texts; a macro the build leaves undefined becomes an empty string.
 */
#include "ui/screens/settings/app_build_info.h"

#ifndef KDS_APP_VERSION
#define KDS_APP_VERSION ""
#endif
#ifndef KDS_BUILD_NUMBER
#define KDS_BUILD_NUMBER ""
#endif

namespace kds {

AppBuildInfo appBuildInfo() { return {KDS_APP_VERSION, KDS_BUILD_NUMBER}; }

} // namespace kds
