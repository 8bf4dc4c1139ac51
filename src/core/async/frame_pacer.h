#pragma once
// Paces work that only feeds the screen: a task handed over runs once,
// before the next frame is drawn, so that many changes between two frames
// cost one update. Without a pacer, callers run such work at once.
#include <functional>

namespace kds {

class FramePacer {
public:
    virtual ~FramePacer() = default;
    // Runs `task` before the next frame (or soon, when no frame comes).
    virtual void beforeNextFrame(std::function<void()> task) = 0;
};

} // namespace kds
