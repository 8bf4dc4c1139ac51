#include "services/clover/print_capture_retention.h"

#include <QMetaObject>
#include <QObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <tuple>
#include <utility>

#include "core/errors.h"
#include "core/log.h"
#include "core/time/clock.h"
#include "core/utils/peer_log_gate.h"
#include "data/datasources/local/box/box_file.h"

namespace kds {

namespace {

constexpr std::string_view kLogPrefix = "Clover printer: ";
// Freed beyond the chunk when a capture meets a full disk: room for the
// ticket's order too.
constexpr std::uint64_t kRoomOnFullDisk = 1u << 20;
constexpr std::uint64_t kBlockBytes = 4096; // estimate before a write; fstat tells the truth after it

std::uint64_t allocatedBytes(const struct stat& info) { return static_cast<std::uint64_t>(info.st_blocks) * 512; }

std::int64_t modifiedMs(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
}

std::string errnoText() { return std::strerror(errno); }

} // namespace

struct PrintCaptureRetention::Impl {
    struct Capture {
        std::uint64_t diskBytes = 0; // allocated, as last measured
        std::uint64_t length = 0;
        std::int64_t lastWriteMs = 0;
        std::uint64_t sequence = 0; // orders captures written in the same millisecond
        int fd = -1;
        bool open = false;          // its connection may still write
        bool cut = false;           // nothing more of its connection is kept
        bool failed = false;        // a write failed: its ticket goes on without the rest
        std::uint64_t unsynced = 0;
    };
    using AgeKey = std::tuple<std::int64_t, std::uint64_t, std::string>;

    Impl(std::filesystem::path f, const Clock& c, Scheduler& s, Limits l)
        : folder(std::move(f)), clock(c), scheduler(s), limits(l) {}

    std::filesystem::path folder;
    const Clock& clock;
    Scheduler& scheduler;
    Limits limits;
    PeerLogGate failureLog;
    // Queued slices are bound to it, so none runs after this object ended.
    std::unique_ptr<QObject> context = std::make_unique<QObject>();
    std::map<std::string, Capture> captures; // by file name
    std::set<AgeKey> byAge;                  // least recently written first
    std::uint64_t total = 0;
    std::uint64_t sequence = 0;
    bool folderReady = false;
    bool folderUnusable = false;
    std::optional<std::filesystem::directory_iterator> listing;
    bool startPassDone = false;
    bool pruning = false; // a sliced pass is under way
    std::size_t slicedDeleted = 0;
    std::unique_ptr<TimerHandle> hourly;
    std::unique_ptr<TimerHandle> syncTimer;
    bool syncPending = false;
    std::set<std::string> dirty; // captures written since their last sync
    std::function<void(const std::string&)> syncObserver;

    std::filesystem::path pathOf(const std::string& name) const { return folder / name; }

    // False when no folder could be made: tickets are then taken without a
    // capture (one log line until a later try succeeds).
    bool ensureFolder() {
        if (folderReady) return true;
        try {
            box::ensureFolder(folder);
        } catch (const std::exception& failure) {
            if (!folderUnusable)
                logError(std::string(kLogPrefix) + "no capture folder, printed tickets are taken without a capture: " +
                         failure.what());
            folderUnusable = true;
            return false;
        }
        folderUnusable = false;
        std::error_code error;
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                     error);
        if (error) logError(std::string(kLogPrefix) + "cannot make " + folder.string() + " owner-only: " + error.message());
        folderReady = true;
        return true;
    }

    void index(const std::string& name, Capture capture) {
        capture.sequence = ++sequence;
        total += capture.diskBytes;
        byAge.emplace(capture.lastWriteMs, capture.sequence, name);
        captures[name] = capture;
    }

    void touch(const std::string& name, Capture& capture, std::int64_t nowMs) {
        byAge.erase({capture.lastWriteMs, capture.sequence, name});
        capture.lastWriteMs = nowMs;
        capture.sequence = ++sequence;
        byAge.emplace(capture.lastWriteMs, capture.sequence, name);
    }

