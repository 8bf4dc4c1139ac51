#include "data/datasources/local/box/box.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "core/errors.h"
#include "core/log.h"
#include "data/datasources/local/box/box_compaction.h"
#include "data/datasources/local/box/box_format.h"
#include "data/datasources/local/box/box_frame.h"

namespace kds {
namespace {

std::string lowerCased(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

bool fileExists(const std::filesystem::path& path) {
    std::error_code error;
    const bool found = std::filesystem::exists(path, error);
    if (error) throw std::system_error(error, "Could not look for " + path.string());
    return found;
}

// One sequence for every box of the process, so no two boxes share a stamp
// (change stamps and write stamps alike), and boxes open on a thread of their own.
std::uint64_t nextChangeStamp() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

Box::Box(std::filesystem::path home, std::string name)
    : _home(std::move(home)), _name(std::move(name)), _changeStamp(nextChangeStamp()), _changeLogBase(_changeStamp) {}

Box::~Box() {
    _reader.close();
    _appender.close();
    _lock.release();
}

std::unique_ptr<Box> Box::open(const std::filesystem::path& home, const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        throw ArgumentError("Invalid box name", "name", name);
    std::unique_ptr<Box> box(new Box(home, lowerCased(name)));

    std::error_code error;
    const bool madeHome = std::filesystem::create_directories(home, error);
    if (error) throw std::system_error(error, "Could not create box folder " + home.string());
    // A folder made here lasts only once its parent is synced; a parent that
    // cannot be synced (not ours to open) leaves it to the disk's own time.
    if (madeHome && home.has_parent_path()) {
        try {
            box::syncFolder(home.parent_path());
        } catch (const std::exception& failure) {
            logError("Box " + box->_name + ": " + failure.what());
        }
    }

    // The lock comes first so that an open refused for a held lock leaves the
    // holder's data and compaction files alone.
    box->_lock = box::BoxLock::acquire(box->lockPath());
    box->_restoreLeftoverCompaction();
    box->_openDataFile();
    box->_load();
    return box;
}

std::filesystem::path Box::_pathWith(std::string_view extension) const {
    return _home / (_name + std::string(extension));
}

std::filesystem::path Box::dataPath() const { return _pathWith(box::kDataExtension); }
std::filesystem::path Box::compactionPath() const { return _pathWith(box::kCompactionExtension); }
std::filesystem::path Box::lockPath() const { return _pathWith(box::kLockExtension); }

void Box::_restoreLeftoverCompaction() {
    const auto data = dataPath();
    const auto compaction = compactionPath();
    if (!fileExists(compaction)) return;
    std::error_code error;
    if (fileExists(data)) {
        // The compaction did not reach its rename; the data file is whole.
        std::filesystem::remove(compaction, error);
        if (error) throw std::system_error(error, "Could not delete " + compaction.string());
        return;
    }
    logLine(box::kRestoringCompactedLine);
    std::filesystem::rename(compaction, data, error);
    if (error) throw std::system_error(error, "Could not rename " + compaction.string());
    box::syncFolder(_home);
}

void Box::_openDataFile() {
    const bool created = !fileExists(dataPath());
    // Append first: it creates a missing data file.
    _appender = box::FileHandle::open(dataPath(), box::FileHandle::Mode::Append);
    _reader = box::FileHandle::open(dataPath(), box::FileHandle::Mode::Read);
    _writePosition = _appender.size();
    _emptyFileAtOpen = !created && _writePosition == 0;
    // A new file's name lasts only once the folder is synced: until the first
    // compaction renamed a file in, a power cut could lose the box's name,
    // and with it every write synced to the file.
    if (created) {
        try {
            box::syncFolder(_home);
        } catch (const std::exception& failure) {
            // As for a failed sync: the next flush renames a fresh file in
            // and syncs the folder again.
            logError("Box " + _name + ": " + failure.what());
            _syncFailed = true;
        }
    }
}

void Box::_load() {
    // Read in chunks through one reused buffer: on this kind of machine the
    // first touch of fresh pages (a mapping or a whole-file buffer) costs far
    // more than copying the same bytes out of the page cache.
    const std::uint64_t end = _reader.size();
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(end, box::kLoadChunkSize)), '\0');
    std::uint64_t bufferStart = 0; // file offset of buffer[0]
    std::size_t buffered = 0;
    // The bytes from `offset` on, at least `wanted` of them where the file has them.
    const auto bytesAt = [&](std::uint64_t offset, std::uint64_t wanted) -> std::string_view {
        wanted = std::min(wanted, end - offset);
        std::size_t skip = static_cast<std::size_t>(offset - bufferStart);
        if (buffered - skip < wanted) {
            std::memmove(buffer.data(), buffer.data() + skip, buffered - skip);
            buffered -= skip;
            bufferStart = offset;
            skip = 0;
            if (buffer.size() < wanted) buffer.resize(static_cast<std::size_t>(wanted));
            // Fill the whole buffer, so that most frames need no read of their own.
            while (buffered < wanted) {
                const std::size_t got = _reader.readAt(bufferStart + buffered, buffer.data() + buffered,
                                                       buffer.size() - buffered);
                if (got == 0) break; // shorter than at open: what is there is all there is
                buffered += got;
            }
        }
        // Never past the size read at open, even if more was read.
        return std::string_view(buffer.data() + skip,
                                static_cast<std::size_t>(std::min<std::uint64_t>(buffered - skip, end - offset)));
    };
    // The values of a file fit in its size, whatever the frames hold.
    _arena = box::ValueArena(static_cast<std::size_t>(end));
    // A whole frame with a right checksum that decodes: its length, or 0.
    const auto frameAt = [&](std::uint64_t at, bool found) -> std::uint32_t {
        if (end - at < box::kMinFrameLength) return 0;
        std::string_view rest = bytesAt(at, box::kLengthFieldSize);
        const std::uint32_t field = box::frameLengthField(rest);
        if (field < box::kMinFrameLength || field > end - at) return 0;
        rest = bytesAt(at, field);
        const std::uint32_t length = box::verifiedFrameLength(rest);
        if (length == 0 || !found) return length;
        // Found by a search inside damaged bytes: only what this system
        // writes (box_format.h says why no stored text can look like it).
        return box::isResyncCandidate(rest.substr(0, length)) ? length : 0;
    };
    // Where the frames go on after a damaged one at `at`: the frame its
    // length field points to when that one is whole, else the next offset
    // where a whole frame begins; `end` when none does.
    const auto resyncAfter = [&](std::uint64_t at) -> std::uint64_t {
        if (end - at >= box::kLengthFieldSize) {
            const std::uint64_t field = box::frameLengthField(bytesAt(at, box::kLengthFieldSize));
            if (field >= box::kMinFrameLength && field < end - at && frameAt(at + field, true) != 0) return at + field;
        }
        for (std::uint64_t next = at + 1; next + box::kMinFrameLength <= end; ++next)
            if (frameAt(next, true) != 0) return next;
        return end;
    };
    bool rewrite = false;
    std::uint64_t offset = 0;
    while (offset < end) {
        const std::uint32_t length = frameAt(offset, false);
        if (length == 0) {
            const std::uint64_t next = resyncAfter(offset);
            logError(std::string(box::kRecoveringCorruptedLine) + " Box " + _name + " (" + dataPath().string() +
                     "): " + std::to_string(next - offset) + " bytes skipped at offset " + std::to_string(offset) +
                     (next == end ? ", the rest of the file." : "."));
            const std::size_t skippedBegin = _skipped.size();
            for (std::uint64_t at = offset; at < next && _skipped.size() < kMaxSkippedKept;) {
                const std::string_view part = bytesAt(at, std::min<std::uint64_t>(next - at, box::kLoadChunkSize));
                const std::size_t take = std::min(part.size(), kMaxSkippedKept - _skipped.size());
                if (take == 0) break;
                _skipped.append(part.substr(0, take));
                at += take;
            }
            const DamageAtOpen damage{skippedBegin, _skipped.size(), nextChangeStamp()};
            if (next == end) {
                // A torn or damaged tail: nothing after it to keep. A frame
                // whose every byte is in the file but does not check is
                // damage rather than a write cut short: the file as it was
                // stays beside the box first, as for damage further in.
                if (end - offset >= box::kLengthFieldSize) {
                    const std::uint64_t field = box::frameLengthField(bytesAt(offset, box::kLengthFieldSize));
                    if (field >= box::kMinFrameLength && field <= end - offset) {
                        box::keepDamagedCopy(dataPath(), _home, _name);
                        _damageAtOpen.push_back(damage);
                    }
                }
                _appender.truncate(offset);
                break;
            }
            _damageAtOpen.push_back(damage);
            rewrite = true;
            offset = next;
            continue;
        }
        const std::string_view bytes = bytesAt(offset, length).substr(0, length);
        box::DecodedFrameView frame;
        try {
            frame = box::decodeFrameView(bytes);
        } catch (const FormatError& error) {
            throw FormatError(std::string(error.what()) + " (" + dataPath().string() + ", frame at offset " +
                              std::to_string(offset) + ")");
        }
        const auto found = _index.lower_bound(frame.key);
        const bool present = found != _index.end() && !_index.key_comp()(frame.key, found->first);
        if (present) ++_obsoleteCount;
        if (frame.value) {
            Entry entry{_arena.copy(*frame.value), {}, offset, length, nextChangeStamp()};
            if (present)
                found->second = std::move(entry);
            else
                _index.emplace_hint(found, std::move(frame.key), std::move(entry));
        } else if (present) {
            _index.erase(found);
        }
        offset += length;
    }
    _writePosition = std::min(offset, end);
    if (rewrite) {
        // The file as it was stays beside the box, then the live frames are
        // written out again without the damaged bytes (the next open would
        // meet them again otherwise).
        box::keepDamagedCopy(dataPath(), _home, _name);
        _rewriteLive();
    }
}

std::optional<std::string> Box::get(const std::string& key) const {
    const auto found = _index.find(std::string_view(key));
    if (found == _index.end()) return std::nullopt;
    return std::string(found->second.value());
}

std::optional<std::string_view> Box::view(const std::string& key) const {
    const auto found = _index.find(std::string_view(key));
    if (found == _index.end()) return std::nullopt;
    return found->second.value();
}

bool Box::containsKey(const std::string& key) const { return _index.find(std::string_view(key)) != _index.end(); }

bool Box::damageAtOpenMayHideNewer(const std::string& key) const {
    const auto found = _index.find(std::string_view(key));
    if (found == _index.end() || key.empty()) return false;
    // A frame of the key holds its text whole; one damaged byte leaves at
    // least one half of it as written.
    const std::string_view text(key);
    const std::size_t half = text.size() / 2;
    const std::string_view parts[] = {text.substr(0, std::max<std::size_t>(half, 1)), text.substr(half)};
    for (const auto& damage : _damageAtOpen) {
        if (damage.stamp < found->second.writeStamp) continue; // before the live frame
        const std::string_view bytes =
            std::string_view(_skipped).substr(damage.skippedBegin, damage.skippedEnd - damage.skippedBegin);
        for (const auto part : parts)
            if (bytes.find(part) != std::string_view::npos) return true;
    }
    return false;
}

std::vector<std::string> Box::keys() const {
    std::vector<std::string> result;
    result.reserve(_index.size());
    for (const auto& [key, entry] : _index) result.push_back(key.display());
    return result;
}

std::vector<std::string> Box::values() const {
    std::vector<std::string> result;
    result.reserve(_index.size());
    for (const auto& [key, entry] : _index) result.emplace_back(entry.value());
    return result;
}

std::vector<std::pair<std::string, std::string>> Box::entries() const {
    std::vector<std::pair<std::string, std::string>> result;
    result.reserve(_index.size());
    for (const auto& [key, entry] : _index) result.emplace_back(key.display(), std::string(entry.value()));
    return result;
}

std::vector<std::pair<std::string, std::string_view>> Box::entryViews() const {
    std::vector<std::pair<std::string, std::string_view>> result;
    result.reserve(_index.size());
    for (const auto& [key, entry] : _index) result.emplace_back(key.display(), entry.value());
    return result;
}

std::vector<Box::StampedView> Box::stampedEntryViews() const {
    std::vector<StampedView> result;
    result.reserve(_index.size());
    for (const auto& [key, entry] : _index) result.push_back({key.display(), entry.value(), entry.writeStamp, key.isInteger});
    return result;
}

std::optional<Box::StampedView> Box::stampedView(const std::string& key) const {
    const auto found = _index.find(std::string_view(key));
    if (found == _index.end()) return std::nullopt;
    return StampedView{key, found->second.value(), found->second.writeStamp};
}

std::optional<std::vector<std::string>> Box::changedKeysSince(std::uint64_t stamp) const {
    std::vector<std::string> keys;
    if (stamp == _changeStamp) return keys;
    auto from = _changeLog.begin();
    if (stamp != _changeLogBase) {
        from = std::lower_bound(_changeLog.begin(), _changeLog.end(), stamp,
                                [](const auto& change, std::uint64_t value) { return change.first < value; });
        if (from == _changeLog.end() || from->first != stamp) return std::nullopt;
        while (from != _changeLog.end() && from->first == stamp) ++from;
    }
    keys.reserve(static_cast<std::size_t>(_changeLog.end() - from));
    for (auto it = from; it != _changeLog.end(); ++it) keys.push_back(it->second);
    return keys;
}

// Called with _changeStamp already drawn for the change.
void Box::_logChange(std::string_view key) {
    if (_changeLog.size() >= kChangeLogKept) {
        // Drop the older half at once, so trimming costs little per change;
        // stamps shared by a putAll go together.
        auto cut = _changeLog.begin() + static_cast<std::ptrdiff_t>(kChangeLogKept / 2);
        while (cut != _changeLog.end() && cut != _changeLog.begin() && cut->first == (cut - 1)->first) ++cut;
        _changeLogBase = (cut - 1)->first;
        _changeLog.erase(_changeLog.begin(), cut);
    }
    _changeLog.emplace_back(_changeStamp, std::string(key));
}

void Box::put(const std::string& key, const std::string& value) { _putFrames({{key, value}}); }

void Box::put(const std::string& key, std::string&& value) { _putFrames({{key, value}}, &value); }

void Box::putAll(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<std::pair<std::string_view, std::string_view>> views(pairs.begin(), pairs.end());
    _putFrames(views);
}

void Box::_putFrames(const std::vector<std::pair<std::string_view, std::string_view>>& pairs, std::string* owned) {
    _ensureWritable();
    std::size_t total = 0;
    for (const auto& [key, value] : pairs) {
        box::checkWritableKey(key);
        box::checkWritableValue(value);
        total += box::kValueFrameOverhead + key.size() + value.size();
    }
    if (pairs.empty()) return;

    std::vector<box::FrameSpan> spans;
    spans.reserve(pairs.size());
    std::uint64_t written = 0;
    if (pairs.size() == 1) {
        // One frame (nearly every put): the value goes to the file from where
        // it lies, between its head and checksum, instead of through a copy.
        std::string head;
        std::string tail;
        box::valueFrameParts(head, tail, pairs[0].first, pairs[0].second);
        written = head.size() + pairs[0].second.size() + tail.size();
        spans.push_back({_writePosition, static_cast<std::uint32_t>(written)});
        _append({head, pairs[0].second, tail});
    } else {
        std::string frames;
        frames.reserve(std::max(total, box::kWriteBufferInitialSize));
        for (const auto& [key, value] : pairs) {
            const std::size_t start = frames.size();
            box::appendValueFrame(frames, key, value);
            spans.push_back({_writePosition + start, static_cast<std::uint32_t>(frames.size() - start)});
        }
        written = frames.size();
        _append({frames});
    }

    // The index changes only once the bytes are in the file, so a failed
    // write has nothing to undo here.
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const bool takeOver = owned && i + 1 == pairs.size();
        Entry entry{{}, takeOver ? std::move(*owned) : std::string(pairs[i].second), spans[i].offset, spans[i].length,
                    nextChangeStamp()};
        const auto found = _index.find(pairs[i].first);
        if (found != _index.end()) {
            found->second = std::move(entry);
            ++_obsoleteCount;
        } else {
            _index.emplace(box::BoxKey::ofText(std::string(pairs[i].first)), std::move(entry));
        }
    }
    _writePosition += written;
    _changeStamp = nextChangeStamp();
    for (const auto& pair : pairs) _logChange(pair.first);
    _compactIfNeeded();
}

