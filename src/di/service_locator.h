#pragma once
// The process-wide service registry. A type is registered once as a lazily
// created singleton (built at its first lookup, then shared), a factory (a new
// instance at every lookup, owned by the caller) or a ready instance (built
// elsewhere). The registry owns singletons and ready instances for the life of
// the process; nothing is unregistered.
#include <any>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "core/errors.h"

namespace kds {

class ServiceLocator {
public:
    template <typename T>
    void registerLazySingleton(std::function<std::unique_ptr<T>()> factory) {
        _add<T>(Entry{Kind::lazySingleton, [factory] { return std::shared_ptr<void>(factory().release(), deleter<T>()); },
                      nullptr});
    }

    template <typename T>
    void registerFactory(std::function<std::unique_ptr<T>()> factory) {
        _add<T>(Entry{Kind::factory, nullptr, nullptr});
        _factories[std::type_index(typeid(T))] = std::make_shared<std::function<std::unique_ptr<T>()>>(std::move(factory));
    }

    template <typename T>
    void registerSingleton(std::unique_ptr<T> instance) {
        _add<T>(Entry{Kind::ready, nullptr, std::shared_ptr<void>(instance.release(), deleter<T>())});
    }

    // The shared instance of a singleton or ready instance; builds a lazy one.
    template <typename T>
    T& get() {
        auto& entry = _entry<T>();
        if (entry.kind == Kind::factory) throw StateError(std::string("Service is a factory, use create: ") + typeid(T).name());
        if (!entry.instance) {
            auto build = std::move(entry.build);
            entry.build = nullptr;
            if (!build) throw StateError(std::string("Service is being built: ") + typeid(T).name());
            // Built completely before the lookup returns; its own lookups may build others.
            std::shared_ptr<void> instance;
            try {
                instance = build();
            } catch (...) {
                // A failed build leaves the service unbuilt, so a later lookup
                // reports its own failure again instead of a cycle.
                _entry<T>().build = std::move(build);
                throw;
            }
            _entry<T>().instance = std::move(instance);
        }
        return *static_cast<T*>(_entry<T>().instance.get());
    }

    // A new instance from a registered factory.
    template <typename T>
    std::unique_ptr<T> create() {
        auto& entry = _entry<T>();
        if (entry.kind != Kind::factory) throw StateError(std::string("Service is not a factory: ") + typeid(T).name());
        auto factory = std::static_pointer_cast<std::function<std::unique_ptr<T>()>>(_factories.at(std::type_index(typeid(T))));
        return (*factory)();
    }

    template <typename T>
    bool isRegistered() const {
        return _entries.count(std::type_index(typeid(T))) > 0;
    }

    // Empties the registry (tests only: production registers once per process).
    void reset();

private:
    enum class Kind { lazySingleton, factory, ready };
    struct Entry {
        Kind kind;
        std::function<std::shared_ptr<void>()> build;
        std::shared_ptr<void> instance;
    };

    template <typename T>
    static auto deleter() {
        return [](void* p) { delete static_cast<T*>(p); };
    }

    template <typename T>
    void _add(Entry entry) {
        const auto key = std::type_index(typeid(T));
        if (_entries.count(key)) throw StateError(std::string("Service registered twice: ") + typeid(T).name());
        _entries.emplace(key, std::move(entry));
        _order.push_back(key);
    }

    template <typename T>
    Entry& _entry() {
        const auto it = _entries.find(std::type_index(typeid(T)));
        if (it == _entries.end()) throw StateError(std::string("Service not registered: ") + typeid(T).name());
        return it->second;
    }

    std::unordered_map<std::type_index, Entry> _entries;
    std::unordered_map<std::type_index, std::shared_ptr<void>> _factories;
    std::vector<std::type_index> _order;
};

// The registry of the process.
ServiceLocator& serviceLocator();
inline ServiceLocator& sl() { return serviceLocator(); }

} // namespace kds
