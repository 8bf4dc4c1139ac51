/*
 * Remembers message ids in two parts: the newest as full texts in arrival order, older ones as
 * 64-bit digests in a ring of sealed slots. A lookup tries the open set first, then the digest
 * counts. recordsWith computes what to store without changing the ledger, and remember makes the
 * matching change in memory, so both need the same id and time with no other change between them.
 * restore rebuilds the sealed slots before the open part.
 */
#include "services/pos/pos_message_ledger.h"

#include <QByteArrayView>
#include <QCryptographicHash>

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/utils/bounded_json.h"

namespace kds {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kDigestDigits = 16;
constexpr const char* kLogPrefix = "POSCommunicationService: ";

// Reads back one digest as _sealedText writes it. The exact length means 16 shifts of 4 bits fill
// the 64-bit value without losing a digit; upper-case digits are refused.
std::optional<std::uint64_t> digestFromHex(std::string_view text) {
    if (text.size() != kDigestDigits) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        value <<= 4;
        if (c >= '0' && c <= '9') value |= static_cast<std::uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint64_t>(c - 'a' + 10);
        else return std::nullopt;
    }
    return value;
}

} // namespace

std::string PosMessageLedger::sealedKey(std::size_t slot) { return std::string(kOpenKey) + "." + std::to_string(slot); }

std::uint64_t PosMessageLedger::_digest(const std::string& id) {
    const QByteArray hash = QCryptographicHash::hash(QByteArrayView(id.data(), static_cast<qsizetype>(id.size())),
                                                     QCryptographicHash::Sha256);
    std::uint64_t value = 0;
    // The first hash byte ends up highest. The cast to an unsigned byte matters where char is
    // signed: 0x9c would otherwise extend to a negative number and overwrite the bytes already
    // gathered.
    for (int i = 0; i < 8; ++i) value = (value << 8) | static_cast<std::uint8_t>(hash[i]);
    return value;
}

std::string PosMessageLedger::_sealedText(const Sealed& sealed) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string digests;
    digests.reserve(sealed.digests.size() * kDigestDigits);
    for (const std::uint64_t digest : sealed.digests) {
        // Goes from the highest four bits to the lowest and keeps leading zeros: digest 31 becomes
        // fourteen zeros and "1f". The fixed width lets the digests stand together without
        // separators.
        for (int shift = 60; shift >= 0; shift -= 4) digests.push_back(kHex[(digest >> shift) & 0xf]);
    }
    Json record = Json::object();
    record["sequence"] = sealed.sequence;
    record["sealedAt"] = sealed.sealedAt;
    record["digests"] = std::move(digests);
    return record.dump();
}

std::string PosMessageLedger::_openText(const std::deque<std::string>& ids) {
    Json list = Json::array();
    for (const auto& id : ids) list.push_back(id);
    return list.dump();
}

// Takes a slot's digests out of the shared counts. One digest may occur in several slots, so its
// entry goes when the count reaches zero; an entry left at zero would still be found by contains.
void PosMessageLedger::_forgetSlot(std::size_t slot) {
    auto& held = _slots[slot];
    if (!held) return;
    for (const std::uint64_t digest : held->digests) {
        const auto it = _sealedDigests.find(digest);
        if (it != _sealedDigests.end() && --it->second <= 0) _sealedDigests.erase(it);
    }
    held.reset();
}

// Empties the slot first, so the digests of the part being replaced stop counting.
void PosMessageLedger::_place(std::size_t slot, Sealed sealed) {
    _forgetSlot(slot);
    for (const std::uint64_t digest : sealed.digests) ++_sealedDigests[digest];
    // Stays one past the highest sequence placed, whatever the order of restoring. With sequences
    // 199, 200 and 2 in slots 0, 1 and 2, the next is 201, which falls on slot 2 and replaces the
    // oldest of them.
    _nextSequence = std::max(_nextSequence, sealed.sequence + 1);
    _slots[slot] = std::move(sealed);
}

// Age runs from the time of sealing, not from each id's arrival, and a part exactly 24 hours old
// stays.
void PosMessageLedger::_forgetOlderThan(std::int64_t nowMillis) {
    const std::int64_t oldest = nowMillis - std::chrono::duration_cast<std::chrono::milliseconds>(kRememberedFor).count();
    for (std::size_t slot = 0; slot < _slots.size(); ++slot) {
        if (_slots[slot] && _slots[slot]->sealedAt < oldest) _forgetSlot(slot);
    }
}

// The set refuses duplicates and the deque keeps the order, so the two must change together.
bool PosMessageLedger::_appendOpen(const std::string& id) {
    if (!_openSet.insert(id).second) return false;
    _open.push_back(id);
    return true;
}

