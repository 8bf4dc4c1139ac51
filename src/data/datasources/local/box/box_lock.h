#pragma once
// The lock file of an open box: an exclusive flock taken without waiting.
// flock locks belong to the open file, so a second open of the same box in
// the same process is refused just like one from another process.
#include <filesystem>

#include "data/datasources/local/box/box_file.h"

namespace kds::box {

class BoxLock {
public:
    // Creates or empties the lock file and locks it. Throws StateError when
    // another open box holds it (the file is then left alone), std::system_error
    // on I/O failure.
    static BoxLock acquire(const std::filesystem::path& path);

    BoxLock() = default;
    BoxLock(BoxLock&&) noexcept = default;
    BoxLock& operator=(BoxLock&& other) noexcept;
    ~BoxLock();

    // Deletes the lock file, then lets the lock go.
    void release() noexcept;

private:
    FileHandle _file;
};

} // namespace kds::box
