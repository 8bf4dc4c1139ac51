#pragma once
// The real repository with switchable faults: while a switch is on, the
// matching write throws StateError("disk gone") instead of writing, so a
// whole transaction that contains it is dropped.
#include "core/errors.h"
#include "data/repositories/order_repository.h"

namespace kds::test {

class FaultyOrderRepository final : public OrderRepository {
public:
    explicit FaultyOrderRepository(OrderRepository& inner) : _inner(inner) {}

    bool failSaves = false;
    bool failDeletes = false;
    // The engine's own records (a point-of-sale message's remembered ids):
    // the message's transaction fails after its order was written to it.
    bool failEngineRecords = false;
    // Only saves of orders whose id contains this text fail (all when empty).
    std::string failSavesOf;

    // How often the stored active orders were read (each read parses them all).
    mutable std::size_t activeReads = 0;

    std::vector<Order> getActiveOrders() const override {
        ++activeReads;
        return _inner.getActiveOrders();
    }
    std::vector<Order> getCompletedOrders(std::size_t limit) const override { return _inner.getCompletedOrders(limit); }
    std::set<std::string> storedOrderIds() const override { return _inner.storedOrderIds(); }
    Task<> saveOrder(const Order& order, StoreTransaction* tx) override {
        if (failSaves && order.id().find(failSavesOf) != std::string::npos) throw StateError("disk gone");
        co_await _inner.saveOrder(order, tx);
    }
    Task<> saveOrderDurably(const Order& order) override {
        if (failSaves && order.id().find(failSavesOf) != std::string::npos) throw StateError("disk gone");
        co_await _inner.saveOrderDurably(order);
    }
    Task<> deleteOrder(const std::string& id, StoreTransaction* tx) override {
        if (failDeletes) throw StateError("disk gone");
        co_await _inner.deleteOrder(id, tx);
    }
    // A move to the completed orders deletes from the active ones.
    Task<> completeOrder(const Order& order, StoreTransaction* tx) override {
        if (failDeletes) throw StateError("disk gone");
        co_await _inner.completeOrder(order, tx);
    }
    Task<Order> recallOrder(const std::string& orderId, StoreTransaction* tx) override {
        return _inner.recallOrder(orderId, tx);
    }
    Task<> cleanupOldOrders(std::chrono::microseconds maxAge, std::size_t maxCount) override {
        return _inner.cleanupOldOrders(maxAge, maxCount);
    }
    Task<> clearAllOrders(StoreTransaction* tx) override { return _inner.clearAllOrders(tx); }
    std::optional<std::string> getEngineRecord(const std::string& key) const override {
        return _inner.getEngineRecord(key);
    }
    Task<> saveEngineRecord(const std::string& key, const std::string& value, StoreTransaction* tx) override {
        if (failEngineRecords) throw StateError("disk gone");
        co_await _inner.saveEngineRecord(key, value, tx);
    }

private:
    OrderRepository& _inner;
};

} // namespace kds::test