    void measure(Capture& capture) {
        struct stat info {};
        if (capture.fd < 0 || ::fstat(capture.fd, &info) != 0) return;
        total = total - capture.diskBytes + allocatedBytes(info);
        capture.diskBytes = allocatedBytes(info);
    }

    void sync(const std::string& name, Capture& capture) {
        if (capture.fd < 0 || capture.unsynced == 0) return;
        capture.unsynced = 0;
        if (::fdatasync(capture.fd) != 0) {
            logError(std::string(kLogPrefix) + "cannot sync capture " + pathOf(name).string() + ": " + errnoText());
        }
        if (syncObserver) syncObserver(name);
    }

    void close(const std::string& name, Capture& capture) {
        sync(name, capture);
        measure(capture);
        if (capture.fd >= 0) ::close(capture.fd);
        capture.fd = -1;
    }

    // Deletes one capture and drops it from the count. An open one stays
    // listed, so the rest of its connection is not written to a new file.
    void remove(const std::string& name) {
        auto found = captures.find(name);
        if (found == captures.end()) return;
        auto& capture = found->second;
        byAge.erase({capture.lastWriteMs, capture.sequence, name});
        dirty.erase(name);
        if (capture.fd >= 0) ::close(capture.fd);
        capture.fd = -1;
        std::error_code error;
        if (!std::filesystem::remove(pathOf(name), error) && error) {
            logError(std::string(kLogPrefix) + "cannot delete old capture " + pathOf(name).string() + ": " +
                     error.message());
        }
        total -= capture.diskBytes;
        if (capture.open) {
            capture = Capture{};
            capture.open = true;
            capture.cut = true;
        } else {
            captures.erase(found);
        }
    }

    // Deletes, least recently written first, captures past the age or those
    // needed to leave `room` bytes under the bound, at most `limit` of them,
    // never `keep`. Returns how many went.
    std::size_t deleteDue(std::size_t limit, const std::string* keep, std::uint64_t room) {
        const std::int64_t oldestKept = clock.now().millisSinceEpoch() - limits.maxAge.count();
        std::size_t deleted = 0;
        auto it = byAge.begin();
        while (deleted < limit && it != byAge.end()) {
            const auto& [lastWriteMs, seq, name] = *it;
            if (keep && name == *keep) {
                ++it;
                continue;
            }
            const bool overBound = total + room > limits.maxDiskBytes;
            if (lastWriteMs >= oldestKept && !overBound) break;
            const std::string doomed = name;
            ++it;
            remove(doomed);
            ++deleted;
        }
        return deleted;
    }

    // Deletes the least recently written captures, never `keep`, until they
    // took `bytes` of disk. Returns how many went.
    std::size_t deleteOldestFor(std::uint64_t bytes, const std::string& keep) {
        std::uint64_t freed = 0;
        std::size_t deleted = 0;
        auto it = byAge.begin();
        while (freed < bytes && it != byAge.end()) {
            const std::string doomed = std::get<2>(*it);
            ++it;
            if (doomed == keep) continue;
            freed += captures.at(doomed).diskBytes;
            remove(doomed);
            ++deleted;
        }
        if (deleted > 0)
            logError(std::string(kLogPrefix) + "disk full; deleted the " + std::to_string(deleted) +
                     " least recently written print captures to make room");
        return deleted;
    }

    void post(void (Impl::*step)()) {
        QMetaObject::invokeMethod(context.get(), [this, step] { (this->*step)(); }, Qt::QueuedConnection);
    }

    void listSlice() {
        std::error_code error;
        std::size_t seen = 0;
        auto& entries = *listing;
        const std::filesystem::directory_iterator end;
        while (entries != end && seen < limits.entriesPerTurn) {
            const auto path = entries->path();
            ++seen;
            const auto name = path.filename().string();
            struct stat info {};
            if (path.extension() == ".bin" && captures.count(name) == 0 && ::lstat(path.c_str(), &info) == 0 &&
                S_ISREG(info.st_mode)) {
                // Captures of earlier versions were readable by all.
                if ((info.st_mode & 0077) != 0) ::chmod(path.c_str(), 0600);
                Capture capture;
                capture.diskBytes = allocatedBytes(info);
                capture.length = static_cast<std::uint64_t>(info.st_size);
                capture.lastWriteMs = modifiedMs(info);
                index(name, capture);
            }
            entries.increment(error);
            if (error) {
                logError(std::string(kLogPrefix) + "cannot list " + folder.string() + ": " + error.message());
                entries = end;
            }
        }
        if (entries != end) return post(&Impl::listSlice);
        listing.reset();
        startPruning();
    }

