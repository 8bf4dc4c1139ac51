#pragma once
// A frame pacer whose frames the test draws: the work handed over waits
// until frame() runs it.
#include <functional>
#include <vector>

#include "core/async/frame_pacer.h"

namespace kds::test {

class ManualFramePacer final : public FramePacer {
public:
    void beforeNextFrame(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    // Draws one frame: runs the tasks asked for so far.
    void frame() {
        auto due = std::move(tasks);
        tasks.clear();
        for (auto& task : due) task();
    }
    std::vector<std::function<void()>> tasks;
};

} // namespace kds::test
