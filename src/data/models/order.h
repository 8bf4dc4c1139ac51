#pragma once
// An order (ticket) on this station: an immutable value. Stored as the value
// of the "orders" and "completed_orders" boxes and sent between stations in
// its JSON form.
//
// JSON form (keys in this order, every key always written, absent as null):
//   "id", "posOrderId", "orderNumber", "type", "items", "createdAt",
//   "startedAt", "completedAt", "isAddOn", "addOnSequence", "parentOrderId",
//   "tableNumber", "customerName", "serverName", "guestCount", "isPriority",
//   "isRush", "cancelState", "notes", "isReprint", "orderSource",
//   "serviceMode", "sourceDeviceId", "printedImageBase64", "printedText",
//   "printedTypeLabel"
// Dates as KdsDateTime::toIsoString text, enums by their JSON names, numbers
// as integers. Reading: "id", "orderNumber" required strings; "type" a
// required OrderType name (exact case); "items" a required array of item
// objects; "createdAt" a required date text; "cancelState" defaults to none;
// flags default to false; other fields are optional. Unknown keys are ignored.
// Any failure, also inside an item or modifier, throws FormatError and yields
// no record.
//
// Changes go through copyWith with an edit function, which can replace any
// field and clear optional ones:
//   order.copyWith([&](Order::Fields& f) { f.startedAt.reset(); f.completedAt.reset(); });
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/utils/kds_date_time.h"
#include "data/models/order_enums.h"
#include "data/models/order_item.h"

namespace kds {

// orderSource of an order read from a printed Clover ticket.
inline constexpr std::string_view kCloverPrinterSource = "clover_printer";

class Order {
public:
    // Declaration order; designated initialisers work:
    // Order(Order::Fields{.id = "o1", .orderNumber = "7", .type = OrderType::dineIn,
    //                     .items = {...}, .createdAt = now}).
    struct Fields {
        std::string id;
        std::optional<std::string> posOrderId;
        std::string orderNumber;
        OrderType type = OrderType::unspecified;
        std::vector<OrderItem> items;
        KdsDateTime createdAt;
        std::optional<KdsDateTime> startedAt;
        std::optional<KdsDateTime> completedAt;
        bool isAddOn = false;
        std::optional<std::int64_t> addOnSequence;
        std::optional<std::string> parentOrderId;
        std::optional<std::string> tableNumber;
        std::optional<std::string> customerName;
        std::optional<std::string> serverName;
        std::optional<std::int64_t> guestCount;
        bool isPriority = false;
        bool isRush = false;
        CancelState cancelState = CancelState::none;
        std::optional<std::string> notes;
        bool isReprint = false;
        std::optional<std::string> orderSource;
        std::optional<std::string> serviceMode;
        std::optional<std::string> sourceDeviceId;
        std::optional<std::string> printedImageBase64;
        std::optional<std::string> printedText;
        std::optional<std::string> printedTypeLabel;

        bool operator==(const Fields&) const = default;
    };

    Order(std::string id, std::string orderNumber, OrderType type, std::vector<OrderItem> items,
          KdsDateTime createdAt);
    explicit Order(Fields fields);

    const std::string& id() const { return _fields->id; }
    const std::optional<std::string>& posOrderId() const { return _fields->posOrderId; }
    const std::string& orderNumber() const { return _fields->orderNumber; }
    OrderType type() const { return _fields->type; }
    const std::vector<OrderItem>& items() const { return _fields->items; }
    const KdsDateTime& createdAt() const { return _fields->createdAt; }
    const std::optional<KdsDateTime>& startedAt() const { return _fields->startedAt; }
    const std::optional<KdsDateTime>& completedAt() const { return _fields->completedAt; }
    bool isAddOn() const { return _fields->isAddOn; }
    std::optional<std::int64_t> addOnSequence() const { return _fields->addOnSequence; }
    const std::optional<std::string>& parentOrderId() const { return _fields->parentOrderId; }
    const std::optional<std::string>& tableNumber() const { return _fields->tableNumber; }
    const std::optional<std::string>& customerName() const { return _fields->customerName; }
    const std::optional<std::string>& serverName() const { return _fields->serverName; }
    std::optional<std::int64_t> guestCount() const { return _fields->guestCount; }
    bool isPriority() const { return _fields->isPriority; }
    bool isRush() const { return _fields->isRush; }
    CancelState cancelState() const { return _fields->cancel; }
    const std::optional<std::string>& notes() const { return _fields->notes; }
    bool isReprint() const { return _fields->isReprint; }
    const std::optional<std::string>& orderSource() const { return _fields->orderSource; }
    const std::optional<std::string>& serviceMode() const { return _fields->serviceMode; }
    const std::optional<std::string>& sourceDeviceId() const { return _fields->sourceDeviceId; }
    const std::optional<std::string>& printedImageBase64() const { return _fields->printedImageBase64; }
    const std::optional<std::string>& printedText() const { return _fields->printedText; }
    const std::optional<std::string>& printedTypeLabel() const { return _fields->printedTypeLabel; }
    const Fields& fields() const { return fieldsOf(*_fields); }

