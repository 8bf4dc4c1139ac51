// Recovery: a journal found in "settings" that is not the last commit's own
// (left by a crash, or by a commit that failed) is replayed, its boxes
// synced, and then deleted. Journal form: store_transaction.h.
#include "data/datasources/local/hive_database.h"

#include <algorithm>

#include "core/errors.h"
#include "core/log.h"
#include "core/utils/bounded_json.h"

namespace kds {

namespace {
constexpr const char* kLogPrefix = "HiveDatabase: ";

// A field of a journal entry for a log line: its text, or its JSON form.
std::string journalText(const HiveDatabase::Json& entry, const char* name) {
    if (!entry.is_object()) return "?";
    const auto it = entry.find(name);
    if (it == entry.end()) return "?";
    if (it->is_string()) return it->get<std::string>().substr(0, 80);
    return it->dump(-1, ' ', false, HiveDatabase::Json::error_handler_t::replace).substr(0, 80);
}
} // namespace

void HiveDatabase::_setAsideJournalBehindDamage() {
    auto& settings = *_boxes.at(kSettingsBox);
    if (!settings.containsKey(kJournalKey) || !settings.damageAtOpenMayHideNewer(kJournalKey)) return;
    // Damage after the journal's frame names the journal: that frame was a
    // newer one of it, its deletion or its rewrite, so the journal standing
    // is one the store had finished with, and records written since (orders
    // synced after it) must not be rolled back by its replay. The boxes keep
    // what they hold; the damaged file is kept beside them (box_format.h).
    logError(std::string(kLogPrefix) +
             "the transaction journal's newest frame in settings is damaged: the older journal is not replayed, "
             "the boxes keep what they hold");
    settings.remove(kJournalKey);
    settings.flush();
}

void HiveDatabase::_recoverTransaction() {
    _ensureOpen();
    _retryUndo();
    auto& settings = *_boxes.at(kSettingsBox);
    const auto stored = settings.view(kJournalKey);
    if (!stored) return;
    // The last commit's own journal: decided and applied already.
    if (_journalLive && *stored == _liveJournal) return;
    const std::optional<std::string> text{std::string(*stored)};
    _journalLive = false;
    _journalSettled = false;
    _liveJournal.clear();
    _journalCovers.clear();
    const auto journal = parseBoundedJson<Json>(*text);
    std::vector<std::string> touched;
    if (journal.is_discarded() || !journal.is_array()) {
        // It can never be applied; keeping it would fail every later start.
        logError(std::string(kLogPrefix) + "dropping an unreadable transaction journal");
    } else {
        for (const auto& entry : journal) {
            std::optional<StoreWrite> write;
            try {
                write = StoreWrite::fromJson(entry);
                _checkWrite(*write);
            } catch (const KdsError& error) {
                // An entry that no replay could ever apply is skipped, so the
                // rest of the transaction still lands and the store keeps working.
                logError(std::string(kLogPrefix) + "skipping a journal entry that cannot be applied (box " +
                         journalText(entry, "box") + ", key " + journalText(entry, "key") + "): " + error.what());
                continue;
            }
            // Disk errors propagate: the journal stays for the next recovery.
            _applyWrite(*write);
            if (std::find(touched.begin(), touched.end(), write->box) == touched.end()) touched.push_back(write->box);
        }
    }
    // A journal left by a failed commit lists the unsettled writes too.
    for (const auto& name : _unsettledBoxes)
        if (std::find(touched.begin(), touched.end(), name) == touched.end()) touched.push_back(name);
    _syncBoxes(touched);
    _forgetUnsettled();
    // Applying the journal again gives the same boxes, so a crash before this
    // delete is repaired by the next recovery.
    settings.remove(kJournalKey);
    settings.flush();
    _journalDeletionUnsynced = false;
}

} // namespace kds