void Box::remove(const std::string& key) {
    const auto found = _index.find(std::string_view(key));
    if (found == _index.end()) return;
    _ensureWritable();
    std::string frame;
    box::appendDeletionFrame(frame, key);
    _append({frame});
    _index.erase(found);
    ++_obsoleteCount;
    _writePosition += frame.size();
    _changeStamp = nextChangeStamp();
    _logChange(key);
    _compactIfNeeded();
}

void Box::_append(std::initializer_list<std::string_view> frames) {
    try {
        _appender.writeAll(frames);
    } catch (...) {
        // Cut off whatever part of the frames reached the file, so the next
        // frame lands where the index expects it.
        try {
            _appender.truncate(_writePosition);
        } catch (...) {
            _broken = true;
        }
        throw;
    }
}

void Box::_ensureWritable() const {
    if (_broken)
        throw StateError("Box " + _name + " no longer matches its data file " + dataPath().string() +
                         " after a failed write; reopen it");
}

void Box::clear() {
    _ensureWritable();
    _appender.truncate(0);
    ++_fileGeneration;
    _writePosition = 0;
    _index.clear();
    _changeStamp = nextChangeStamp();
    _changeLog.clear();
    _changeLogBase = _changeStamp;
    _arena.release();
    // The frames that were obsolete are gone with the rest.
    _obsoleteCount = 0;
}

