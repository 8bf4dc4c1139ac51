#pragma once
// One open box: a text-to-text map held in memory and appended frame by frame
// to its data file (format in box_format.h). Synchronous and not thread-safe;
// the store above serialises every call.
//
// Integer keys, which this system never writes, are kept when read: they
// count as live entries, sort first, show up in keys() and entries() as their
// decimal text and survive compaction. get(), containsKey() and remove()
// address text keys only.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/datasources/local/box/box_arena.h"
#include "data/datasources/local/box/box_file.h"
#include "data/datasources/local/box/box_key.h"
#include "data/datasources/local/box/box_lock.h"

namespace kds {

class Box {
public:
    // Opens (creates) box `name` (lower-cased) in folder `home` (created with
    // parents). Throws StateError when the box is open already (here or in
    // another process), FormatError for a data file it cannot read (left as it
    // is), ArgumentError for an unusable name, std::system_error on I/O.
    static std::unique_ptr<Box> open(const std::filesystem::path& home, const std::string& name);
    // Releases the handles and the lock and deletes the lock file.
    ~Box();
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;

    const std::string& name() const { return _name; }

    std::optional<std::string> get(const std::string& key) const;
    // The same without a copy: valid until the next write to the box.
    std::optional<std::string_view> view(const std::string& key) const;
    bool containsKey(const std::string& key) const;
    std::size_t length() const { return _index.size(); }
    // Differs after every change of the entries, and between any two boxes
    // (a reopened one included): readers keep what they derived from the
    // entries for as long as it stays the same.
    std::uint64_t changeStamp() const { return _changeStamp; }
    std::vector<std::string> keys() const;
    std::vector<std::string> values() const;
    std::vector<std::pair<std::string, std::string>> entries() const;
    // The same without copying the values: valid until the next write.
    std::vector<std::pair<std::string, std::string_view>> entryViews() const;
    // An entry's value with its write stamp: the stamp differs after every
    // put of the key (and between any two boxes, a reopened one included)
    // and stays while the value does (a compaction moves frames, not values),
    // so a reader tells an unchanged value by its stamp without comparing text.
    struct StampedView {
        std::string key;
        std::string_view value;
        std::uint64_t writeStamp = 0;
        // An integer key (never written by this system), `key` its decimal text.
        bool integerKey = false;
    };
    std::vector<StampedView> stampedEntryViews() const;
    // The same for one text key, when it is live.
    std::optional<StampedView> stampedView(const std::string& key) const;
    // The text keys put or removed since the change stamp was `stamp`, in
    // the order of the changes (a key may repeat), so a reader that derived
    // something at `stamp` redoes only those keys. None when the box cannot
    // tell: `stamp` is not one of its own stamps, the box was cleared since,
    // or more than kChangeLogKept changes came since.
    std::optional<std::vector<std::string>> changedKeysSince(std::uint64_t stamp) const;
    static constexpr std::size_t kChangeLogKept = 512;

