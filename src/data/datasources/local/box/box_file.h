#pragma once
// Thin POSIX file handle for the box files. Every failure throws
// std::system_error naming the operation and the path.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <initializer_list>
#include <string_view>

namespace kds::box {

class FileHandle {
public:
    enum class Mode {
        Read,    // read only; the file must exist
        Append,  // write only, every write at the end; created when missing
        Rewrite, // write only, created or emptied
        CreateOwnerOnly, // write only, a new file readable by the owner only; fails when it exists
    };

    static FileHandle open(const std::filesystem::path& path, Mode mode);

    FileHandle() = default;
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    bool isOpen() const { return _fd >= 0; }
    int fd() const { return _fd; }
    const std::filesystem::path& path() const { return _path; }

    std::uint64_t size() const;
    std::string readAll() const;
    // Reads up to `count` bytes at `offset`; fewer only at the end of the file.
    std::size_t readAt(std::uint64_t offset, char* out, std::size_t count) const;
    // Writes every byte, continuing after short writes.
    void writeAll(std::string_view bytes);
    // The same for several pieces written back to back, in one write where
    // the kernel takes them at once (no joined copy of them is made).
    void writeAll(std::initializer_list<std::string_view> pieces);
    void truncate(std::uint64_t size);
    // Data and everything needed to read it back (the size) on the disk.
    void sync();
    // The same where the file exists already and only its contents and size
    // must last: times and other metadata may lag (fdatasync), which spares a
    // disk write on most syncs of a file that only grows.
    void syncData();
    // Starts writing the file's dirty pages out without waiting (advice: a
    // sync() still follows for durability), so that the syncs of several
    // files overlap their disk writes on one thread.
    void startWriteback() noexcept;
    // Writes the file's dirty pages out and waits for them (advice too): a
    // long copy that does this every few hundred KiB never queues more than
    // that ahead of other files' syncs.
    void writeBackAndWait() noexcept;
    void close() noexcept;

private:
    FileHandle(int fd, std::filesystem::path path) : _fd(fd), _path(std::move(path)) {}
    void _sync(bool dataOnly);
    int _fd = -1;
    std::filesystem::path _path;
};

// One file's sync handed to another thread: a duplicate of the file's
// descriptor, so the handle may be closed, or its file replaced by a
// compaction, while the sync runs. The sync itself touches nothing but the
// duplicate and may run on any thread; the rest belongs to the event loop.
class SyncTarget {
public:
    // Throws std::system_error when the descriptor cannot be duplicated.
    static SyncTarget of(const FileHandle& file);
    SyncTarget(SyncTarget&& other) noexcept;
    SyncTarget& operator=(SyncTarget&& other) noexcept;
    SyncTarget(const SyncTarget&) = delete;
    SyncTarget& operator=(const SyncTarget&) = delete;
    ~SyncTarget();

    const std::filesystem::path& path() const { return _path; }
    // Starts the writeback (see FileHandle::startWriteback).
    void startWriteback() noexcept;
    // Blocks until the file is on the disk: 0, or the errno of the failure.
    int sync() noexcept;
    // After a successful sync: tells the sync observer the size the file had
    // when this target was made, unless the path names another file by now
    // (a compaction noted its own).
    void noteDurable() const;

private:
    SyncTarget() = default;
    int _fd = -1;
    std::filesystem::path _path;
    std::uint64_t _covered = 0;
    std::uint64_t _device = 0;
    std::uint64_t _inode = 0;
};

// Throws std::system_error from errno: "<what> <path>: <reason>".
[[noreturn]] void throwIoError(const std::string& what, const std::filesystem::path& path);
[[noreturn]] void throwIoError(int error, const std::string& what, const std::filesystem::path& path);

// Copies a damaged data file, before it is rewritten, to
// "<box>.damaged-<UTC time>" in `home` (synced, with the folder), and deletes
// all but the newest kDamagedCopiesKept of that box's copies. A failure is
// logged: the repair goes on without the copy.
inline constexpr std::size_t kDamagedCopiesKept = 3;
void keepDamagedCopy(const std::filesystem::path& data, const std::filesystem::path& home, const std::string& box);

// Makes `folder` a usable folder: created with its parents when missing;
// anything else under that name (a file, a link to no folder) is first moved
// aside as "<name>.moved-<UTC time>", with one log line. Throws
// std::system_error when the folder still cannot be made.
void ensureFolder(const std::filesystem::path& folder);

// Makes a rename or creation inside `folder` durable.
void syncFolder(const std::filesystem::path& folder);

// Tests that simulate a power cut set this to learn, after every sync, which
// file is on the disk up to which size (what a power cut would keep). Null in
// the program.
using SyncObserver = void (*)(const std::filesystem::path& path, std::uint64_t durableSize);
void setSyncObserver(SyncObserver observer);
void noteDurableSize(const std::filesystem::path& path, std::uint64_t durableSize);

// Tests that play a failing disk set this: asked before every file sync (a
// folder's too, with the folder's path), an answer other than 0 fails that
// sync with it as errno (EIO, say) without touching the file. Null in the
// program.
using SyncFault = int (*)(const std::filesystem::path& path);
void setSyncFault(SyncFault fault);
// What the fault answers for `path` (0 without one): a box that writes its
// file anew asks it for the data file's path before syncing the new one.
int injectedSyncFault(const std::filesystem::path& path);
// The same for writes: asked before every FileHandle::writeAll, an answer
// other than 0 fails that write with it as errno (ENOSPC, say) before any
// byte is written. Null in the program.
using WriteFault = int (*)(const std::filesystem::path& path);
void setWriteFault(WriteFault fault);

} // namespace kds::box