// The data file exists from the open on and only grows between compactions
// (a clear truncates it, which changes its size): its size is what must last.
void Box::flush() {
    if (_syncFailed) {
        _rewriteFromMemory();
        return;
    }
    try {
        _appender.syncData();
    } catch (...) {
        _syncFailed = true;
        throw;
    }
}

void Box::rewriteAfterFailedSync() {
    if (_syncFailed) _rewriteFromMemory();
}

void Box::_syncFolderAfterRename() {
    try {
        box::syncFolder(_home);
    } catch (...) {
        _syncFailed = true;
        throw;
    }
}

void Box::_rewriteFromMemory() {
    _ensureWritable();
    std::vector<std::pair<const box::BoxKey*, Entry*>> live;
    live.reserve(_index.size());
    for (auto& [key, entry] : _index) live.emplace_back(&key, &entry);
    std::sort(live.begin(), live.end(), [](const auto& a, const auto& b) { return a.second->offset < b.second->offset; });

    const auto data = dataPath();
    const auto compaction = compactionPath();
    std::vector<std::uint32_t> lengths;
    lengths.reserve(live.size());
    std::uint64_t total = 0;
    try {
        _removeCompactionFile();
        box::FileHandle target = box::FileHandle::open(compaction, box::FileHandle::Mode::Rewrite);
        // Not copied from the file: after a failed sync its pages may read
        // back what the disk holds rather than what was written.
        std::string buffer;
        buffer.reserve(box::kCompactionChunkSize);
        for (const auto& [key, entry] : live) {
            const std::size_t start = buffer.size();
            if (key->isInteger) {
                // Never written by this system: kept as it was read.
                std::string frame(entry->length, '\0');
                if (_reader.readAt(entry->offset, frame.data(), frame.size()) != frame.size())
                    throw FormatError(std::string(box::kCompactionEofMessage));
                buffer += frame;
            } else {
                box::appendValueFrame(buffer, key->text, entry->value());
            }
            lengths.push_back(static_cast<std::uint32_t>(buffer.size() - start));
            total += lengths.back();
            if (buffer.size() >= box::kCompactionChunkSize) {
                target.writeAll(buffer);
                buffer.clear();
            }
        }
        target.writeAll(buffer);
        // The box's file as far as a failing disk goes (tests).
        if (const int injected = box::injectedSyncFault(data)) box::throwIoError(injected, "Could not sync", compaction);
        target.sync();
        target.close();
        std::error_code error;
        std::filesystem::rename(compaction, data, error);
        if (error) throw std::system_error(error, "Could not rename " + compaction.string());
        box::noteDurableSize(data, total);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(compaction, ignored);
        throw;
    }
    _openCompactedFile();
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < live.size(); ++i) {
        live[i].second->offset = offset;
        live[i].second->length = lengths[i];
        offset += lengths[i];
    }
    _writePosition = offset;
    _obsoleteCount = 0;
    ++_fileGeneration;
    _syncFolderAfterRename();
    _syncFailed = false;
}

