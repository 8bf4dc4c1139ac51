#pragma once
// The copying half of a compaction: live frames, byte for byte, into the
// compaction file.
#include <cstdint>
#include <vector>

#include "data/datasources/local/box/box_file.h"

namespace kds::box {

struct FrameSpan {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
};

// Copies `frames` (already in file order) from `source` to `target` through
// one 64,000-byte buffer. Throws FormatError("Could not compact box:
// Unexpected EOF.") when `source` ends before a frame does.
void copyFrames(const FileHandle& source, FileHandle& target, const std::vector<FrameSpan>& frames);

} // namespace kds::box
