#include "services/screen_comm/screen_comm_outbox.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>

#include "core/errors.h"
#include "core/utils/bounded_json.h"
#include "data/datasources/local/hive_database.h"

namespace kds {

ScreenCommOutbox::Callbacks ScreenCommOutbox::callbacksFor(HiveDatabase& db) {
    Callbacks callbacks;
    callbacks.read = [&db](const StoreTransaction* tx) { return db.getSettingValue(kScreenCommOutboxKey, tx); };
    // A coroutine, so the text lives in its frame until the write is done.
    callbacks.write = [&db](std::string text, StoreTransaction* tx) -> Task<> {
        const std::string key = kScreenCommOutboxKey;
        auto writing = db.saveSettingValue(key, std::move(text), tx);
        co_await std::move(writing);
    };
    callbacks.transaction = [&db](TransactionAction action) { return db.transaction(std::move(action)); };
    return callbacks;
}

ScreenCommOutbox::ScreenCommOutbox(ReadDocument read, WriteDocument write, RunTransaction transaction)
    : _read(std::move(read)), _write(std::move(write)), _transaction(std::move(transaction)) {}

ScreenCommOutbox::ScreenCommOutbox(Callbacks callbacks)
    : ScreenCommOutbox(std::move(callbacks.read), std::move(callbacks.write), std::move(callbacks.transaction)) {}

namespace {
// What nothing stored reads as.
ScreenCommOutbox::Json defaultDocument() {
    ScreenCommOutbox::Json document = ScreenCommOutbox::Json::object();
    document["pending"] = ScreenCommOutbox::Json::array();
    document["totals"] = ScreenCommOutbox::Json::object();
    return document;
}

ScreenCommOutbox::Json parseDocument(const std::optional<std::string>& text) {
    if (!text) return defaultDocument();
    auto document = parseBoundedJson<ScreenCommOutbox::Json>(*text);
    if (!document.is_object()) throw FormatError("Invalid screen comm outbox: not a JSON object");
    return document;
}

bool hasMessageId(const ScreenCommOutbox::Json& entry, const std::string& messageId) {
    if (!entry.is_object()) return false;
    const auto message = entry.find("message");
    return message != entry.end() && message->is_object() &&
           message->value("message_id", ScreenCommOutbox::Json(nullptr)) == messageId;
}
std::optional<std::string> targetDeviceOf(const ScreenCommOutbox::Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const auto target = entry.find("target");
    if (target == entry.end() || !target->is_object()) return std::nullopt;
    const auto id = target->find("deviceId");
    if (id == target->end() || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
}

std::int64_t deliverySequenceOf(const ScreenCommOutbox::Json& entry) {
    if (!entry.is_object()) return 0;
    const auto message = entry.find("message");
    if (message == entry.end() || !message->is_object()) return 0;
    const auto sequence = message->find("delivery_sequence");
    return sequence != message->end() && sequence->is_number_integer() ? sequence->get<std::int64_t>() : 0;
}

} // namespace

void ScreenCommOutbox::_renumberPassed(State& state, const std::string& deviceId, std::int64_t acknowledged) {
    // A receiver may keep only the highest number it applied: a command held
    // back (refused) while a later one of the same station got through would
    // read as a repeat there. It gets a fresh number, in list order; a copy
    // of one that was applied after all (its acknowledgement lost) is known
    // to the receiver by its message id ("receivedCommands").
    Json& sent = state.head["sentSequences"];
    if (!sent.is_object()) sent = Json::object();
    for (auto& pending : state.pending) {
        const Json& entry = pending->json;
        if (isSetAside(entry) || targetDeviceOf(entry) != deviceId) continue;
        const std::int64_t sequence = deliverySequenceOf(entry);
        if (sequence <= 0 || sequence >= acknowledged) continue;
        std::int64_t next = acknowledged + 1;
        if (const auto it = sent.find(deviceId); it != sent.end() && it->is_number_integer()) {
            next = std::max(next, it->get<std::int64_t>() + 1);
        }
        sent[deviceId] = next;
        Json renumbered = entry;
        renumbered["message"]["delivery_sequence"] = next;
        pending = std::make_shared<const PendingEntry>(std::move(renumbered));
    }
}

ScreenCommOutbox::State ScreenCommOutbox::State::from(Json document) {
    State state;
    const auto pending = document.find("pending");
    if (pending != document.end() && pending->is_array()) {
        state.pending.reserve(pending->size());
        for (auto& entry : *pending) state.pending.push_back(std::make_shared<const PendingEntry>(std::move(entry)));
        *pending = Json::array();
    }
    state.head = std::move(document);
    return state;
}

ScreenCommOutbox::Json ScreenCommOutbox::State::document() const {
    Json document = head;
    const auto pendingList = document.find("pending");
    if (pendingList != document.end() && pendingList->is_array()) {
        for (const auto& entry : pending) pendingList->push_back(entry->json);
    }
    return document;
}

std::string ScreenCommOutbox::State::text() const {
    // The same text as document().dump(), with the entries' kept texts.
    std::vector<std::pair<std::string, std::string>> parts;
    std::size_t size = 2;
    for (const auto& [key, value] : head.items()) {
        const bool isList = key == "pending" && value.is_array();
        parts.emplace_back(Json(key).dump(), isList ? std::string() : value.dump());
        size += parts.back().first.size() + parts.back().second.size() + 2;
        if (isList) {
            for (const auto& entry : pending) size += entry->text.size() + 1;
            size += 2;
        }
    }
    std::string text;
    text.reserve(size);
    text += '{';
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& [key, value] = parts[i];
        if (i) text += ',';
        text += key;
        text += ':';
        if (key == "\"pending\"" && value.empty()) {
            text += '[';
            for (std::size_t j = 0; j < pending.size(); ++j) {
                if (j) text += ',';
                text += pending[j]->text;
            }
            text += ']';
        } else {
            text += value;
        }
    }
    text += '}';
    return text;
}

const ScreenCommOutbox::State& ScreenCommOutbox::_state() const {
    if (!_committed) _committed = State::from(parseDocument(_read(nullptr)));
    return *_committed;
}

std::vector<std::shared_ptr<const ScreenCommOutbox::Json>> ScreenCommOutbox::pendingSnapshot() const {
    std::vector<std::shared_ptr<const Json>> entries;
    const auto& state = _state();
    entries.reserve(state.pending.size());
    // Each pointer shares its entry's ownership.
    for (const auto& entry : state.pending) entries.emplace_back(entry, &entry->json);
    return entries;
}

ScreenCommOutbox::Json ScreenCommOutbox::document(const StoreTransaction* tx) const {
    if (tx) return parseDocument(_read(tx));
    return _state().document();
}

ScreenCommOutbox::Json ScreenCommOutbox::pendingEntries(const StoreTransaction* tx) const {
    if (!tx) {
        Json entries = Json::array();
        for (const auto& entry : _state().pending) entries.push_back(entry->json);
        return entries;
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

namespace {

constexpr std::size_t kDigestLength = 16;

// Whether the digest list holds `digest` at one of its digest positions.
bool holdsDigest(const ScreenCommOutbox::Json& document, const std::string& digest) {
    const auto list = document.find("receivedCommands");
    if (list == document.end() || !list->is_string()) return false;
    const auto& text = list->get_ref<const std::string&>();
    for (std::size_t at = 0; at + kDigestLength <= text.size(); at += kDigestLength) {
        if (text.compare(at, kDigestLength, digest) == 0) return true;
    }
    return false;
}

// One bit of a 64-bit value per number of the window.
static_assert(ScreenCommOutbox::kReceivedGapWindow == 64);

// The numbers below a stream's mark that were not applied: bit i stands for
// the number mark - 1 - i. What "receivedGaps" holds for the key when it was
// written with this mark; none (all applied) otherwise, as a mark moved by a
// program that does not keep gaps means.
std::uint64_t gapsOf(const ScreenCommOutbox::Json& document, const std::string& key, std::int64_t mark) {
    const auto gaps = document.find("receivedGaps");
    if (gaps == document.end() || !gaps->is_object()) return 0;
    const auto entry = gaps->find(key);
    if (entry == gaps->end() || !entry->is_array() || entry->size() != 2 || !(*entry)[0].is_number_integer() ||
        (*entry)[0].get<std::int64_t>() != mark || !(*entry)[1].is_string()) {
        return 0;
    }
    const auto& text = (*entry)[1].get_ref<const std::string&>();
    if (text.size() != 16) return 0;
    std::uint64_t bits = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return 0;
        bits = bits << 4 | static_cast<std::uint64_t>(digit);
    }
    return bits;
}

std::string gapsText(std::uint64_t bits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, bits >>= 4) text[static_cast<std::size_t>(i)] = kDigits[bits & 0xf];
    return text;
}

} // namespace

std::optional<std::string> ScreenCommOutbox::_commandDigest(const ScreenCommandReceipt& receipt) {
    if (!receipt.messageId || receipt.messageId->empty()) return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(receipt.sourceId.data(), static_cast<qsizetype>(receipt.sourceId.size())));
    hash.addData(QByteArrayView("\n", 1));
    hash.addData(QByteArrayView(receipt.messageId->data(), static_cast<qsizetype>(receipt.messageId->size())));
    return hash.result().left(kDigestLength / 2).toHex().toStdString();
}