void Box::flushTogether(const std::vector<Box*>& boxes) {
    // Every file's writes go to the disk at once; the syncs then mostly wait
    // for what is already under way, without a thread per file.
    if (boxes.size() > 1)
        for (Box* box : boxes) box->_appender.startWriteback();
    for (Box* box : boxes) box->flush();
}

bool Box::_compactionDue(std::size_t extraObsolete, std::size_t fewerLive) const {
    const std::size_t obsolete = _obsoleteCount + extraObsolete;
    const std::size_t live = _index.size() - std::min(fewerLive, _index.size());
    if (obsolete <= box::kCompactionMinObsolete) return false;
    if (live == 0) return true;
    return static_cast<double>(obsolete) / static_cast<double>(live) > box::kCompactionMinObsoleteRatio;
}

bool Box::_compactionHeld(std::size_t obsolete) const {
    return _compactionGate && obsolete <= box::kCompactionHeldMaxObsolete && _compactionGate();
}

void Box::compactAheadOfRemoving(const std::string& key) {
    if (_compactionRunner || !containsKey(key)) return;
    if (!_compactionDue(1, 1) || _compactionHeld(_obsoleteCount + 1)) return;
    _compactAfterWrite(false);
}

void Box::_compactIfNeeded() {
    if (!_compactionDue()) return;
    if (_compactionHeld(_obsoleteCount)) return;
    if (_compactionRunner) {
        if (!_compactionRunning) _compactionRunner();
        return;
    }
    _compactAfterWrite(true);
}

