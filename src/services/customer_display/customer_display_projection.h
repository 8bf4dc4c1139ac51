#pragma once
// What the guest-facing board shows of the active orders: pure functions.
//
// A guest order is the group of tickets that share a key: the Clover order ID
// printed on the ticket ("clover:" + 13 characters), else the display number
// ("number:" + number). Its source tickets are the order as received, its
// reprints and add-on tickets; its finished-item tickets are those with an
// item carrying forwarded quantities. The order is ready when the finished
// tickets hold, per dish (name, modifiers and notes), at least the quantity
// the source tickets need (reprints count only when nothing else is there).
//
// board() keeps the entries still inside their display window: a ready entry
// for readyDuration from its ready time, a preparing entry for
// waitingDuration from its latest needed ticket; nextChange is the earliest
// moment one of them leaves.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/utils/kds_date_time.h"
#include "data/models/order.h"

namespace kds {

enum class CustomerOrderStatus { preparing, ready };

// "CustomerOrderStatus.preparing" / "CustomerOrderStatus.ready".
std::string toString(CustomerOrderStatus status);

struct CustomerBoardEntry {
    std::string key;
    std::string orderNumber;
    CustomerOrderStatus status = CustomerOrderStatus::preparing;
    KdsDateTime firstSeen;
    KdsDateTime statusTime;

    bool operator==(const CustomerBoardEntry&) const = default;
};

struct CustomerDisplayBoard {
    std::vector<CustomerBoardEntry> preparing;
    std::vector<CustomerBoardEntry> ready;
    std::optional<KdsDateTime> nextChange;

    bool operator==(const CustomerDisplayBoard&) const = default;
};

class CustomerDisplayProjection {
public:
    // One entry per guest order with something to show, in the order each
    // key was first met.
    static std::vector<CustomerBoardEntry> statuses(const std::vector<Order>& orders);
    // readySince: the ready time remembered per key (the entry's statusTime
    // when absent).
    static CustomerDisplayBoard board(const std::vector<CustomerBoardEntry>& entries, const KdsDateTime& now,
                                      std::chrono::microseconds readyDuration,
                                      const std::map<std::string, KdsDateTime>& readySince,
                                      std::chrono::microseconds waitingDuration);

private:
    static std::string _orderKey(const Order& order);
    // Item key (see the .cpp) to total quantity, voided and empty lines left out.
    static std::map<std::string, std::int64_t> _quantities(const std::vector<const Order*>& tickets);
    static std::string _itemKey(const OrderItem& item);
    static KdsDateTime _earliest(const std::vector<const Order*>& tickets);
    static KdsDateTime _latest(const std::vector<const Order*>& tickets);
};

} // namespace kds
