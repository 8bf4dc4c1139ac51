#pragma once
// What the pairing link's tests read of its state beyond its public surface.
#include <cstddef>

#include "services/clover/clover_link_server.h"

namespace kds {

class CloverLinkServerTestPeer {
public:
    static std::size_t connectionsPastTheirRequest(const CloverLinkServer& server) {
        return server._connectionsPastTheirRequest();
    }
};

} // namespace kds
