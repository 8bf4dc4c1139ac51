#pragma once
// Asynchronous operations are QCoro::Task<T>. Tasks start at once and run to
// their first co_await; errors travel through co_await as exceptions.
//
// startDetached is the one way to start a task that nobody waits for: an error
// escaping it is logged as one line instead of terminating the process.
#include <QCoroTask>

#include <exception>
#include <string>

#include "core/log.h"

namespace kds {

template <typename T = void>
using Task = QCoro::Task<T>;

// The result type of a task type: TaskResultT<Task<int>> is int.
template <typename TaskType>
struct TaskResult;
template <typename T>
struct TaskResult<QCoro::Task<T>> {
    using type = T;
};
template <typename TaskType>
using TaskResultT = typename TaskResult<TaskType>::type;

namespace detail {
std::string describeException(std::exception_ptr error);

template <typename T>
Task<> guardDetached(Task<T> task, std::string label) {
    try {
        co_await std::move(task);
    } catch (...) {
        logError(label + ": " + describeException(std::current_exception()));
    }
}
} // namespace detail

// `label` is the log prefix for an escaping error ("OrderService: tick").
template <typename T>
void startDetached(Task<T> task, std::string label) {
    // The guard's own Task is dropped here; QCoro then frees the frame when it ends.
    (void)detail::guardDetached(std::move(task), std::move(label));
}

} // namespace kds
