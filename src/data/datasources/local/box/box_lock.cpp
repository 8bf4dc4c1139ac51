#include "data/datasources/local/box/box_lock.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/errors.h"

namespace kds::box {

namespace {

// True when `path` still names the file behind `fd`; a lock taken on a file
// that its previous holder unlinked meanwhile guards nothing.
bool stillNamesFile(int fd, const std::filesystem::path& path) {
    struct stat opened {}, named {};
    if (::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0) return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

} // namespace

BoxLock BoxLock::acquire(const std::filesystem::path& path) {
    // Retries only while a closing holder replaces the file under us.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Opened without O_TRUNC: emptying a file another box holds would be
        // touching what is not ours. It is emptied once locked.
        FileHandle file = FileHandle::open(path, FileHandle::Mode::Append);
        int rc;
        do {
            rc = ::flock(file.fd(), LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            if (errno == EWOULDBLOCK)
                throw StateError("Box is already open: lock file " + path.string() + " is held");
            throwIoError("Could not lock", path);
        }
        if (!stillNamesFile(file.fd(), path)) continue;
        BoxLock lock;
        lock._file = std::move(file);
        lock._file.truncate(0);
        return lock;
    }
    throw StateError("Could not lock box: lock file " + path.string() + " keeps being replaced");
}

BoxLock& BoxLock::operator=(BoxLock&& other) noexcept {
    if (this != &other) {
        release();
        _file = std::move(other._file);
    }
    return *this;
}

BoxLock::~BoxLock() { release(); }

void BoxLock::release() noexcept {
    if (!_file.isOpen()) return;
    // Unlinking while still locked: no other box can lock this file and then
    // lose it to our unlink.
    std::error_code ignored;
    std::filesystem::remove(_file.path(), ignored);
    _file.close();
}

} // namespace kds::box
