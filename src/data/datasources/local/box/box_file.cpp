#include "data/datasources/local/box/box_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kds::box {

void throwIoError(int error, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

void throwIoError(const std::string& what, const std::filesystem::path& path) { throwIoError(errno, what, path); }

FileHandle FileHandle::open(const std::filesystem::path& path, Mode mode) {
    int flags = O_CLOEXEC;
    switch (mode) {
    case Mode::Read: flags |= O_RDONLY; break;
    case Mode::Append: flags |= O_WRONLY | O_APPEND | O_CREAT; break;
    case Mode::Rewrite: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case Mode::CreateOwnerOnly: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    }
    const mode_t permissions = mode == Mode::CreateOwnerOnly ? 0600 : 0644;
    int fd;
    do {
        fd = ::open(path.c_str(), flags, permissions);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throwIoError("Could not open", path);
    return FileHandle(fd, path);
}

FileHandle::FileHandle(FileHandle&& other) noexcept : _fd(other._fd), _path(std::move(other._path)) { other._fd = -1; }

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
    bytes.resize(got);
    // A file that grew since fstat is read to its real end.
    char chunk[65536];
    for (std::size_t n; (n = readAt(bytes.size(), chunk, sizeof chunk)) > 0;) bytes.append(chunk, n);
    return bytes;
}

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

void FileHandle::writeAll(std::string_view bytes) {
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

void FileHandle::truncate(std::uint64_t size) {
    int rc;
    do {
        rc = ::ftruncate(_fd, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) throwIoError("Could not truncate", _path);
}

namespace {
SyncObserver gSyncObserver = nullptr;
} // namespace

void setSyncObserver(SyncObserver observer) { gSyncObserver = observer; }

void noteDurableSize(const std::filesystem::path& path, std::uint64_t durableSize) {
    if (gSyncObserver) gSyncObserver(path, durableSize);
}

namespace {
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
    int rc;
    do {
        rc = syncCall(_fd, dataOnly);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) throwIoError("Could not sync", _path);
    noteDurableSize(_path, covered);
}

void FileHandle::sync() { _sync(false); }

void FileHandle::syncData() { _sync(true); }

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

int SyncTarget::sync() noexcept {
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
    if (static_cast<std::uint64_t>(info.st_dev) != _device || static_cast<std::uint64_t>(info.st_ino) != _inode) return;
    noteDurableSize(_path, _covered);
}

void syncFolder(const std::filesystem::path& folder) {
    int fd;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throwIoError("Could not open folder", folder);
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    const int error = errno;
    ::close(fd);
    if (rc != 0) throwIoError(error, "Could not sync folder", folder);
}

} // namespace kds::box