void Box::_compactAfterWrite(bool runHook) {
    // The write that triggered this has succeeded; a failed compaction leaves
    // the data file as it was and must not turn that write into a failure.
    try {
        if (runHook && _beforeCompaction) _beforeCompaction();
        compact();
    } catch (const std::exception& error) {
        logError("Box " + _name + ": compaction failed: " + error.what());
    }
}

void Box::compact() {
    if (_syncFailed) {
        // A copy of the file could read what the disk dropped.
        _rewriteFromMemory();
        return;
    }
    if (_obsoleteCount == 0) return;
    _rewriteLive();
}

void Box::_rewriteLive() {
    _ensureWritable();

    std::vector<Entry*> live;
    live.reserve(_index.size());
    for (auto& [key, entry] : _index) live.push_back(&entry);
    std::sort(live.begin(), live.end(), [](const Entry* a, const Entry* b) { return a->offset < b->offset; });
    std::vector<box::FrameSpan> spans;
    spans.reserve(live.size());
    for (const Entry* entry : live) spans.push_back({entry->offset, entry->length});

    const auto data = dataPath();
    const auto compaction = compactionPath();
    try {
        _removeCompactionFile();
        box::FileHandle target = box::FileHandle::open(compaction, box::FileHandle::Mode::Rewrite);
        box::copyFrames(_reader, target, spans);
        // Synced before the rename: otherwise a power cut could leave the
        // renamed file empty, losing the whole box.
        target.sync();
        target.close();
        std::error_code error;
        std::filesystem::rename(compaction, data, error);
        if (error) throw std::system_error(error, "Could not rename " + compaction.string());
        // The synced compacted file is the data file from here on.
        std::uint64_t compacted = 0;
        for (const auto& span : spans) compacted += span.length;
        box::noteDurableSize(data, compacted);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(compaction, ignored);
        throw;
    }

    _openCompactedFile();
    std::uint64_t offset = 0;
    for (Entry* entry : live) {
        entry->offset = offset;
        offset += entry->length;
    }
    _writePosition = offset;
    _obsoleteCount = 0;
    ++_fileGeneration;
    _syncFolderAfterRename();
}