bool ScreenCommOutbox::hasReceived(const std::optional<ScreenCommandReceipt>& receipt,
                                   const StoreTransaction* tx) const {
    if (!receipt) return false;
    const Json fromStore = tx ? this->document(tx) : Json();
    const Json& document = tx ? fromStore : _state().head;
    // A copy of an applied command may come with a new number (held back,
    // then numbered again past a later one): its id tells it.
    if (const auto digest = _commandDigest(*receipt); digest && holdsDigest(document, *digest)) return true;
    const auto received = document.find("receivedSequences");
    if (received == document.end() || !received->is_object()) return false;
    const auto key = receipt->key();
    const auto entry = received->find(key);
    const std::int64_t stored = entry != received->end() && entry->is_number_integer() ? entry->get<std::int64_t>() : 0;
    if (stored < receipt->sequence) return false;
    // Below the mark: applied, unless it is one of the numbers passed over
    // (refused, or not arrived yet, while a later one was applied).
    const std::int64_t below = stored - receipt->sequence;
    if (below < 1 || below > kReceivedGapWindow) return true;
    return (gapsOf(document, key, stored) >> (below - 1) & 1u) == 0;
}

Task<> ScreenCommOutbox::_change(Mutation mutation, PersistStep persist) {
    auto job = [this, &mutation, &persist]() -> Task<> {
        std::optional<State> changed;
        TransactionAction action = [this, &mutation, &persist, &changed](StoreTransaction& tx) -> Task<> {
            // A copy of the committed state (the head and pointers to the
            // entries): it replaces the kept one only once the transaction
            // committed. Without a kept one, read inside the transaction.
            State state = _committed ? *_committed : State::from(this->document(&tx));
            mutation(state);
            if (persist) {
                auto persisting = persist(tx);
                co_await std::move(persisting);
            }
            auto writing = _write(state.text(), &tx);
            co_await std::move(writing);
            changed = std::move(state);
        };
        try {
            auto running = _transaction(std::move(action));
            co_await std::move(running);
        } catch (...) {
            // What the store holds after a failed commit is read again.
            _committed.reset();
            throw;
        }
        if (changed) _committed = std::move(*changed);
    };
    auto queued = _changes.run(std::move(job));
    co_await std::move(queued);
}

