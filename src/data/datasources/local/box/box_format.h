#pragma once
// On-disk format of a box. This comment is the one description of it.
//
// Files of box "<name>" (name lower-cased) in the home folder:
//   <name>.hive    data file: frames back to back, no header
//   <name>.hivec   compaction file: exists only while a compaction writes it
//   <name>.lock    lock file: flock(LOCK_EX) held while the box is open
//
// Frame (integers little-endian, offsets from the frame's first byte):
//   0       4  L, unsigned: size of the whole frame, these 4 bytes and the
//              checksum included (so L >= 8)
//   4       k  key:   1, n (1 byte), n bytes UTF-8      text key, n <= 255
//                     0, 4 bytes unsigned               integer key (read only)
//   4+k     v  value: 4, m (4 bytes), m bytes UTF-8     text value
//              absent (v = 0) in a deletion frame
//   L-4     4  CRC-32 (zlib crc32, IEEE 802.3) over bytes 0 .. L-5
//
// Reading a data file from offset 0:
//   - fewer than 4 bytes left, L < 8, L past the end of the file, or a checksum
//     mismatch: a torn or damaged frame. Reading goes on at the frame its
//     length field points to when that one is whole, else at the next offset
//     where a whole frame begins (searched byte by byte: a right checksum, a
//     text key, and texts that decode and hold no control character other
//     than TAB, LF and CR). Every frame after the damage counts, in file
//     order, so later deletions still delete. One line on stderr names the
//     box, the offset and the bytes skipped. When nothing whole follows (a
//     torn tail) the file is cut at the damaged frame's first byte; otherwise
//     the file is first copied to "<name>.damaged-<UTC time>" (the newest
//     three are kept) and then rewritten with its live frames. A tail frame
//     whose L lies within the file (every byte there, failing its check) is
//     damage, not a write cut short: the file is copied so before the cut.
//   - checksum right but the frame cannot be decoded (key type not 0 or 1,
//     a key or value running past L-4, value type not 4, text that is not
//     strict UTF-8): the open fails, naming the file and the offset, and the
//     file is left as it is. Only text values are ever written, so another
//     value type means a foreign or damaged file rather than data this
//     system should silently skip.
//   - bytes after the value, before the checksum, are ignored.
//
// No stored text can hold a frame: keys and values never hold U+0000 or
// U+0001 (refused when written; JSON texts escape every control character),
// and every frame has one of them at offset 4 (its key type). A frame the
// search finds thus has its key type on a byte of a frame's own fields (a
// length, a type, a key or value length, a checksum), and the search takes
// only text-key frames whose key and value hold no control character other
// than TAB, LF and CR, which the fields around every stored text do (a
// length's high bytes, 0x01, 0x04). What it finds in damaged bytes is a
// frame that was written there, or bytes that pass a CRC-32 by chance
// (about one in 2^32 per offset tried).
//
// Integer keys are ordered before text keys; text keys are ordered by their
// UTF-16 code units (not by UTF-8 bytes: U+E000..U+FFFF sort after every
// supplementary character).
//
// Compaction runs after a put or delete when obsolete frames > 60 and
// obsolete / live > 0.15 (no live entries counts as passing). It copies the
// live frames byte for byte, in file order, to the compaction file in
// 64,000-byte chunks, syncs it, renames it over the data file and syncs the
// folder.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kds::box {

inline constexpr std::string_view kDataExtension = ".hive";
inline constexpr std::string_view kCompactionExtension = ".hivec";
inline constexpr std::string_view kLockExtension = ".lock";

inline constexpr std::size_t kLengthFieldSize = 4;
inline constexpr std::size_t kChecksumSize = 4;
inline constexpr std::size_t kMinFrameLength = kLengthFieldSize + kChecksumSize;
inline constexpr std::uint64_t kMaxFrameLength = 0xFFFFFFFFu;

inline constexpr std::uint8_t kIntegerKeyType = 0;
inline constexpr std::uint8_t kTextKeyType = 1;
inline constexpr std::size_t kIntegerKeySize = 1 + 4;
inline constexpr std::size_t kMaxTextKeyBytes = 255;
inline constexpr std::size_t kTextKeyHeaderSize = 1 + 1;

inline constexpr std::uint8_t kTextValueType = 4;
inline constexpr std::size_t kTextValueHeaderSize = 1 + 4;

// Fixed bytes of a text-key frame around the key and value text.
inline constexpr std::size_t kDeletionFrameOverhead = kMinFrameLength + kTextKeyHeaderSize;
inline constexpr std::size_t kValueFrameOverhead = kDeletionFrameOverhead + kTextValueHeaderSize;
// The largest value text that still fits one frame with an empty key.
inline constexpr std::uint64_t kMaxValueBytes = kMaxFrameLength - kValueFrameOverhead;

inline constexpr std::size_t kWriteBufferInitialSize = 4096;
inline constexpr std::size_t kCompactionChunkSize = 64000;
// A compaction writes out what it copied, and waits for it, after each this
// many bytes (an advice; the sync before the rename is what makes them
// durable): the syncs of the writes going on beside a compaction then wait
// behind this much of its data at most, not behind the whole copy.
inline constexpr std::uint64_t kCompactionWritebackBytes = 256u << 10;
// Reading a data file at open: one buffer of this size, reused (grown for a
// larger frame).
inline constexpr std::size_t kLoadChunkSize = 256 * 1024;
inline constexpr std::size_t kCompactionMinObsolete = 60;
inline constexpr double kCompactionMinObsoleteRatio = 0.15;
// While the owner asks a due compaction to wait (Box::setCompactionGate), it
// still runs once this many frames are obsolete.
inline constexpr std::size_t kCompactionHeldMaxObsolete = 4 * kCompactionMinObsolete;

static_assert(kMinFrameLength == 8);
static_assert(kDeletionFrameOverhead == 10);
static_assert(kValueFrameOverhead == 15);
static_assert(kMaxTextKeyBytes == 0xFF, "the key length is a single byte");
static_assert(kValueFrameOverhead + kMaxTextKeyBytes < kWriteBufferInitialSize);

inline constexpr std::string_view kUnsupportedKeyTypeMessage = "Unsupported key type. Frame might be corrupted.";
inline constexpr std::string_view kUnsupportedValueTypeMessage = "Unsupported value type. Frame might be corrupted.";
inline constexpr std::string_view kNotEnoughBytesMessage = "Not enough bytes available.";
inline constexpr std::string_view kInvalidUtf8Message = "Invalid UTF-8 text in box frame.";
inline constexpr std::string_view kCompactionEofMessage = "Could not compact box: Unexpected EOF.";
inline constexpr std::string_view kRestoringCompactedLine = "Restoring compacted file.";
inline constexpr std::string_view kRecoveringCorruptedLine = "Recovering corrupted box.";

} // namespace kds::box
