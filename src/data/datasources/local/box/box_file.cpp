/*
 * Wraps POSIX descriptors for the box files: opening, positioned reads, complete writes,
 * truncation and syncs, with calls repeated when a signal interrupts them. Failures mostly surface
 * as std::system_error carrying the errno value and the path; writeback hints drop theirs, and a
 * SyncTarget returns its sync error as a number so that another thread can hand it back. A
 * SyncTarget is taken from an open FileHandle, synced on its own descriptor, and then asked to
 * note what became durable. Global hooks let tests inject write and sync errors and observe
 * durable sizes. The folder functions at the end keep damaged copies and make file names durable.
 */
#include "data/datasources/local/box/box_file.h"

#include <fcntl.h>
#include <climits>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <vector>

#include "core/log.h"

namespace kds::box {

void throwIoError(int error, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

// Call this straight after the failing call: errno is read here, and another library call in
// between could replace it.
void throwIoError(const std::string& what, const std::filesystem::path& path) { throwIoError(errno, what, path); }

FileHandle FileHandle::open(const std::filesystem::path& path, Mode mode) {
    int flags = O_CLOEXEC;
    switch (mode) {
    case Mode::Read: flags |= O_RDONLY; break;
    case Mode::Append: flags |= O_WRONLY | O_APPEND | O_CREAT; break;
    case Mode::Rewrite: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    // O_EXCL makes the open fail when the path exists already, so success means that this call
    // created the file.
    case Mode::CreateOwnerOnly: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    }
    // The process umask can still take bits away from these, and they matter only when the open
    // creates the file.
    const mode_t permissions = mode == Mode::CreateOwnerOnly ? 0600 : 0644;
    int fd;
    do {
        fd = ::open(path.c_str(), flags, permissions);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throwIoError("Could not open", path);
    return FileHandle(fd, path);
}

FileHandle::FileHandle(FileHandle&& other) noexcept : _fd(other._fd), _path(std::move(other._path)) { other._fd = -1; }

// The old descriptor is closed before the other is taken over. Without the self check, assigning a
// handle to itself would close its own file.
FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        close();
        _fd = other._fd;
        _path = std::move(other._path);
        other._fd = -1;
    }
    return *this;
}

FileHandle::~FileHandle() { close(); }

void FileHandle::close() noexcept {
    // Not repeated on EINTR: Linux has freed the number by then, and a second close could hit a
    // file that another thread has just opened.
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
}

std::uint64_t FileHandle::size() const {
    struct stat info {};
    if (::fstat(_fd, &info) != 0) throwIoError("Could not stat", _path);
    return static_cast<std::uint64_t>(info.st_size);
}

std::string FileHandle::readAll() const {
    std::string bytes(size(), '\0');
    const std::size_t got = readAt(0, bytes.data(), bytes.size());
    // Drops the zero padding when the file shrank between the size query and the read.
    bytes.resize(got);
    // A file that grew since fstat is read to its real end.
    char chunk[65536];
    for (std::size_t n; (n = readAt(bytes.size(), chunk, sizeof chunk)) > 0;) bytes.append(chunk, n);
    return bytes;
}

// A result below `count` means the end of the file was reached, not an error. With 10 bytes in the
// file, offset 6 and count 8, the first pread gives 4, the next gives 0, and 4 is returned. pread
// leaves the descriptor's own position alone.
std::size_t FileHandle::readAt(std::uint64_t offset, char* out, std::size_t count) const {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(_fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throwIoError("Could not read", _path);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

namespace {
// Null in normal running. When set, it is asked with the path before a non-empty write, and a
// nonzero answer is thrown as that errno before any byte is written.
WriteFault gWriteFault = nullptr;
} // namespace

void setWriteFault(WriteFault fault) { gWriteFault = fault; }

// A throw can come after part of the bytes has gone out; those stay in the file, so a caller that
// needs all or nothing must cut it back itself.
void FileHandle::writeAll(std::string_view bytes) {
    if (gWriteFault && !bytes.empty()) {
        if (const int injected = gWriteFault(_path)) throwIoError(injected, "Could not write", _path);
    }
    while (!bytes.empty()) {
        const ssize_t n = ::write(_fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throwIoError("Could not write", _path);
        }
        if (n == 0) throwIoError(EIO, "Could not write", _path);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void FileHandle::writeAll(std::initializer_list<std::string_view> pieces) {
    std::size_t total = 0;
    for (const auto piece : pieces) total += piece.size();
    if (gWriteFault && total > 0) {
        if (const int injected = gWriteFault(_path)) throwIoError(injected, "Could not write", _path);
    }
    std::vector<iovec> parts;
    parts.reserve(pieces.size());
    for (const auto piece : pieces) {
        // Empty pieces are left out, since a call holding nothing else would return 0, which is
        // treated as an I/O error below. The const_cast only suits the iovec type; writev does not
        // modify the data.
        if (!piece.empty()) parts.push_back({const_cast<char*>(piece.data()), piece.size()});
    }
    std::size_t first = 0;
    while (first < parts.size()) {
        // The system refuses more than IOV_MAX pieces in one call, so a longer list goes out in
        // several.
        const int count = static_cast<int>(std::min<std::size_t>(parts.size() - first, IOV_MAX));
        const ssize_t n = ::writev(_fd, parts.data() + first, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwIoError("Could not write", _path);
        }
        if (n == 0) throwIoError(EIO, "Could not write", _path);
        // Past what was taken: whole pieces, then into the next one.
        auto taken = static_cast<std::size_t>(n);
        while (first < parts.size() && taken >= parts[first].iov_len) taken -= parts[first++].iov_len;
        // With pieces of 5, 3 and 10 bytes and 9 taken, the loop above passes the first two and
        // leaves 1, so the third goes on from its second byte with 9 left.
        if (taken > 0) {
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + taken;
            parts[first].iov_len -= taken;
        }
    }
}

// A handle opened with Mode::Append writes at the new end afterwards, because O_APPEND finds the
// end at each write. Other modes keep their old position.
void FileHandle::truncate(std::uint64_t size) {
    int rc;
    do {
        rc = ::ftruncate(_fd, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) throwIoError("Could not truncate", _path);
}

namespace {
SyncObserver gSyncObserver = nullptr;
SyncFault gSyncFault = nullptr;

} // namespace

int injectedSyncFault(const std::filesystem::path& path) { return gSyncFault ? gSyncFault(path) : 0; }

void setSyncObserver(SyncObserver observer) { gSyncObserver = observer; }

void setSyncFault(SyncFault fault) { gSyncFault = fault; }

void noteDurableSize(const std::filesystem::path& path, std::uint64_t durableSize) {
    if (gSyncObserver) gSyncObserver(path, durableSize);
}

namespace {
// fdatasync may leave out metadata such as timestamps, but it still writes a changed file size,
// which appended bytes need in order to be read back. Where it is not offered, the full fsync
// stands in.
int syncCall(int fd, bool dataOnly) {
#if defined(_POSIX_SYNCHRONIZED_IO) && _POSIX_SYNCHRONIZED_IO > 0
    if (dataOnly) return ::fdatasync(fd);
#else
    (void)dataOnly;
#endif
    return ::fsync(fd);
}
} // namespace

void FileHandle::_sync(bool dataOnly) {
    // The size is taken before the sync: bytes appended meanwhile are not covered.
    const std::uint64_t covered = gSyncObserver ? size() : 0;
    if (const int injected = injectedSyncFault(_path)) throwIoError(injected, "Could not sync", _path);
    int rc;
    do {
        rc = syncCall(_fd, dataOnly);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) throwIoError("Could not sync", _path);
    // Reached only after a successful sync, so a failed one never reports bytes as durable.
    noteDurableSize(_path, covered);
}

void FileHandle::sync() { _sync(false); }

void FileHandle::syncData() { _sync(true); }

// Offset 0 with length 0 covers the file from its start to its end. This only queues dirty pages;
// it does not make them durable.
void FileHandle::startWriteback() noexcept {
#ifdef SYNC_FILE_RANGE_WRITE
    // Errors are left to the sync that follows.
    (void)::sync_file_range(_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

void FileHandle::writeBackAndWait() noexcept {
#ifdef SYNC_FILE_RANGE_WRITE
    (void)::sync_file_range(_fd, 0, 0,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
#endif
}

SyncTarget SyncTarget::of(const FileHandle& file) {
    SyncTarget target;
    target._path = file.path();
    if (gSyncObserver) {
        // Only the tests that simulate a power cut need the size and identity.
        struct stat info {};
        if (::fstat(file.fd(), &info) != 0) throwIoError("Could not stat", file.path());
        target._covered = static_cast<std::uint64_t>(info.st_size);
        target._device = static_cast<std::uint64_t>(info.st_dev);
        target._inode = static_cast<std::uint64_t>(info.st_ino);
    }
    // A descriptor of its own keeps the same open file reachable after the handle is closed or
    // moved, even if the path is renamed over meanwhile.
    target._fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
    if (target._fd < 0) throwIoError("Could not sync", file.path());
    return target;
}

SyncTarget::SyncTarget(SyncTarget&& other) noexcept
    : _fd(other._fd), _path(std::move(other._path)), _covered(other._covered), _device(other._device),
      _inode(other._inode) {
    other._fd = -1;
}

SyncTarget& SyncTarget::operator=(SyncTarget&& other) noexcept {
    if (this != &other) {
        if (_fd >= 0) ::close(_fd);
        _fd = other._fd;
        _path = std::move(other._path);
        _covered = other._covered;
        _device = other._device;
        _inode = other._inode;
        other._fd = -1;
    }
    return *this;
}

SyncTarget::~SyncTarget() {
    if (_fd >= 0) ::close(_fd);
}

void SyncTarget::startWriteback() noexcept {
#ifdef SYNC_FILE_RANGE_WRITE
    (void)::sync_file_range(_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

// Returns 0 or the errno value and never throws, so the caller must check the result.
int SyncTarget::sync() noexcept {
    if (const int injected = injectedSyncFault(_path)) return injected;
    int rc;
    do {
        rc = ::fsync(_fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

void SyncTarget::noteDurable() const {
    if (!gSyncObserver) return;
    struct stat info {};
    if (::stat(_path.c_str(), &info) != 0) return;
    // The path may name another file by now, for example after a rename over it. The size recorded
    // for the old file must not be credited to the new one.
    if (static_cast<std::uint64_t>(info.st_dev) != _device || static_cast<std::uint64_t>(info.st_ino) != _inode) return;
    noteDurableSize(_path, _covered);
}

namespace {
// Fields are zero-padded to fixed widths, 7 milliseconds becoming 007, so sorting the text sorts
// by time.
std::string utcStamp() {
    const auto now = std::chrono::system_clock::now();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[96];
    std::snprintf(text, sizeof(text), "%04d%02d%02d-%02d%02d%02d-%03d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis % 1000));
    return text;
}
} // namespace

// Best effort: an exception is logged and not passed on, so failing to keep a copy does not stop
// the caller.
void keepDamagedCopy(const std::filesystem::path& data, const std::filesystem::path& home, const std::string& box) {
    const std::string prefix = box + ".damaged-";
    try {
        const std::string stamp = utcStamp();
        std::filesystem::path copy = home / (prefix + stamp);
        // Copies made in the same millisecond get -2, -3 and so on, so an earlier one is not
        // overwritten.
        for (int n = 2; std::filesystem::exists(copy); ++n) copy = home / (prefix + stamp + "-" + std::to_string(n));
        std::filesystem::copy_file(data, copy);
        // The new copy is on the disk before any older one is removed.
        FileHandle::open(copy, FileHandle::Mode::Append).sync();
        // The newest few; the time in the name sorts them.
        std::vector<std::filesystem::path> copies;
        for (const auto& entry : std::filesystem::directory_iterator(home))
            if (entry.path().filename().string().rfind(prefix, 0) == 0) copies.push_back(entry.path());
        std::sort(copies.begin(), copies.end());
        // Adding on the left avoids an unsigned subtraction that would wrap when there are fewer
        // copies than the limit. With 5 copies and a limit of 3, indexes 0 and 1 go.
        for (std::size_t i = 0; i + kDamagedCopiesKept < copies.size(); ++i) std::filesystem::remove(copies[i]);
        syncFolder(home);
        logError("Box " + box + ": the damaged file is kept as " + copy.string());
    } catch (const std::exception& error) {
        logError("Box " + box + ": could not keep a copy of the damaged file: " + error.what());
    }
}

void ensureFolder(const std::filesystem::path& folder) {
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return;
    // Looks at the entry itself without following a link, so a dangling symbolic link is also
    // found and moved aside; left there, it would block the creation below. A link to a real
    // folder was accepted above.
    const auto status = std::filesystem::symlink_status(folder, error);
    if (!error && std::filesystem::exists(status)) {
        auto aside = folder;
        aside += ".moved-" + utcStamp();
        std::filesystem::rename(folder, aside, error);
        if (error) throw std::system_error(error, "Could not move aside " + folder.string());
        logError("The folder " + folder.string() + " was not a folder; what was there is kept as " + aside.string());
    }
    std::filesystem::create_directories(folder, error);
    if (error) throw std::system_error(error, "Could not create folder " + folder.string());
}

// Syncing a file does not by itself secure its name; after a create, rename or removal, the folder
// has to be synced too.
void syncFolder(const std::filesystem::path& folder) {
    if (const int injected = injectedSyncFault(folder)) throwIoError(injected, "Could not sync folder", folder);
    int fd;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throwIoError("Could not open folder", folder);
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (rc != 0) throwIoError(error, "Could not sync folder", folder);
}

} // namespace kds::box