void Box::_openCompactedFile() {
    // The compacted file is the data file now; the old handles point at the
    // replaced file.
    const auto data = dataPath();
    try {
        box::FileHandle appender = box::FileHandle::open(data, box::FileHandle::Mode::Append);
        box::FileHandle reader = box::FileHandle::open(data, box::FileHandle::Mode::Read);
        _appender = std::move(appender);
        _reader = std::move(reader);
    } catch (...) {
        _broken = true;
        throw;
    }
}

void Box::_removeCompactionFile() {
    // A run in flight may still be writing the file under this name: a new
    // compaction gets a file of its own rather than emptying that one, whose
    // late writes would then land in the data file.
    std::error_code error;
    std::filesystem::remove(compactionPath(), error);
    if (error) throw std::system_error(error, "Could not delete " + compactionPath().string());
}

class Box::CompactionRun {
public:
    std::vector<box::FrameSpan> spans; // the live frames at the start, in file order
    std::vector<std::uint64_t> newOffsets; // where each lands in the compacted file
    std::uint64_t copied = 0;
    std::uint64_t start = 0; // the data file's end when the run began
    std::size_t obsoleteAtStart = 0;
    std::uint64_t generation = 0;
    std::filesystem::path compaction;
    box::FileHandle source; // the data file, read
    box::FileHandle target; // the compaction file
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    int replaced = -1; // the old data file, once renamed over
    bool ended = false;
    ~CompactionRun() {
        if (replaced >= 0) ::close(replaced);
    }
};