void PosMessageLedger::restore(const Read& read, std::int64_t nowMillis) {
    for (std::size_t slot = 0; slot < kSealedSlots; ++slot) {
        const std::string key = sealedKey(slot);
        const auto text = read(key);
        if (!text) continue;
        // Each slot has its own try, so one unreadable record does not cost the others.
        try {
            const Json record = parseBoundedJson<Json>(*text);
            if (!record.is_object()) throw std::runtime_error("not an object");
            Sealed sealed;
            sealed.sequence = record.at("sequence").get<std::int64_t>();
            sealed.sealedAt = record.at("sealedAt").get<std::int64_t>();
            // The upper bound keeps the later sequence + 1 from overflowing; a negative value
            // would give a wrong slot once cast to an unsigned type.
            if (sealed.sequence < 0 || sealed.sequence > (std::int64_t(1) << 48)) throw std::runtime_error("sequence");
            const auto& digests = record.at("digests").get_ref<const std::string&>();
            // Takes whole groups of 16: a text of 50 characters gives three digests and its last
            // two are ignored. A group that is not hex is skipped alone.
            for (std::size_t at = 0; at + kDigestDigits <= digests.size(); at += kDigestDigits) {
                if (const auto digest = digestFromHex(std::string_view(digests).substr(at, kDigestDigits))) {
                    sealed.digests.push_back(*digest);
                }
            }
            _place(slot, std::move(sealed));
        } catch (...) {
            logError(std::string(kLogPrefix) + "Ignoring unreadable remembered message ids " + key);
        }
    }
    // Runs after every slot is placed, so even parts too old to keep have raised the next
    // sequence.
    _forgetOlderThan(nowMillis);
    restoreOpen(read(kOpenKey));
}

void PosMessageLedger::restoreOpen(const std::optional<std::string>& record) {
    if (!record) return;
    Json list;
    try {
        list = parseBoundedJson<Json>(*record);
    } catch (...) {
        // A null value fails the array check below, so unparsable text and a wrong kind share one
        // log line.
        list = Json();
    }
    if (!list.is_array()) {
        logError(std::string(kLogPrefix) + "Ignoring unreadable remembered message ids");
        return;
    }
    // All of them stay in the open part, as stored: the next id seals them
    // together, so the store and the memory never part ways.
    for (const auto& id : list) {
        if (id.is_string()) _appendOpen(id.get<std::string>());
    }
}

bool PosMessageLedger::contains(const std::string& id) const {
    return _openSet.count(id) > 0 || _sealedDigests.count(_digest(id)) > 0;
}

// A known id does not seal, even when the open part is full; with 100 ids open, the next new one
// does.
bool PosMessageLedger::_sealsWith(const std::string& id) const { return !contains(id) && _open.size() >= kOpenIds; }

PosMessageLedger::Sealed PosMessageLedger::_sealedFromOpen(std::int64_t nowMillis) const {
    Sealed sealed;
    sealed.sequence = _nextSequence;
    sealed.sealedAt = nowMillis;
    sealed.digests.reserve(_open.size());
    for (const auto& id : _open) sealed.digests.push_back(_digest(id));
    return sealed;
}

// When sealing, the returned pair belongs together: the open record drops the ids that the sealed
// record now holds. A known id gives back the open part unchanged. No record is removed for parts
// that age out; restore drops those by their time.
PosMessageLedger::Records PosMessageLedger::recordsWith(const std::string& id, std::int64_t nowMillis) const {
    Records records;
    if (_sealsWith(id)) {
        const Sealed sealed = _sealedFromOpen(nowMillis);
        records.emplace_back(sealedKey(static_cast<std::size_t>(sealed.sequence) % kSealedSlots), _sealedText(sealed));
        records.emplace_back(kOpenKey, _openText(std::deque<std::string>{id}));
        return records;
    }
    std::deque<std::string> open = _open;
    if (!contains(id)) open.push_back(id);
    records.emplace_back(kOpenKey, _openText(open));
    return records;
}

void PosMessageLedger::remember(const std::string& id, std::int64_t nowMillis) {
    if (contains(id)) return;
    if (_sealsWith(id)) {
        // The part is built from the open ids before they are cleared, and its slot is worked out
        // before the part is moved away.
        Sealed sealed = _sealedFromOpen(nowMillis);
        const auto slot = static_cast<std::size_t>(sealed.sequence) % kSealedSlots;
        _place(slot, std::move(sealed));
        _open.clear();
        _openSet.clear();
        // Ageing happens here and in restore, not in contains.
        _forgetOlderThan(nowMillis);
    }
    _appendOpen(id);
}

// Counts digests slot by slot, because the shared map holds a repeated digest once.
std::size_t PosMessageLedger::size() const {
    std::size_t count = _open.size();
    for (const auto& slot : _slots) {
        if (slot) count += slot->digests.size();
    }
    return count;
}

} // namespace kds
