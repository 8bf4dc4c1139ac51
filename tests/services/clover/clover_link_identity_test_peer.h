#pragma once
// Makes a link identity in memory, without a folder or a worker thread, for
// the tests and benchmarks that need one ready at once.
#include <string>

#include "services/clover/clover_environment.h"
#include "services/clover/clover_link_identity.h"

namespace kds {

class CloverLinkIdentityTestPeer {
public:
    static CloverLinkIdentity::Record generateRecord(const std::string& screenId) {
        return CloverLinkIdentity::_generateRecord(screenId);
    }
    // A fresh identity for `screenId` in this environment; its folder does not
    // exist, so nothing is stored.
    static CloverLinkIdentity make(const std::string& screenId) {
        const auto record = generateRecord(screenId);
        return CloverLinkIdentity(CloverEnvironment::current(), "/nonexistent/clover-link", record.screenId,
                                  record.certificate, record.privateKey);
    }
};

} // namespace kds