    // One frame per pair, all appended in one write; the last pair wins for a
    // repeated key. ArgumentError for a key over 255 bytes, text that is not
    // UTF-8 or a value too large for a frame: then nothing is written. A failed
    // write leaves the file and the entries as they were.
    void putAll(const std::vector<std::pair<std::string, std::string>>& pairs);
    void put(const std::string& key, const std::string& value);
    // The same, keeping `value` itself rather than a copy of it.
    void put(const std::string& key, std::string&& value);
    // A deletion frame when the key is present; no write at all otherwise.
    void remove(const std::string& key);
    // Runs now, while `key` is still live, the compaction that removing it
    // would start by itself (the same rule and gate), without the
    // before-compaction hook: `key`'s frame is copied and synced with the
    // others. For an owner whose value must stay on the disk until it syncs
    // the removal (a journal), which the hook would otherwise have to settle
    // first. The removal that follows starts no compaction of its own.
    void compactAheadOfRemoving(const std::string& key);
    // Empties the box and truncates the data file to zero length.
    void clear();
    // Forces the bytes written so far to the disk. Once a sync of the file
    // has failed, the disk may have dropped the bytes it was to write while
    // their pages count as written (Linux marks them clean), so no later sync
    // covers them: the next flush writes the file anew from the entries in
    // memory instead (rewriteAfterFailedSync).
    void flush();
    // A sync of the data file run elsewhere (a sync round's) failed.
    void noteFailedSync() { _syncFailed = true; }
    bool syncFailed() const { return _syncFailed; }
    // When a sync of the data file has failed since it was last written
    // whole: every live frame encoded again from memory into a fresh file,
    // synced, renamed over the data file, the folder synced. Nothing otherwise.
    void rewriteAfterFailedSync();
    // Flushes several boxes with their disk writes overlapping: all are
    // started, then each is synced in turn. The first error stops it.
    static void flushTogether(const std::vector<Box*>& boxes);
    // The data file's sync, to be run elsewhere (box_file.h): it covers the
    // bytes written before this call.
    box::SyncTarget syncTarget() const { return box::SyncTarget::of(_appender); }
    // Rewrites the data file with the live frames only; nothing to do when no
    // frame is obsolete.
    void compact();
    std::size_t obsoleteCount() const { return _obsoleteCount; }
    // The compaction rule says a compaction is due now.
    bool compactionDue() const { return _compactionDue(); }
    // The bytes the open skipped as damaged (the first kMaxSkippedKept of
    // them), for an owner that looks for what it lost in them.
    const std::string& skippedAtOpen() const { return _skipped; }
    static constexpr std::size_t kMaxSkippedKept = 1u << 20;
    // Whether bytes the open skipped as damage (not a write cut short at the
    // end), after `key`'s live frame, name that key: the damage may have
    // been a newer frame of it (a deletion, a rewrite), so its live value may
    // be one the box had replaced.
    bool damageAtOpenMayHideNewer(const std::string& key) const;
    // The data file was there at open and held no bytes (a cleared box, or
    // one the disk emptied); false for a file the open created.
    bool emptyFileAtOpen() const { return _emptyFileAtOpen; }
    // Runs before a compaction that a put or delete starts by itself (the
    // compacted file is synced, so the owner may need other files synced
    // first). An error from it skips that compaction.
    void setBeforeCompaction(std::function<void()> hook) { _beforeCompaction = std::move(hook); }
    // Asked before a compaction that a put or delete starts by itself: while
    // it answers true the compaction waits for a later put or delete (or an
    // explicit compact()), unless kCompactionHeldMaxObsolete frames are
    // obsolete. Without a gate a due compaction runs at once.
    void setCompactionGate(std::function<bool()> shouldWait) { _compactionGate = std::move(shouldWait); }

    // A compaction that leaves the event loop free, for an owner that runs
    // its steps. begin (here): a snapshot of the live frames. copy (on any
    // thread, touching only the run): those frames into the compaction file,
    // synced; the box keeps taking writes meanwhile. finish (here, with no
    // write to the box until it returns): the frames written since, the
    // rename and the sync of the folder. A run the box can no longer use (a
    // clear or another compaction came between) finishes as false, with
    // nothing changed; so does a run abandoned after an error.
    class CompactionRun;
    // Null when no frame is obsolete or a run is under way already.
    std::shared_ptr<CompactionRun> beginCompaction();
    static void copyCompaction(CompactionRun& run);
    bool finishCompaction(CompactionRun& run);
    // After a finished run, on any thread: empties the replaced data file
    // and lets it go. Its last close would otherwise free its pages wherever
    // it happens (a sync round's copy of its descriptor, on the event loop).
    static void releaseReplacedFile(CompactionRun& run) noexcept;
    // False once a clear or another compaction has overtaken the run.
    bool isCurrent(const CompactionRun& run) const;
    // Deletes the run's compaction file; the data file stays as it is.
    void abandonCompaction(CompactionRun& run) noexcept;
    // The same for a run whose box is closed already.
    static void discardCompaction(CompactionRun& run) noexcept;
    // When set, a compaction that a put or delete starts by itself is handed
    // to `runner` (which begins it at once or not at all) instead of running
    // inside that put or delete.
    void setCompactionRunner(std::function<void()> runner) { _compactionRunner = std::move(runner); }

