#pragma once
// Makes a link identity in memory, without a folder or a worker thread, for
// the tests and benchmarks that need one ready at once.
#include <string>

#include "services/clover/clover_link_identity.h"

namespace kds {

class CloverLinkIdentityTestPeer {
public:
    static CloverLinkIdentity::Record generateRecord(const std::string& screenId) {
        return CloverLinkIdentity::_generateRecord(screenId);
    }
};

} // namespace kds