void ScreenCommOutbox::_number(State& state, const ScreenCommSendCommand& command, const KDSScreen& target) {
    Json& document = state.head;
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
    state.pending.push_back(std::make_shared<const PendingEntry>(std::move(entry)));
}

Task<> ScreenCommOutbox::addAll(std::vector<std::pair<ScreenCommSendCommand, KDSScreen>> commands,
                                PersistStep persist) {
    Mutation mutation = [&commands](State& state) {
        for (const auto& [command, target] : commands) _number(state, command, target);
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
    Mutation mutation = [&messageId](State& state) {
        std::optional<std::string> deviceId;
        std::int64_t sequence = 0;
        for (const auto& pending : state.pending) {
            if (!hasMessageId(pending->json, messageId)) continue;
            deviceId = targetDeviceOf(pending->json);
            sequence = std::max(sequence, deliverySequenceOf(pending->json));
        }
        std::erase_if(state.pending, [&](const auto& pending) { return hasMessageId(pending->json, messageId); });
        if (deviceId) _renumberPassed(state, *deviceId, sequence);
    };
    auto changing = _change(std::move(mutation), {});
    co_await std::move(changing);
}

Task<> ScreenCommOutbox::setAside(std::string messageId) {
    auto marking = setAside(std::set<std::string>{std::move(messageId)});
    co_await std::move(marking);
}

Task<> ScreenCommOutbox::setAside(std::set<std::string> messageIds) {
    Mutation mutation = [&messageIds](State& state) {
        std::size_t setAsideCount = 0;
        for (auto& pending : state.pending) {
            const Json& current = pending->json;
            const auto message = current.is_object() ? current.find("message") : current.end();
            const bool named = message != current.end() && message->is_object() &&
                               message->contains("message_id") && (*message)["message_id"].is_string() &&
                               messageIds.count((*message)["message_id"].get<std::string>()) > 0;
            if (named && !isSetAside(current)) {
                Json entry = current;
                entry["setAside"] = true;
                pending = std::make_shared<const PendingEntry>(std::move(entry));
            }
            if (isSetAside(pending->json)) ++setAsideCount;
        }
        // Entries set aside are kept for a look, but not without end: the
        // document is rewritten whole on every change.
        for (auto it = state.pending.begin(); setAsideCount > kMaxSetAsideEntries && it != state.pending.end();) {
            if (isSetAside((*it)->json)) {
                it = state.pending.erase(it);
                --setAsideCount;
            } else {
                ++it;
            }
        }
    };
    auto changing = _change(std::move(mutation), {});
    co_await std::move(changing);
}

Task<> ScreenCommOutbox::pruneTotals(std::set<std::string> keptOrderIds) {
    // Nothing to do is the common case: no rewrite then.
    const Json& current = _state().head;
    const auto totals = current.find("totals");
    if (totals == current.end() || !totals->is_object()) co_return;
    const auto orderIdOf = [](const std::string& key) -> std::optional<std::string> {
        const Json parts = parseBoundedJson<Json>(key);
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
    Mutation mutation = [&](State& state) {
        Json& stored = state.head["totals"];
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
    Mutation mutation = [&receipt](State& state) {
        Json& received = state.head["receivedSequences"];
        if (!received.is_object()) received = Json::object();
        const auto key = receipt->key();
        std::int64_t stored = 0;
        if (const auto it = received.find(key); it != received.end() && it->is_number_integer()) {
            stored = it->get<std::int64_t>();
        }
        // Never lower the mark: that would make applied commands count as new.
        const std::int64_t mark = std::max(stored, receipt->sequence);
        // The numbers passed over below the mark wait for their commands: a
        // command refused (or still on its way) while a later one is applied
        // is not a repeat when it comes.
        std::uint64_t gaps = gapsOf(state.head, key, stored);
        if (receipt->sequence > stored) {
            const std::int64_t step = receipt->sequence - stored;
            gaps = step >= kReceivedGapWindow ? 0 : gaps << step;
            const std::int64_t passed = std::min<std::int64_t>(step - 1, kReceivedGapWindow);
            if (passed > 0) gaps |= passed >= kReceivedGapWindow ? ~std::uint64_t{0} : (std::uint64_t{1} << passed) - 1;
            // Numbers start at 1.
            if (mark - 1 < kReceivedGapWindow) gaps &= (std::uint64_t{1} << (mark - 1)) - 1;
        } else if (const std::int64_t below = stored - receipt->sequence; below >= 1 && below <= kReceivedGapWindow) {
            gaps &= ~(std::uint64_t{1} << (below - 1));
        }
        // The entries stand in the order of their last change, so the one
        // left out when a new stream would pass the bound is the stream
        // silent longest: a station uses one stream, and a sender inventing
        // streams cannot grow the document, rewritten whole on every change.
        received.erase(key);
        if (received.size() >= kMaxReceivedStreams) {
            Json kept = Json::object();
            std::size_t skip = received.size() - (kMaxReceivedStreams - 1);
            for (auto& [name, value] : received.items()) {
                if (skip > 0) {
                    --skip;
                    continue;
                }
                kept[name] = std::move(value);
            }
            received = std::move(kept);
        }
        received[key] = mark;
        // Gaps only of the streams kept, and only while some are open.
        if (gaps != 0 || state.head.contains("receivedGaps")) {
            Json& gapsByKey = state.head["receivedGaps"];
            if (!gapsByKey.is_object()) gapsByKey = Json::object();
            Json kept = Json::object();
            for (auto& [name, value] : gapsByKey.items()) {
                if (name != key && received.contains(name)) kept[name] = std::move(value);
            }
            if (gaps != 0) kept[key] = Json::array({mark, gapsText(gaps)});
            gapsByKey = std::move(kept);
        }

        if (const auto digest = _commandDigest(*receipt); digest && !holdsDigest(state.head, *digest)) {
            Json& commands = state.head["receivedCommands"];
            std::string list = commands.is_string() ? commands.get<std::string>() : std::string();
            // Only whole digests count; a damaged tail is dropped.
            list.resize(list.size() - list.size() % kDigestLength);
            list += *digest;
            const std::size_t bound = kMaxReceivedCommands * kDigestLength;
            if (list.size() > bound) list.erase(0, list.size() - bound);
            commands = std::move(list);
        }
    };
    auto changing = _change(std::move(mutation), std::move(persist));
    co_await std::move(changing);
}

} // namespace kds
