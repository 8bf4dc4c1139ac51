#include "services/screen_comm/screen_comm_outbox.h"

#include <algorithm>

#include "core/errors.h"
#include "data/datasources/local/hive_database.h"

namespace kds {

ScreenCommOutbox::Callbacks ScreenCommOutbox::callbacksFor(HiveDatabase& db) {
    Callbacks callbacks;
    callbacks.read = [&db](const StoreTransaction* tx) { return db.getSettingValue(kScreenCommOutboxKey, tx); };
    // A coroutine, so the text lives in its frame until the write is done.
    callbacks.write = [&db](std::string text, StoreTransaction* tx) -> Task<> {
        const std::string key = kScreenCommOutboxKey;
        auto writing = db.saveSettingValue(key, text, tx);
        co_await std::move(writing);
    };
    callbacks.transaction = [&db](TransactionAction action) { return db.transaction(std::move(action)); };
    return callbacks;
}

ScreenCommOutbox::ScreenCommOutbox(ReadDocument read, WriteDocument write, RunTransaction transaction)
    : _read(std::move(read)), _write(std::move(write)), _transaction(std::move(transaction)) {}

ScreenCommOutbox::ScreenCommOutbox(Callbacks callbacks)
    : ScreenCommOutbox(std::move(callbacks.read), std::move(callbacks.write), std::move(callbacks.transaction)) {}

ScreenCommOutbox::Json ScreenCommOutbox::defaultDocument() {
    Json document = Json::object();
    document["pending"] = Json::array();
    document["totals"] = Json::object();
    return document;
}

namespace {
ScreenCommOutbox::Json parseDocument(const std::optional<std::string>& text) {
    if (!text) return ScreenCommOutbox::defaultDocument();
    auto document = ScreenCommOutbox::Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) throw FormatError("Invalid screen comm outbox: not a JSON object");
    return document;
}
} // namespace

std::shared_ptr<const ScreenCommOutbox::Json> ScreenCommOutbox::snapshot() const {
    if (!_committed) _committed = std::make_shared<const Json>(parseDocument(_read(nullptr)));
    return _committed;
}

ScreenCommOutbox::Json ScreenCommOutbox::document(const StoreTransaction* tx) const {
    if (tx) return parseDocument(_read(tx));
    return *snapshot();
}

ScreenCommOutbox::Json ScreenCommOutbox::pendingEntries(const StoreTransaction* tx) const {
    if (!tx) {
        const auto committed = snapshot();
        const auto it = committed->find("pending");
        if (it == committed->end() || !it->is_array()) return Json::array();
        return *it;
    }
    const auto document = this->document(tx);
    const auto it = document.find("pending");
    if (it == document.end() || !it->is_array()) return Json::array();
    return *it;
}

bool ScreenCommOutbox::isSetAside(const Json& entry) {
    if (!entry.is_object()) return false;
    const auto it = entry.find("setAside");
    return it != entry.end() && it->is_boolean() && it->get<bool>();
}

bool ScreenCommOutbox::hasReceived(const std::optional<ScreenCommandReceipt>& receipt,
                                   const StoreTransaction* tx) const {
    if (!receipt) return false;
    const auto committed = tx ? nullptr : snapshot();
    const Json fromStore = tx ? this->document(tx) : Json();
    const Json& document = tx ? fromStore : *committed;
    const auto received = document.find("receivedSequences");
    if (received == document.end() || !received->is_object()) return false;
    const auto entry = received->find(receipt->key());
    const std::int64_t stored = entry != received->end() && entry->is_number_integer() ? entry->get<std::int64_t>() : 0;
    return stored >= receipt->sequence;
}

Task<> ScreenCommOutbox::_change(Mutation mutation, PersistStep persist) {
    auto job = [this, &mutation, &persist]() -> Task<> {
        std::optional<Json> changed;
        TransactionAction action = [this, &mutation, &persist, &changed](StoreTransaction& tx) -> Task<> {
            // A copy of the committed document: it replaces the kept one only
            // once the transaction committed. Without a kept one, read inside
            // the transaction.
            Json document = _committed ? *_committed : this->document(&tx);
            mutation(document);
            if (persist) {
                auto persisting = persist(tx);
                co_await std::move(persisting);
            }
            auto writing = _write(document.dump(), &tx);
            co_await std::move(writing);
            changed = std::move(document);
        };
        try {
            auto running = _transaction(std::move(action));
            co_await std::move(running);
        } catch (...) {
            // What the store holds after a failed commit is read again.
            _committed.reset();
            throw;
        }
        if (changed) _committed = std::make_shared<const Json>(std::move(*changed));
    };
    auto queued = _changes.run(std::move(job));
    co_await std::move(queued);
}

