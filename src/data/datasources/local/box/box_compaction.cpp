#include "data/datasources/local/box/box_compaction.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "data/datasources/local/box/box_format.h"

namespace kds::box {

void copyFrames(const FileHandle& source, FileHandle& target, const std::vector<FrameSpan>& frames) {
    std::string buffer(kCompactionChunkSize, '\0');
    std::size_t filled = 0;
    for (const FrameSpan& frame : frames) {
        std::uint64_t offset = frame.offset;
        std::size_t remaining = frame.length;
        while (remaining > 0) {
            const std::size_t want = std::min(remaining, buffer.size() - filled);
            const std::size_t got = source.readAt(offset, buffer.data() + filled, want);
            if (got < want) throw FormatError(std::string(kCompactionEofMessage));
            filled += got;
            offset += got;
            remaining -= got;
            if (filled == buffer.size()) {
                target.writeAll(buffer);
                filled = 0;
            }
        }
    }
    target.writeAll(std::string_view(buffer).substr(0, filled));
}

} // namespace kds::box