    // A pass that deletes a slice per event-loop turn, so thousands of due
    // captures never hold the loop.
    void startPruning() {
        if (pruning || listing) return;
        pruning = true;
        slicedDeleted = 0;
        pruneSlice();
    }

    void pruneSlice() {
        const auto deleted = deleteDue(limits.entriesPerTurn, nullptr, 0);
        slicedDeleted += deleted;
        if (deleted == limits.entriesPerTurn) return post(&Impl::pruneSlice);
        if (slicedDeleted > 0) {
            logLine(std::string(kLogPrefix) + "deleted " + std::to_string(slicedDeleted) + " old print captures");
        }
        pruning = false;
        startPassDone = true;
    }

    void scheduleSync() {
        if (syncPending) return;
        syncPending = true;
        syncTimer = scheduler.after(syncDelay, [this] {
            syncPending = false;
            const auto names = std::move(dirty);
            dirty.clear();
            for (const auto& name : names) {
                const auto found = captures.find(name);
                if (found != captures.end()) sync(name, found->second);
            }
        });
    }

    void append(const std::string& captureId, const char* data, std::size_t size) {
        if (size == 0) return;
        if (!ensureFolder()) return;
        const std::string name = captureId + ".bin";
        auto found = captures.find(name);
        if (found == captures.end()) {
            Capture fresh;
            fresh.open = true;
            fresh.lastWriteMs = clock.now().millisSinceEpoch();
            index(name, fresh);
            found = captures.find(name);
        }
        auto& capture = found->second;
        if (capture.cut || capture.failed) return;
        std::size_t kept = size;
        if (capture.length + size > limits.maxCaptureBytes) {
            kept = static_cast<std::size_t>(limits.maxCaptureBytes - capture.length);
            capture.cut = true;
            logError(std::string(kLogPrefix) + "capture " + name + " reached the job limit of " +
                     std::to_string(limits.maxCaptureBytes) + " bytes; the rest of its connection is not kept");
            if (kept == 0) return;
        }
        const auto after = (capture.length + kept + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
        const std::uint64_t grows = after > capture.diskBytes ? after - capture.diskBytes : 0;
        if (total + grows > limits.maxDiskBytes) deleteDue(captures.size(), &name, grows);
        if (capture.fd < 0) {
            capture.fd = ::open(pathOf(name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (capture.fd < 0) {
                throw StateError("Cannot open capture file " + pathOf(name).string() + ": " + errnoText());
            }
        }
        std::size_t written = 0;
        bool madeRoom = false;
        while (written < kept) {
            const auto n = ::write(capture.fd, data + written, kept - written);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == ENOSPC || errno == EDQUOT) && !madeRoom) {
                // A full disk: older captures give way, so the station's own
                // copies never keep a ticket (and its order) out.
                madeRoom = true;
                if (deleteOldestFor(kept - written + kRoomOnFullDisk, name) > 0) continue;
            }
            if (n <= 0) {
                const auto reason = errnoText();
                measure(capture);
                throw StateError("Cannot write capture file " + pathOf(name).string() + ": " + reason);
            }
            written += static_cast<std::size_t>(n);
        }
        capture.length += written;
        capture.unsynced += written;
        dirty.insert(name);
        touch(name, capture, clock.now().millisSinceEpoch());
        measure(capture);
        // The file system may allocate more than the estimate.
        if (total > limits.maxDiskBytes) deleteDue(captures.size(), &name, 0);
        scheduleSync();
    }

    // A capture the disk refused (full of other files, a quota, an I/O
    // error): said, counted, and the rest of its connection is not kept, so
    // the raw copy never keeps its ticket out; the order store decides
    // whether the ticket is taken. An empty file goes at its finish.
    void refuse(const std::string& captureId, std::exception_ptr error) {
        const auto found = captures.find(captureId + ".bin");
        if (found != captures.end()) found->second.failed = true;
        failureLog.logError("", "capture failed",
                            std::string(kLogPrefix) + detail::describeException(error) +
                                "; the ticket is taken without the rest of its capture");
    }

    void finish(const std::string& captureId) {
        const auto found = captures.find(captureId + ".bin");
        if (found == captures.end()) return;
        close(found->first, found->second);
        found->second.open = false;
        if (found->second.length != 0) return;
        if (found->second.cut) {
            // Deleted while open: nothing left to count.
            byAge.erase({found->second.lastWriteMs, found->second.sequence, found->first});
            captures.erase(found);
            return;
        }
        // Every write of the connection failed (a full disk): its empty file
        // would stay until the age limit, one more for each refused re-send.
        const std::string name = found->first;
        remove(name);
    }
};

PrintCaptureRetention::PrintCaptureRetention(std::filesystem::path folder, const Clock& clock, Scheduler& scheduler)
    : PrintCaptureRetention(std::move(folder), clock, scheduler, Limits{}) {}

PrintCaptureRetention::PrintCaptureRetention(std::filesystem::path folder, const Clock& clock, Scheduler& scheduler,
                                             Limits limits)
    : _impl(std::make_shared<Impl>(std::move(folder), clock, scheduler, limits)) {
    if (_impl->limits.entriesPerTurn == 0) _impl->limits.entriesPerTurn = 1;
}

PrintCaptureRetention::~PrintCaptureRetention() {
    _impl->syncTimer.reset();
    _impl->hourly.reset();
    for (auto& [name, capture] : _impl->captures) _impl->close(name, capture);
}

void PrintCaptureRetention::start() {
    auto& impl = *_impl;
    std::error_code error;
    if (!impl.ensureFolder()) {
        impl.startPassDone = true;
        Impl* raw = _impl.get();
        impl.hourly = impl.scheduler.every(interval, [raw] { raw->startPruning(); });
        return;
    }
    impl.listing.emplace(impl.folder, error);
    if (error) {
        logError(std::string(kLogPrefix) + "cannot list " + impl.folder.string() + ": " + error.message());
        impl.listing.reset();
        impl.startPassDone = true;
    } else {
        impl.post(&Impl::listSlice);
    }
    Impl* raw = _impl.get();
    impl.hourly = impl.scheduler.every(interval, [raw] { raw->startPruning(); });
}

bool PrintCaptureRetention::isStartPassDone() const { return _impl->startPassDone; }

void PrintCaptureRetention::append(const std::string& captureId, const char* data, std::size_t size) {
    _impl->append(captureId, data, size);
}

void PrintCaptureRetention::finish(const std::string& captureId) { _impl->finish(captureId); }

std::size_t PrintCaptureRetention::prune() {
    const auto deleted = _impl->deleteDue(_impl->captures.size(), nullptr, 0);
    if (deleted > 0) logLine(std::string(kLogPrefix) + "deleted " + std::to_string(deleted) + " old print captures");
    return deleted;
}

std::uint64_t PrintCaptureRetention::diskBytes() const { return _impl->total; }

void PrintCaptureRetention::setSyncObserver(std::function<void(const std::string&)> observer) {
    _impl->syncObserver = std::move(observer);
}

namespace {

Task<> settled(std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
    co_return;
}

} // namespace

StarPrinterServer::CaptureHandler PrintCaptureRetention::captureHandler() const {
    std::weak_ptr<Impl> weak = _impl;
    return [weak](QString captureId, QByteArray chunk) {
        if (auto impl = weak.lock()) {
            const std::string id = captureId.toStdString();
            try {
                impl->append(id, chunk.constData(), static_cast<std::size_t>(chunk.size()));
            } catch (...) {
                impl->refuse(id, std::current_exception());
            }
        }
        return settled(nullptr);
    };
}

StarPrinterServer::CaptureEndHandler PrintCaptureRetention::captureEndHandler() const {
    std::weak_ptr<Impl> weak = _impl;
    return [weak](QString captureId) {
        if (auto impl = weak.lock()) impl->finish(captureId.toStdString());
    };
}

} // namespace kds
