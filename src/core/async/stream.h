#pragma once
// Broadcast stream: any number of listeners; add() never calls a listener
// directly. Each event is posted to the event loop and delivered after the
// emitting step has finished, in emission order across all streams (posted
// events run first in, first out), to the listeners present at delivery.
#include <QMetaObject>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace kds {

// Ends a listener's subscription when cancelled or destroyed. Safe to outlive
// the stream.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : _cancel(std::move(other._cancel)) { other._cancel = nullptr; }
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            _cancel = std::move(other._cancel);
            other._cancel = nullptr;
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel() {
        if (_cancel) {
            auto cancel = std::move(_cancel);
            _cancel = nullptr;
            cancel();
        }
    }
    bool isActive() const { return static_cast<bool>(_cancel); }

private:
    std::function<void()> _cancel;
};

template <typename T>
class Stream {
public:
    using Listener = std::function<void(const T&)>;

    Stream() : _state(std::make_shared<State>()) {}
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { _state->closed = true; }

    Subscription listen(Listener listener) {
        const auto id = _state->nextId++;
        _state->listeners.emplace(id, std::move(listener));
        std::weak_ptr<State> weak = _state;
        return Subscription([weak, id] {
            if (auto state = weak.lock()) state->listeners.erase(id);
        });
    }

    bool hasListener() const { return !_state->listeners.empty(); }

    void add(T event) {
        if (_state->listeners.empty()) return;
        std::weak_ptr<State> weak = _state;
        QMetaObject::invokeMethod(
            &_state->context,
            [weak, event = std::move(event)] {
                auto state = weak.lock();
                if (!state || state->closed) return;
                // Copy: a listener may subscribe or cancel while we deliver.
                const auto listeners = state->listeners;
                for (const auto& [id, listener] : listeners) {
                    if (state->listeners.count(id)) listener(event);
                }
            },
            Qt::QueuedConnection);
    }

private:
    struct State {
        QObject context; // posted deliveries die with the stream
        std::map<std::uint64_t, Listener> listeners;
        std::uint64_t nextId = 1;
        bool closed = false;
    };
    std::shared_ptr<State> _state;
};

} // namespace kds