    template <typename Edit>
    Order copyWith(Edit&& edit) const {
        Fields next = fieldsOf(*_fields);
        edit(next);
        return Order(std::move(next));
    }

    // Copies share one immutable payload, so copying an order (a board of
    // them, a snapshot of the engine's list) costs a reference count, and a
    // copy compares equal without looking at its fields.
    Order(const Order&) = default;
    Order& operator=(const Order&) = default;
    // No moves: a moved-from order stays a valid copy instead of an empty one.

    bool operator==(const Order& other) const {
        return _fields == other._fields || fieldsOf(*_fields) == fieldsOf(*other._fields);
    }
    // Whether both are copies of one record (equal without comparing).
    bool sharesFieldsWith(const Order& other) const { return _fields == other._fields; }
    std::size_t hash() const;
    // "Order(id: o1, posOrderId: null, ...)"
    std::string toString() const;

    nlohmann::ordered_json toJson() const;
    // Throws FormatError ("Invalid order JSON: missing \"type\"").
    static Order fromJson(const nlohmann::ordered_json& json);

    // --- Derived values. The current time is passed in by the caller, who
    // reads its clock once per operation.

    // completed, else by age in whole minutes (truncated toward zero): not
    // started and below inProgressMinutes -> newOrder; at least lateMinutes ->
    // late; below warningMinutes -> inProgress; otherwise warning.
    OrderState getState(const KdsDateTime& now, int lateMinutes, int warningMinutes,
                        int inProgressMinutes = 2) const;
    // The first instant from now on at which getState, with these thresholds,
    // may answer otherwise; none when it never will (completed, or every
    // threshold behind it). An order whose start lies ahead answers now: its
    // minutes count toward zero, so it is simply asked again.
    std::optional<KdsDateTime> nextStateChangeAt(const KdsDateTime& now, int lateMinutes, int warningMinutes,
                                                 int inProgressMinutes = 2) const;
    // (displayCompletedAt or now) - timingStartAt; negative when the start lies ahead.
    std::chrono::microseconds age(const KdsDateTime& now) const;
    // Earliest item receivedAt; createdAt when no item has one.
    KdsDateTime timingStartAt() const;
    // completedAt, else (all items done) the latest item completedAt.
    std::optional<KdsDateTime> displayCompletedAt() const;
    // Has items and every item's remaining quantity is exactly 0.
    bool hasAllItemsCompleted() const;
    // Each item with nothing remaining that has a completion time (its own
    // completedAt, else the order's), in item order: that time, and how long
    // the item took from its receivedAt (else the order's createdAt).
    struct DoneItemTime {
        KdsDateTime finishedAt;
        std::chrono::microseconds took;
    };
    const std::vector<DoneItemTime>& doneItemTimes() const { return _fields->doneItemTimes; }

    std::string typeDisplay() const;
    std::string kioskServiceModeDisplay() const;
    std::optional<std::string> cloverTypeLabel() const;
    bool isKioskOrder() const;
    bool isStaffCounterServiceEatHere() const;
    std::string displayOrderNumber() const;

private:
    // What the state checks read, worked out once per record and placed
    // first in it, next to the reference count, so that one cache line
    // answers them: the board, the state tick and the statistics ask for
    // them for every order all the time.
    struct Timing {
        KdsDateTime start;                     // timingStartAt
        std::optional<KdsDateTime> completion; // displayCompletedAt
        bool allDone = false;                  // hasAllItemsCompleted
        bool started = false;                  // startedAt is set
        CancelState cancel = CancelState::none;
    };
    struct Record : Timing, Fields {
        explicit Record(Fields fields);
        std::vector<DoneItemTime> doneItemTimes;
    };
    static const Fields& fieldsOf(const Record& record) { return record; }

    std::shared_ptr<const Record> _fields;
};

// Whether both lists hold copies of the very same records in the same
// places: equal without comparing a field.
inline bool sameRecords(const std::vector<Order>& a, const std::vector<Order>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!a[i].sharesFieldsWith(b[i])) return false;
    }
    return true;
}

} // namespace kds

template <>
struct std::hash<kds::Order> {
    std::size_t operator()(const kds::Order& value) const noexcept { return value.hash(); }
};
