/*
 * Builds box frames at the end of a byte string and parses them back. Writing starts a frame with
 * an empty length, adds the fields, then patches the length and appends a checksum over all that
 * precedes it. Reading runs in the opposite order: the length and checksum are verified first, and
 * only a frame that passed may be decoded, because the decoder subtracts the fixed 8 bytes without
 * checking. The functions share no state; what links them is that the append functions rely on the
 * key and value checks having passed.
 */
#include "data/datasources/local/box/box_frame.h"

#include <zlib.h>

#include "core/errors.h"
#include "data/datasources/local/box/box_format.h"
#include "data/datasources/local/box/box_utf8.h"

namespace kds::box {
namespace {

// Shifts make the result independent of the host's byte order, and the cast through uint8_t keeps
// bytes from 0x80 up from sign-extending. Bytes 0F 01 00 00 give 15 + 256 = 271. The caller
// guarantees four bytes at `pos`.
std::uint32_t readU32(std::string_view bytes, std::size_t pos) {
    const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[pos + i])); };
    return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

void appendU32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void writeU32At(std::string& out, std::size_t pos, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[pos + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t checksum(std::string_view bytes) {
    return static_cast<std::uint32_t>(
        crc32_z(0L, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// Starts a frame with a placeholder length and the text key.
std::size_t beginFrame(std::string& out, std::string_view key) {
    // An offset, not a pointer: `out` may already hold earlier frames and may reallocate while it
    // grows.
    const std::size_t start = out.size();
    appendU32(out, 0);
    out.push_back(static_cast<char>(kTextKeyType));
    // One byte is enough only because checkWritableKey caps the size: 256 would be stored as 0
    // with all 256 bytes still following.
    out.push_back(static_cast<char>(key.size()));
    out.append(key);
    return start;
}

// Fills in the length and appends the checksum.
void endFrame(std::string& out, std::size_t start) {
    // Counts the checksum before it is there: a deletion frame for "ab" has 4 + 1 + 1 + 2 = 8
    // bytes so far, so its length is 12. The length must be written before the checksum is taken,
    // which covers it.
    const std::size_t length = out.size() - start + kChecksumSize;
    writeU32At(out, start, static_cast<std::uint32_t>(length));
    appendU32(out, checksum(std::string_view(out).substr(start)));
}

// Reads the fields of a frame body; every read is bounds-checked.
class FrameReader {
public:
    explicit FrameReader(std::string_view body) : _body(body) {}
    bool atEnd() const { return _pos == _body.size(); }
    std::uint8_t byte() { return static_cast<std::uint8_t>(take(1)[0]); }
    std::uint32_t u32() { return readU32(take(4), 0); }
    std::string_view take(std::size_t count) {
        // `_pos` never passes the end, so this subtraction cannot wrap, however large a count the
        // frame claims.
        if (count > _body.size() - _pos) throw FormatError(std::string(kNotEnoughBytesMessage));
        const std::string_view part = _body.substr(_pos, count);
        _pos += count;
        return part;
    }
    std::string_view text(std::size_t count) {
        const std::string_view part = take(count);
        if (!isValidUtf8(part)) throw FormatError(std::string(kInvalidUtf8Message));
        return part;
    }

private:
    std::string_view _body;
    std::size_t _pos = 0;
};

} // namespace

namespace {
// The bytes a frame's key type can be: never inside a stored text, so no
// text can hold the start of a frame (box_format.h).
bool holdsFrameTypeByte(std::string_view text) {
    return text.find('\0') != std::string_view::npos || text.find('\x01') != std::string_view::npos;
}

bool holdsControl(std::string_view text) {
    for (const char c : text) {
        // As a signed char, the bytes of non-ASCII characters would be negative and count as
        // controls.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return true;
    }
    return false;
}
} // namespace

void checkWritableKey(std::string_view key) {
    if (key.size() > kMaxTextKeyBytes)
        throw ArgumentError("Box key is longer than 255 UTF-8 bytes", "key", std::string(key.substr(0, 64)) + "...");
    if (!isValidUtf8(key)) throw ArgumentError("Box key is not valid UTF-8", "key", std::string(key));
    if (holdsFrameTypeByte(key)) throw ArgumentError("Box key holds U+0000 or U+0001", "key", std::to_string(key.size()) + " bytes");
}

void checkWritableValue(std::string_view value) {
    if (value.size() > kMaxValueBytes)
        throw ArgumentError("Box value is too large for one frame", "value", std::to_string(value.size()) + " bytes");
    if (!isValidUtf8(value)) throw ArgumentError("Box value is not valid UTF-8", "value", std::to_string(value.size()) + " bytes");
    if (holdsFrameTypeByte(value))
        throw ArgumentError("Box value holds U+0000 or U+0001", "value", std::to_string(value.size()) + " bytes");
}

bool isResyncCandidate(std::string_view frame) {
    try {
        const DecodedFrameView decoded = decodeFrameView(frame);
        if (decoded.key.isInteger || holdsControl(decoded.key.text)) return false;
        return !decoded.value || !holdsControl(*decoded.value);
    } catch (const FormatError&) {
        return false;
    }
}

void appendValueFrame(std::string& out, std::string_view key, std::string_view value) {
    const std::size_t start = beginFrame(out, key);
    out.push_back(static_cast<char>(kTextValueType));
    appendU32(out, static_cast<std::uint32_t>(value.size()));
    out.append(value);
    endFrame(out, start);
}

// Key "ab" with value "xyz" gives a head of 13 bytes and a tail of 4, so the length field says 13
// + 3 + 4 = 20.
void valueFrameParts(std::string& head, std::string& tail, std::string_view key, std::string_view value) {
    head.clear();
    tail.clear();
    beginFrame(head, key);
    head.push_back(static_cast<char>(kTextValueType));
    appendU32(head, static_cast<std::uint32_t>(value.size()));
    writeU32At(head, 0, static_cast<std::uint32_t>(head.size() + value.size() + kChecksumSize));
    // The CRC of the head seeds the one over the value, which equals a CRC over both joined. The
    // length must already be in the head by now.
    const auto crc = crc32_z(crc32_z(0L, reinterpret_cast<const Bytef*>(head.data()), head.size()),
                             reinterpret_cast<const Bytef*>(value.data()), value.size());
    appendU32(tail, static_cast<std::uint32_t>(crc));
}

void appendDeletionFrame(std::string& out, std::string_view key) {
    endFrame(out, beginFrame(out, key));
}

std::uint32_t frameLengthField(std::string_view rest) { return readU32(rest, 0); }

std::uint32_t verifiedFrameLength(std::string_view rest) {
    if (rest.size() < kLengthFieldSize) return 0;
    const std::uint32_t length = readU32(rest, 0);
    // Both bounds come before any use of the length: below 8 the subtraction could wrap, and above
    // the remaining size the checksum would be read past the end. As a sound length is at least 8,
    // 0 is free to mean failure.
    if (length < kMinFrameLength || length > rest.size()) return 0;
    const std::size_t checksumAt = length - kChecksumSize;
    if (checksum(rest.substr(0, checksumAt)) != readU32(rest, checksumAt)) return 0;
    return length;
}

DecodedFrame decodeFrame(std::string_view frame) {
    DecodedFrameView view = decodeFrameView(frame);
    DecodedFrame decoded{std::move(view.key), std::nullopt};
    // Copies the value, so the result may outlive `frame`; the key already owns its text.
    if (view.value) decoded.value = std::string(*view.value);
    return decoded;
}

DecodedFrameView decodeFrameView(std::string_view frame) {
    // Leaves only key and value: a 12-byte frame has a 4-byte body. A frame under 8 bytes would
    // wrap the count.
    FrameReader reader(frame.substr(kLengthFieldSize, frame.size() - kMinFrameLength));
    DecodedFrameView decoded;
    const std::uint8_t keyType = reader.byte();
    if (keyType == kTextKeyType) {
        decoded.key = BoxKey::ofText(std::string(reader.text(reader.byte())));
    } else if (keyType == kIntegerKeyType) {
        decoded.key = BoxKey::ofInteger(reader.u32());
    } else {
        throw FormatError(std::string(kUnsupportedKeyTypeMessage));
    }
    // A body ending right after the key is a deletion. An empty value still has its 5-byte header,
    // so the two stay distinct.
    if (reader.atEnd()) return decoded;
    if (reader.byte() != kTextValueType) throw FormatError(std::string(kUnsupportedValueTypeMessage));
    decoded.value = reader.text(reader.u32());
    return decoded;
}

} // namespace kds::box
