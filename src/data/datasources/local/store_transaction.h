#pragma once
// Write entries and the transaction scope of the local store.
//
// Journal form (the text stored under "local_write_transaction" in the box
// "settings" while a transaction commits): a compact JSON array of write
// entries in the order they were made. Each entry is an object with, in this
// order, "box" (box name), "key" (text; null for a clear), "value" (text; null
// for a delete or a clear) and, for a clear only, "clear": true. Record values
// are their JSON texts carried as JSON strings.
//
// Scope: a transaction's action receives its StoreTransaction and passes it
// explicitly to every write (and nested transaction) that belongs to it, also
// through the work it awaits. A write made without it is an unrelated single
// write: it waits in the write queue behind the running transaction and never
// joins it. The scope is a value on the action's call path, not global state,
// so a timer that fires while the action waits cannot slip into it.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kds {

struct StoreWrite {
    std::string box;
    std::optional<std::string> key;   // none for a clear
    std::optional<std::string> value; // none for a delete or a clear
    bool clear = false;

    nlohmann::ordered_json toJson() const;
    static StoreWrite fromJson(const nlohmann::ordered_json& json);
    // The journal text of `writes`: the compact dump of the array of their
    // toJson(), put together without copying the values into JSON first.
    // Keys and values must be valid UTF-8 (every write is checked when made).
    static std::string journalText(const std::vector<StoreWrite>& writes);
    // The same for this one entry: toJson().dump().
    std::string journalEntryText() const;
};

class StoreTransaction {
public:
    const std::vector<StoreWrite>& pending() const { return _pending; }

private:
    friend class HiveDatabase;
    StoreTransaction() = default;
    std::vector<StoreWrite> _pending;
};

} // namespace kds
