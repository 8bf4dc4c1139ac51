#pragma once
// Serial queue: tasks run one at a time, in the order they were queued; a task
// that fails reports to its own caller only and never stops the ones behind it.
// The next task is started from the event loop, not from inside the finishing
// one, so a long queue of quick tasks never deepens the stack.
#include <coroutine>
#include <deque>
#include <functional>
#include <type_traits>

#include "core/async/task.h"

namespace kds {

class SerialQueue {
public:
    SerialQueue() = default;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Runs `job` (a callable returning Task<T>) after every task queued before it.
    template <typename Job>
    auto run(Job job) -> std::invoke_result_t<Job> {
        co_await Turn{this};
        Release release{this};
        co_return co_await job();
    }

    bool isBusy() const { return _busy; }
    std::size_t waiting() const { return _waiters.size(); }

private:
    struct Turn {
        SerialQueue* queue;
        bool await_ready() {
            if (queue->_busy) return false;
            queue->_busy = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) { queue->_waiters.push_back(handle); }
        void await_resume() {}
    };
    struct Release {
        SerialQueue* queue;
        ~Release() { queue->_handOver(); }
    };

    void _handOver();

    bool _busy = false;
    std::deque<std::coroutine_handle<>> _waiters;
};

} // namespace kds
