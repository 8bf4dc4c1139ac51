#include "di/service_locator.h"

#include <algorithm>

namespace kds {

void ServiceLocator::reset() {
    // Later registrations may use earlier ones: release in reverse order.
    for (auto it = _order.rbegin(); it != _order.rend(); ++it) {
        auto found = _entries.find(*it);
        if (found != _entries.end()) found->second.instance.reset();
    }
    _entries.clear();
    _factories.clear();
    _order.clear();
}

ServiceLocator& serviceLocator() {
    static ServiceLocator* registry = new ServiceLocator(); // lives until the process ends
    return *registry;
}

} // namespace kds
