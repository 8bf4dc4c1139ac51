#pragma once
// What the tests reach inside KDSApp: the back-end start, which the program
// runs once after the first frame.
#include "app/kds_app.h"

namespace kds {

class KDSAppTestPeer {
public:
    static Task<> startServices(KDSApp& app) { return app._startServices(); }
};

} // namespace kds
