/*
 * Checks a registry that hands out objects by type: shared ones built at the first get, ready ones
 * stored as given, and new ones from create. Factories may ask the registry for what they need, so
 * one get can set off several builds. Misuse must throw StateError, while an error from a factory
 * reaches the caller unchanged.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "di/service_locator.h"

using namespace kds;

namespace {
// Constructors append here, so the order of builds can be compared; being global, it must be
// cleared before use.
std::vector<std::string> gBuilt;
struct Store {
    Store() { gBuilt.push_back("Store"); }
};
struct Engine {
    explicit Engine(Store& s) : store(s) { gBuilt.push_back("Engine"); }
    Store& store;
};
struct State {
    int id;
};
} // namespace

TEST(ServiceLocator, LazySingletonsFactoriesAndReadyInstances) {
    gBuilt.clear();
    ServiceLocator registry;
    registry.registerLazySingleton<Store>([] { return std::make_unique<Store>(); });
    registry.registerLazySingleton<Engine>([&] { return std::make_unique<Engine>(registry.get<Store>()); });
    int next = 0;
    registry.registerFactory<State>([&] { return std::make_unique<State>(State{++next}); });
    EXPECT_TRUE(gBuilt.empty()) << "registering builds nothing";

    auto& engine = registry.get<Engine>();
    EXPECT_EQ(gBuilt, (std::vector<std::string>{"Store", "Engine"})) << "dependencies are built by the factory";
    EXPECT_EQ(&registry.get<Engine>(), &engine);
    EXPECT_EQ(&engine.store, &registry.get<Store>());

    EXPECT_NE(registry.create<State>()->id, registry.create<State>()->id) << "a factory gives a new object each time";
    // A type registered with registerFactory has no shared object, so get refuses it.
    EXPECT_THROW(registry.get<State>(), StateError);
    EXPECT_THROW(registry.registerLazySingleton<Store>([] { return std::make_unique<Store>(); }), StateError);
    EXPECT_THROW(registry.get<int>(), StateError) << "a type never registered is an error";

    registry.registerSingleton(std::make_unique<std::string>("ready"));
    EXPECT_EQ(registry.get<std::string>(), "ready");
}

TEST(ServiceLocator, AFailedBuildIsReportedAgainAndMayBeRetried) {
    ServiceLocator registry;
    int attempts = 0;
    registry.registerLazySingleton<State>([&]() -> std::unique_ptr<State> {
        // The first call throws, the second builds with id 2, and later calls return that same
        // object.
        if (++attempts == 1) throw std::runtime_error("store not ready");
        return std::make_unique<State>(State{attempts});
    });
    EXPECT_THROW(registry.get<State>(), std::runtime_error);
    // Not mistaken for a service still being built.
    EXPECT_EQ(registry.get<State>().id, 2);
    EXPECT_EQ(&registry.get<State>(), &registry.get<State>());
}
