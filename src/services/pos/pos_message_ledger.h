#pragma once
// The point-of-sale message ids this station has acknowledged, remembered so
// that a re-send is answered and not applied again: for 24 hours, and at most
// 20,000 of them.
//
// Stored form (settings box), written with the effect of the message that
// adds an id, in one store transaction:
//   "pos_seen_message_ids"     the newest ids as a JSON array of texts,
//                              oldest first (the open part; the only record
//                              an older version of this system kept)
//   "pos_seen_message_ids.<k>" k = 0..198, a sealed part:
//                              {"sequence": n, "sealedAt": ms since the epoch,
//                               "digests": one text of 16 lower-case hex
//                               digits per id (the first 8 bytes of SHA-256
//                               of the id's UTF-8 text), oldest first}
// When an id comes and the open part holds 100 or more, the open part is
// sealed into slot (sequence mod 199), replacing the oldest sealed part, and
// the open part starts again with the new id: a message rewrites about 4 KiB,
// not the whole ledger. A sealed part older than 24 hours is forgotten.
// Records that do not read are logged and left out; nothing else fails.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kds {

class PosMessageLedger {
public:
    static constexpr std::size_t kRememberedIds = 20'000;
    static constexpr std::size_t kOpenIds = 100;
    static constexpr std::size_t kSealedSlots = kRememberedIds / kOpenIds - 1;
    static constexpr std::chrono::hours kRememberedFor{24};
    static constexpr const char* kOpenKey = "pos_seen_message_ids";

    using Read = std::function<std::optional<std::string>(const std::string& key)>;
    // (key, text) pairs to store.
    using Records = std::vector<std::pair<std::string, std::string>>;

    // The key of a sealed slot.
    static std::string sealedKey(std::size_t slot);

    // Reads every stored part; `nowMillis` decides which are too old.
    void restore(const Read& read, std::int64_t nowMillis);
    // Takes the ids of an open-part record (an older version's whole ledger).
    void restoreOpen(const std::optional<std::string>& record);

    bool contains(const std::string& id) const;
    // The records to store with the effect of the message `id` names, so that
    // the store holds what remember(id, nowMillis) makes of the ledger.
    Records recordsWith(const std::string& id, std::int64_t nowMillis) const;
    void remember(const std::string& id, std::int64_t nowMillis);

    std::size_t size() const;

private:
    struct Sealed {
        std::int64_t sequence = 0;
        std::int64_t sealedAt = 0;
        std::vector<std::uint64_t> digests;
    };
    static std::uint64_t _digest(const std::string& id);
    static std::string _sealedText(const Sealed& sealed);
    static std::string _openText(const std::deque<std::string>& ids);
    bool _sealsWith(const std::string& id) const;
    Sealed _sealedFromOpen(std::int64_t nowMillis) const;
    void _place(std::size_t slot, Sealed sealed);
    void _forgetSlot(std::size_t slot);
    void _forgetOlderThan(std::int64_t nowMillis);
    bool _appendOpen(const std::string& id);

    std::deque<std::string> _open;
    std::unordered_set<std::string> _openSet;
    std::vector<std::optional<Sealed>> _slots = std::vector<std::optional<Sealed>>(kSealedSlots);
    std::unordered_map<std::uint64_t, int> _sealedDigests;
    std::int64_t _nextSequence = 0;
};

} // namespace kds
