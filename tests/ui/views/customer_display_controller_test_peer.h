#pragma once
// One recomputation of the guest board on demand, for the benchmark that
// measures it.
#include "ui/views/customer_display_controller.h"

namespace kds {

class CustomerDisplayControllerTestPeer {
public:
    static void refresh(CustomerDisplayController& controller, bool notify) { controller._refresh(notify); }
};

} // namespace kds