std::shared_ptr<Box::CompactionRun> Box::beginCompaction() {
    // After a failed sync the next flush writes the file anew from memory.
    if (_obsoleteCount == 0 || _compactionRunning || _syncFailed) return nullptr;
    _ensureWritable();
    auto run = std::make_shared<CompactionRun>();
    std::vector<const Entry*> live;
    live.reserve(_index.size());
    for (const auto& [key, entry] : _index) live.push_back(&entry);
    std::sort(live.begin(), live.end(), [](const Entry* a, const Entry* b) { return a->offset < b->offset; });
    run->spans.reserve(live.size());
    run->newOffsets.reserve(live.size());
    for (const Entry* entry : live) {
        run->spans.push_back({entry->offset, entry->length});
        run->newOffsets.push_back(run->copied);
        run->copied += entry->length;
    }
    run->start = _writePosition;
    run->obsoleteAtStart = _obsoleteCount;
    run->generation = _fileGeneration;
    run->compaction = compactionPath();
    run->source = box::FileHandle::open(dataPath(), box::FileHandle::Mode::Read);
    _removeCompactionFile();
    run->target = box::FileHandle::open(run->compaction, box::FileHandle::Mode::Rewrite);
    struct stat info {};
    if (::fstat(run->target.fd(), &info) == 0) {
        run->device = static_cast<std::uint64_t>(info.st_dev);
        run->inode = static_cast<std::uint64_t>(info.st_ino);
    }
    _compactionRunning = true;
    return run;
}

