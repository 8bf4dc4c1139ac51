#pragma once
// One-shot completion handle: a hand-over (a point-of-sale order, a station
// command) carries one; the receiver completes it once the change is stored,
// or fails it with the error. Only the first complete/fail counts; later calls
// are ignored. When every copy of the handle is gone without either, the
// waiter sees a failure, so a dropped hand-over is never taken as success.
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/errors.h"

namespace kds {

template <typename T = void>
class Completion {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        std::optional<Value> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
        bool done() const { return value.has_value() || error != nullptr; }
        void resumeWaiters() {
            auto waiters = std::move(this->waiters);
            this->waiters.clear();
            for (auto handle : waiters) handle.resume();
        }
    };

    // Shared by the copies of the handle; its end without a result fails the state.
    struct Token {
        explicit Token(std::shared_ptr<State> s) : state(std::move(s)) {}
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;
        std::shared_ptr<State> state;
        ~Token() {
            if (!state->done()) {
                state->error = std::make_exception_ptr(StateError("Completion handle dropped"));
                state->resumeWaiters();
            }
        }
    };

public:
    Completion() : _state(std::make_shared<State>()), _token(std::make_shared<Token>(_state)) {}

    template <typename U = T>
        requires(!std::is_void_v<U>)
    bool complete(U value) {
        if (_state->done()) return false;
        _state->value.emplace(std::move(value));
        _state->resumeWaiters();
        return true;
    }

    template <typename U = T>
        requires std::is_void_v<U>
    bool complete() {
        if (_state->done()) return false;
        _state->value.emplace();
        _state->resumeWaiters();
        return true;
    }

    bool fail(std::exception_ptr error) {
        if (_state->done()) return false;
        _state->error = error ? error : std::make_exception_ptr(StateError("Completion failed"));
        _state->resumeWaiters();
        return true;
    }

    template <typename E>
    bool failWith(E error) { return fail(std::make_exception_ptr(std::move(error))); }

    bool isCompleted() const { return _state->done(); }
    // Decided, and by a failure.
    bool hasFailed() const { return _state->error != nullptr; }

    // The waiting side. Holds the state only, so waiting never keeps the
    // handle alive.
    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : _state(std::move(state)) {}
        bool await_ready() const noexcept { return _state->done(); }
        void await_suspend(std::coroutine_handle<> handle) { _state->waiters.push_back(handle); }
        T await_resume() {
            if (_state->error) std::rethrow_exception(_state->error);
            if constexpr (!std::is_void_v<T>) return *_state->value;
        }

    private:
        std::shared_ptr<State> _state;
    };

    Awaiter result() const { return Awaiter(_state); }

private:
    std::shared_ptr<State> _state;
    std::shared_ptr<Token> _token;
};

} // namespace kds