    std::filesystem::path dataPath() const;
    std::filesystem::path compactionPath() const;
    std::filesystem::path lockPath() const;

private:
    struct Entry {
        // Values read at open live in the arena; values put since are owned.
        std::string_view loaded;
        std::string owned;
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
        std::uint64_t writeStamp = 0;
        std::string_view value() const { return loaded.data() ? loaded : std::string_view(owned); }
    };
    using Index = std::map<box::BoxKey, Entry, box::BoxKeyLess>;

    Box(std::filesystem::path home, std::string name);

    std::filesystem::path _pathWith(std::string_view extension) const;
    void _restoreLeftoverCompaction();
    void _openDataFile();
    void _load();
    // `owned`, when given, is the text of the last pair, taken over instead of copied.
    void _putFrames(const std::vector<std::pair<std::string_view, std::string_view>>& pairs,
                    std::string* owned = nullptr);
    // The pieces back to back in one write (a frame may come in parts).
    void _append(std::initializer_list<std::string_view> frames);
    void _ensureWritable() const;
    // The compaction rule, for the box with `extraObsolete` more obsolete
    // frames and `fewerLive` fewer live entries than now.
    bool _compactionDue(std::size_t extraObsolete = 0, std::size_t fewerLive = 0) const;
    // What the gate decides for that count: true when the compaction waits.
    bool _compactionHeld(std::size_t obsolete) const;
    void _removeCompactionFile();
    // Reopens the handles on the data file a compaction renamed into place
    // (the box is broken when that fails).
    void _openCompactedFile();
    void _compactIfNeeded();
    // The compaction itself, also with nothing obsolete (a damaged file).
    void _rewriteLive();
    // A compaction a write has made due, with the before-compaction hook
    // first when `runHook`; its failure is logged, not thrown.
    void _compactAfterWrite(bool runHook);
    // The live frames encoded from memory into a fresh file that replaces
    // the data file (see rewriteAfterFailedSync).
    void _rewriteFromMemory();
    // Syncs the folder after a rename into it; a failure counts as a failed
    // sync of the data file, so the next flush renames it in anew.
    void _syncFolderAfterRename();

    std::filesystem::path _home;
    std::string _name;
    box::BoxLock _lock;
    box::FileHandle _reader;
    box::FileHandle _appender;
    box::ValueArena _arena;
    Index _index;
    std::uint64_t _writePosition = 0;
    std::size_t _obsoleteCount = 0;
    std::uint64_t _changeStamp;
    // The keys of the latest changes, each with the change stamp it drew
    // (one for every pair of a putAll), complete from _changeLogBase on.
    std::vector<std::pair<std::uint64_t, std::string>> _changeLog;
    std::uint64_t _changeLogBase;
    void _logChange(std::string_view key);
    // Set when the file no longer matches the index (a failed write could not
    // be rolled back, or the data file could not be reopened after a
    // compaction): further writes are refused rather than misplaced.
    bool _broken = false;
    std::string _skipped;
    // A sync of the data file failed since it was last written whole.
    bool _syncFailed = false;
    bool _emptyFileAtOpen = false;
    // Damage the open met: where its skipped bytes lie in _skipped, and the
    // change stamp drawn there (entries read before it have lower ones).
    struct DamageAtOpen {
        std::size_t skippedBegin = 0;
        std::size_t skippedEnd = 0;
        std::uint64_t stamp = 0;
    };
    std::vector<DamageAtOpen> _damageAtOpen;
    std::function<void()> _beforeCompaction;
    std::function<bool()> _compactionGate;
    std::function<void()> _compactionRunner;
    // Changes whenever the data file is rewritten or emptied: a run begun
    // before no longer matches it.
    std::uint64_t _fileGeneration = 0;
    bool _compactionRunning = false;
};

} // namespace kds
