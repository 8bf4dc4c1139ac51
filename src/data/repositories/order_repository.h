#pragma once
// The order engine's only way to the stored orders.
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/completion.h"
#include "core/async/task.h"
#include "data/datasources/local/order_local_data_source.h"
#include "data/models/order.h"

namespace kds {

class OrderRepository {
public:
    virtual ~OrderRepository() = default;
    virtual std::vector<Order> getActiveOrders() const = 0;
    virtual std::vector<Order> getCompletedOrders(std::size_t limit) const = 0;
    // The ids of every stored order, active or completed, for bookkeeping
    // that only needs to know which orders still exist. A store that cannot
    // list them without reading the orders reads them.
    virtual std::set<std::string> storedOrderIds() const {
        std::set<std::string> ids;
        for (const Order& order : getActiveOrders()) ids.insert(order.id());
        for (const Order& order : getCompletedOrders(SIZE_MAX)) ids.insert(order.id());
        return ids;
    }
    virtual Task<> saveOrder(const Order& order, StoreTransaction* tx = nullptr) = 0;
    // Synced before it completes: for orders whose sender is told they are stored.
    virtual Task<> saveOrderDurably(const Order& order) = 0;
    // The same write, completing once it is applied (later reads and writes
    // see it); the handle completes once it is on the disk, or fails. A store
    // without that split syncs before it completes.
    virtual Task<Completion<>> applyOrderDurably(const Order& order) {
        co_await saveOrderDurably(order);
        Completion<> synced;
        synced.complete();
        co_return synced;
    }
    virtual Task<> deleteOrder(const std::string& orderId, StoreTransaction* tx = nullptr) = 0;
    virtual Task<> completeOrder(const Order& order, StoreTransaction* tx = nullptr) = 0;
    virtual Task<Order> recallOrder(const std::string& orderId, StoreTransaction* tx = nullptr) = 0;
    virtual Task<> cleanupOldOrders(std::chrono::microseconds maxAge, std::size_t maxCount) = 0;
    virtual Task<> clearAllOrders(StoreTransaction* tx = nullptr) = 0;
    // A small record the engine keeps beside the orders; stores without one
    // keep nothing.
    virtual std::optional<std::string> getEngineRecord(const std::string&) const { return std::nullopt; }
    virtual Task<> saveEngineRecord(const std::string&, const std::string&, StoreTransaction* = nullptr) { co_return; }
};

class OrderRepositoryImpl final : public OrderRepository {
public:
    explicit OrderRepositoryImpl(OrderLocalDataSource& source) : _source(source) {}
    std::vector<Order> getActiveOrders() const override { return _source.getActiveOrders(); }
    std::vector<Order> getCompletedOrders(std::size_t limit) const override { return _source.getCompletedOrders(limit); }
    std::set<std::string> storedOrderIds() const override { return _source.storedOrderIds(); }
    Task<> saveOrder(const Order& order, StoreTransaction* tx = nullptr) override { return _source.saveOrder(order, tx); }
    Task<> saveOrderDurably(const Order& order) override { return _source.saveOrderDurably(order); }
    Task<Completion<>> applyOrderDurably(const Order& order) override { return _source.applyOrderDurably(order); }
    Task<> deleteOrder(const std::string& orderId, StoreTransaction* tx = nullptr) override {
        return _source.deleteOrder(orderId, tx);
    }
    Task<> completeOrder(const Order& order, StoreTransaction* tx = nullptr) override { return _source.completeOrder(order, tx); }
    Task<Order> recallOrder(const std::string& orderId, StoreTransaction* tx = nullptr) override {
        return _source.recallOrder(orderId, tx);
    }
    Task<> cleanupOldOrders(std::chrono::microseconds maxAge, std::size_t maxCount) override {
        return _source.cleanupOldOrders(maxAge, maxCount);
    }
    Task<> clearAllOrders(StoreTransaction* tx = nullptr) override { return _source.clearAllOrders(tx); }
    std::optional<std::string> getEngineRecord(const std::string& key) const override {
        return _source.getEngineRecord(key);
    }
    Task<> saveEngineRecord(const std::string& key, const std::string& value, StoreTransaction* tx = nullptr) override {
        return _source.saveEngineRecord(key, value, tx);
    }

private:
    OrderLocalDataSource& _source;
};

} // namespace kds