void ScreenCommOutbox::_number(Json& document, const ScreenCommSendCommand& command, const KDSScreen& target) {
    Json message = command.message;
    if (!document.contains("streamId")) document["streamId"] = newScreenCommUuid();
    const Json streamId = document["streamId"];

    Json& sent = document["sentSequences"];
    if (!sent.is_object()) sent = Json::object();
    const auto& deviceId = target.deviceId();
    std::int64_t sequence = 1;
    if (const auto it = sent.find(deviceId); it != sent.end() && it->is_number_integer()) {
        sequence = it->get<std::int64_t>() + 1;
    }
    sent[deviceId] = sequence;

    message["delivery_stream_id"] = streamId;
    message["delivery_sequence"] = sequence;

    const auto type = message.find("type");
    if (type != message.end() && type->is_string() && *type == kItemForwardUpdateType) {
        Json payload = message.value("payload", Json::object());
        const auto idOf = [&](const char* key) {
            const auto part = payload.find(key);
            if (part == payload.end() || !part->is_object()) return Json(nullptr);
            return part->value("id", Json(nullptr));
        };
        const std::string forwardingKey = Json::array({deviceId, idOf("order"), idOf("item")}).dump();
        const auto delta = payload.find("delta_quantity");
        if (delta == payload.end() || !delta->is_number_integer()) {
            throw FormatError("Invalid forwarded update: \"delta_quantity\" must be an integer");
        }
        Json& totals = document["totals"];
        if (!totals.is_object()) totals = Json::object();
        std::int64_t total = 0;
        if (const auto it = totals.find(forwardingKey); it != totals.end() && it->is_number_integer()) {
            total = it->get<std::int64_t>();
        }
        total = std::max<std::int64_t>(0, total + delta->get<std::int64_t>());
        totals[forwardingKey] = total;
        payload["forwarded_quantity"] = total;
        message["payload"] = std::move(payload);
    }

    Json entry = Json::object();
    entry["target"] = target.toJson();
    entry["channel"] = toJsonName(command.channel);
    entry["message"] = std::move(message);
    Json& pending = document["pending"];
    if (!pending.is_array()) pending = Json::array();
    pending.push_back(std::move(entry));
}

Task<> ScreenCommOutbox::addAll(std::vector<std::pair<ScreenCommSendCommand, KDSScreen>> commands,
                                PersistStep persist) {
    Mutation mutation = [&commands](Json& document) {
        for (const auto& [command, target] : commands) _number(document, command, target);
    };
    auto changing = _change(std::move(mutation), std::move(persist));
    co_await std::move(changing);
}

Task<> ScreenCommOutbox::add(KDSScreen target, ScreenCommSendCommand command) {
    std::vector<std::pair<ScreenCommSendCommand, KDSScreen>> commands;
    commands.emplace_back(std::move(command), std::move(target));
    auto adding = addAll(std::move(commands));
    co_await std::move(adding);
}

Task<> ScreenCommOutbox::acknowledge(std::string messageId) {
    Mutation mutation = [&messageId](Json& document) {
        const auto pending = document.find("pending");
        if (pending == document.end() || !pending->is_array()) return;
        Json kept = Json::array();
        for (auto& entry : *pending) {
            const bool matches = entry.is_object() && entry.contains("message") && entry["message"].is_object() &&
                                 entry["message"].value("message_id", Json(nullptr)) == messageId;
            if (!matches) kept.push_back(std::move(entry));
        }
        *pending = std::move(kept);
    };
    auto changing = _change(std::move(mutation), {});
    co_await std::move(changing);
}

Task<> ScreenCommOutbox::setAside(std::string messageId) {
    Mutation mutation = [&messageId](Json& document) {
        const auto pending = document.find("pending");
        if (pending == document.end() || !pending->is_array()) return;
        for (auto& entry : *pending) {
            if (!entry.is_object() || !entry.contains("message") || !entry["message"].is_object()) continue;
            if (entry["message"].value("message_id", Json(nullptr)) == messageId) entry["setAside"] = true;
        }
    };
    auto changing = _change(std::move(mutation), {});
    co_await std::move(changing);
}

Task<> ScreenCommOutbox::pruneTotals(std::set<std::string> keptOrderIds) {
    // Nothing to do is the common case: no rewrite then.
    const Json current = document();
    const auto totals = current.find("totals");
    if (totals == current.end() || !totals->is_object()) co_return;
    const auto orderIdOf = [](const std::string& key) -> std::optional<std::string> {
        const Json parts = Json::parse(key, nullptr, false);
        if (!parts.is_array() || parts.size() < 2 || !parts[1].is_string()) return std::nullopt;
        return parts[1].get<std::string>();
    };
    const auto isStale = [&](const std::string& key) {
        const auto orderId = orderIdOf(key);
        return orderId && !keptOrderIds.count(*orderId);
    };
    bool any = false;
    for (const auto& [key, value] : totals->items()) any = any || isStale(key);
    if (!any) co_return;
    Mutation mutation = [&](Json& document) {
        Json& stored = document["totals"];
        if (!stored.is_object()) return;
        Json kept = Json::object();
        for (auto& [key, value] : stored.items()) {
            if (!isStale(key)) kept[key] = std::move(value);
        }
        stored = std::move(kept);
    };
    auto changing = _change(std::move(mutation), {});
    co_await std::move(changing);
}

Task<> ScreenCommOutbox::commitReceived(std::optional<ScreenCommandReceipt> receipt, PersistStep persist) {
    if (!receipt) {
        // Nothing to record: the persist step still needs a transaction to
        // join, but the outbox document and its queue are left alone.
        if (!persist) co_return;
        auto running = _transaction(std::move(persist));
        co_await std::move(running);
        co_return;
    }
    Mutation mutation = [&receipt](Json& document) {
        Json& received = document["receivedSequences"];
        if (!received.is_object()) received = Json::object();
        const auto key = receipt->key();
        std::int64_t stored = 0;
        if (const auto it = received.find(key); it != received.end() && it->is_number_integer()) {
            stored = it->get<std::int64_t>();
        }
        // Never lower the mark: that would make applied commands count as new.
        received[key] = std::max(stored, receipt->sequence);
    };
    auto changing = _change(std::move(mutation), std::move(persist));
    co_await std::move(changing);
}

} // namespace kds
