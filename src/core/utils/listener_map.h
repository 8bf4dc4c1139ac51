#pragma once
// Calls every listener of a map keyed by id, in id order, while listeners
// may let go or join during the calls: one gone is not called after it went,
// one that joined hears the next round.
#include <map>
#include <vector>

namespace kds {

template <class Listener, class... Args>
void callEachListener(const std::map<int, Listener>& listeners, const Args&... args) {
    std::vector<int> ids;
    ids.reserve(listeners.size());
    for (const auto& entry : listeners) ids.push_back(entry.first);
    for (int id : ids) {
        const auto it = listeners.find(id);
        if (it == listeners.end()) continue;
        // A copy: the listener may be erased while it runs.
        const Listener listener = it->second;
        listener(args...);
    }
}

} // namespace kds