void Box::copyCompaction(CompactionRun& run) {
    box::copyFrames(run.source, run.target, run.spans);
    // Straight to the disk, unobserved: what a power cut keeps of this file
    // matters only once finish has synced and renamed it.
    box::SyncTarget bulk = box::SyncTarget::of(run.target);
    if (const int error = bulk.sync()) box::throwIoError(error, "Could not sync", run.compaction);
}

bool Box::isCurrent(const CompactionRun& run) const {
    return !run.ended && run.generation == _fileGeneration && !_broken;
}

bool Box::finishCompaction(CompactionRun& run) {
    if (run.ended) return false;
    // After a failed sync the frames written since may read back as the
    // disk holds them: the next flush writes the file anew from memory.
    if (!isCurrent(run) || _syncFailed) {
        abandonCompaction(run);
        return false;
    }
    const auto data = dataPath();
    const std::uint64_t tail = _writePosition - run.start;
    try {
        // The frames written since the copy began, as they are: replayed
        // after the copied ones they give the entries of now.
        std::vector<box::FrameSpan> since;
        for (std::uint64_t at = run.start; at < _writePosition;) {
            const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(_writePosition - at, 1u << 30));
            since.push_back({at, length});
            at += length;
        }
        if (!since.empty()) box::copyFrames(run.source, run.target, since);
        // Synced before the rename: otherwise a power cut could leave the
        // renamed file short, losing writes already on the disk in the old one.
        run.target.sync();
        run.target.close();
        std::error_code error;
        std::filesystem::rename(run.compaction, data, error);
        if (error) throw std::system_error(error, "Could not rename " + run.compaction.string());
        box::noteDurableSize(data, run.copied + tail);
    } catch (...) {
        abandonCompaction(run);
        throw;
    }
    run.ended = true;
    _compactionRunning = false;
    run.replaced = ::fcntl(_appender.fd(), F_DUPFD_CLOEXEC, 0);
    run.source.close();
    _openCompactedFile();
    for (auto& [key, entry] : _index) {
        if (entry.offset >= run.start) {
            entry.offset = run.copied + (entry.offset - run.start);
            continue;
        }
        // Live now and older than the run: one of the copied frames.
        const auto found = std::lower_bound(run.spans.begin(), run.spans.end(), entry.offset,
                                            [](const box::FrameSpan& span, std::uint64_t offset) {
                                                return span.offset < offset;
                                            });
        if (found == run.spans.end() || found->offset != entry.offset) {
            _broken = true;
            throw FormatError("Box " + _name + ": an entry was not in its compaction");
        }
        entry.offset = run.newOffsets[static_cast<std::size_t>(found - run.spans.begin())];
    }
    _writePosition = run.copied + tail;
    // Every frame made obsolete since the run began is in the new file.
    _obsoleteCount -= run.obsoleteAtStart;
    ++_fileGeneration;
    _syncFolderAfterRename();
    return true;
}

void Box::abandonCompaction(CompactionRun& run) noexcept {
    if (run.ended) return;
    discardCompaction(run);
    _compactionRunning = false;
}

void Box::releaseReplacedFile(CompactionRun& run) noexcept {
    if (run.replaced < 0) return;
    // Nothing reads it any more: the renamed file holds all of it.
    (void)::ftruncate(run.replaced, 0);
    ::close(run.replaced);
    run.replaced = -1;
}

void Box::discardCompaction(CompactionRun& run) noexcept {
    if (run.ended) return;
    run.ended = true;
    run.target.close();
    run.source.close();
    // Only the run's own file: the box may have been reopened since, with a
    // compaction of its own under the same name.
    struct stat info {};
    if (::stat(run.compaction.c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_dev) == run.device &&
        static_cast<std::uint64_t>(info.st_ino) == run.inode) {
        std::error_code ignored;
        std::filesystem::remove(run.compaction, ignored);
    }
}

} // namespace kds
