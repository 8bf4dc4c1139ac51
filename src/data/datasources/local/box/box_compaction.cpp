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
    std::uint64_t written = 0;
    const auto writeBuffer = [&](std::size_t count) {
        target.writeAll(std::string_view(buffer).substr(0, count));
        // Written out step by step while the copy goes on: the sync that
        // follows waits for the last step only, and no other file's sync
        // meanwhile waits behind more than one step.
        const std::uint64_t before = written;
        written += count;
        if (before / kCompactionWritebackBytes != written / kCompactionWritebackBytes) target.writeBackAndWait();
    };
    // Frames that follow each other in the file are read together: a box
    // of small records is otherwise one read per frame.
    for (std::size_t next = 0; next < frames.size();) {
        std::uint64_t offset = frames[next].offset;
        std::uint64_t remaining = frames[next].length;
        for (++next; next < frames.size() && frames[next].offset == offset + remaining; ++next)
            remaining += frames[next].length;
        while (remaining > 0) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer.size() - filled));
            const std::size_t got = source.readAt(offset, buffer.data() + filled, want);
            if (got < want) throw FormatError(std::string(kCompactionEofMessage));
            filled += got;
            offset += got;
            remaining -= got;
            if (filled == buffer.size()) {
                writeBuffer(filled);
                filled = 0;
            }
        }
    }
    writeBuffer(filled);
}

} // namespace kds::box
