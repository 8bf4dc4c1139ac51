#pragma once
// Each of the two printed-order migrations on its own, for the tests that run
// one without the other.
#include "data/datasources/local/box/box.h"
#include "data/migrations/clover_order_migrations.h"

namespace kds {

class CloverOrderMigrationsTestPeer {
public:
    static void migrateCloverOrderTypes(Box& orders, Box& completedOrders, Box& settings) {
        CloverOrderMigrations::_migrateCloverOrderTypes(orders, completedOrders, settings);
    }
    static void migrateCloverNotes(Box& orders, Box& completedOrders, Box& settings) {
        CloverOrderMigrations::_migrateCloverNotes(orders, completedOrders, settings);
    }
};

} // namespace kds
