/*
 * Pins the byte layout of a box frame and the two steps of reading one. verifiedFrameLength checks
 * length and checksum first and answers 0 for a torn or damaged frame; decodeFrame then reads key
 * and value, and throws FormatError when the checksum holds but the content makes no sense. On the
 * writing side, appendValueFrame, appendDeletionFrame and valueFrameParts produce the bytes, while
 * checkWritableKey and checkWritableValue refuse with ArgumentError what could not be read back.
 */
#include "data/datasources/local/box/box_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "data/datasources/local/box/box_test_support.h"

namespace kds::box {
namespace {

using test::box::frame;
using test::box::integerKey;
using test::box::textKey;
using test::box::textValue;
using test::box::u32le;

// Builds the string byte by byte, so zero bytes stay in it where a C string literal passed as a
// pointer would end at the first.
std::string hexBytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out.push_back(static_cast<char>(b));
    return out;
}

TEST(BoxFrameTest, EncodesValueAndDeletionFramesByteForByte) {
    // Numbers are little-endian, and the length counts the whole frame, its own four bytes and the
    // checksum included: 4 + (1 + 1 + 2) for the key + (1 + 4 + 1) for the value + 4 = 18.
    std::string out;
    appendValueFrame(out, "ab", "x");
    // length 18, text key "ab", text value "x", CRC-32 0x6F14ADFF
    EXPECT_EQ(out, hexBytes({0x12, 0x00, 0x00, 0x00, 0x01, 0x02, 0x61, 0x62, 0x04, 0x01, 0x00, 0x00, 0x00, 0x78,
                             0xFF, 0xAD, 0x14, 0x6F}));

    std::string deletion;
    // A deletion has no value part at all, not even a type byte, so the length is 4 + 4 + 4 = 12.
    appendDeletionFrame(deletion, "ab");
    EXPECT_EQ(deletion, hexBytes({0x0C, 0x00, 0x00, 0x00, 0x01, 0x02, 0x61, 0x62, 0xBF, 0x23, 0xEF, 0x56}));
}

// A put writes its frame in parts around the value: the parts joined are
// the frame byte for byte.
TEST(BoxFrameTest, FramePartsAroundTheValueJoinToTheWholeFrame) {
    // Longer than 65535, so the value's length needs its third byte.
    const std::string large(70000, 'v');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ab", "x"}, {"", ""}, {"k\xC3\xA9", ""}, {"", "value"}, {std::string(255, 'k'), large}};
    // Both strings start with old content and are reused from case to case, so valueFrameParts has
    // to replace what they hold; appending would break the comparison.
    std::string head = "stale";
    std::string tail = "stale";
    for (const auto& [key, value] : cases) {
        std::string whole;
        appendValueFrame(whole, key, value);
        valueFrameParts(head, tail, key, value);
        EXPECT_EQ(head + value + tail, whole) << "key of " << key.size() << " bytes, value of " << value.size();
    }
}

TEST(BoxFrameTest, RoundTripsTextAndReadsIntegerKeys) {
    std::string out;
    appendValueFrame(out, "k\xC3\xA9", "");
    ASSERT_EQ(verifiedFrameLength(out), out.size());
    DecodedFrame decoded = decodeFrame(out);
    EXPECT_EQ(decoded.key, BoxKey::ofText("k\xC3\xA9"));
    EXPECT_EQ(decoded.value, std::optional<std::string>(""));  // an empty value is not a deletion

    // The key has four different bytes, so reading them in the wrong order would give another
    // number.
    const std::string withInteger = frame(integerKey(0x01020304) + textValue("v"));
    decoded = decodeFrame(withInteger);
    EXPECT_EQ(decoded.key, BoxKey::ofInteger(0x01020304));
    EXPECT_EQ(decoded.value, std::optional<std::string>("v"));

    // A key with no value after it decodes to an empty optional, which is how a reader tells a
    // deletion from an empty text.
    EXPECT_FALSE(decodeFrame(frame(integerKey(7))).value.has_value());
}

TEST(BoxFrameTest, RejectsTornOrDamagedFrames) {
    const std::string good = frame(textKey("key") + textValue("value"));
    std::string badChecksum = good;
    badChecksum.back() = static_cast<char>(badChecksum.back() ^ 1);
    std::string badBody = good;
    // Byte 6 is the first letter of the key, after four length bytes, the key type and the key
    // length. The checksum stays that of the old body.
    badBody[6] = 'K';
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"three bytes", good.substr(0, 3)},
        {"length below 8", u32le(7) + std::string(8, '\0')},
        {"length zero", u32le(0) + std::string(8, '\0')},
        {"cut one byte short", good.substr(0, good.size() - 1)},
        {"length near 2^32", u32le(0xFFFFFFFF) + good.substr(4)},
        {"length 2^32 - 4", u32le(0xFFFFFFFC) + good.substr(4)},
        {"checksum flipped", badChecksum},
        {"body changed", badBody},
    };
    // The lengths near 2^32 also test the bounds arithmetic: 0xFFFFFFFC plus 4 is 0 in 32 bits, so
    // a wrapped sum would look as if it fitted.
    for (const Case& c : cases) EXPECT_EQ(verifiedFrameLength(c.bytes), 0u) << c.name;
    // Bytes after the frame do not matter, and the answer is the frame's own length, which is
    // where a following frame would start.
    EXPECT_EQ(verifiedFrameLength(good + "trailing"), good.size());
    // The smallest length that verifies: four length bytes and the checksum over them. It has no
    // key, so passing this check does not mean that decodeFrame can read it.
    EXPECT_EQ(verifiedFrameLength(u32le(8) + u32le(test::box::crcOf(u32le(8)))), 8u);
}

TEST(BoxFrameTest, ChecksummedFramesThatCannotBeReadFail) {
    const std::string notEnough = "Not enough bytes available.";
    struct Case {
        const char* name;
        std::string body;
        std::string message;
    } cases[] = {
        {"key type 2", hexBytes({2, 1, 'a'}), "Unsupported key type. Frame might be corrupted."},
        {"key type 255", hexBytes({0xFF}), "Unsupported key type. Frame might be corrupted."},
        {"no key at all", "", notEnough},
        {"key length missing", hexBytes({1}), notEnough},
        {"key past the end", hexBytes({1, 5, 'a', 'b'}), notEnough},
        {"integer key cut", hexBytes({0, 1, 2}), notEnough},
        {"value length cut", textKey("a") + hexBytes({4, 1, 0}), notEnough},
        {"value past the end", textKey("a") + hexBytes({4, 3, 0, 0, 0, 'x'}), notEnough},
        {"value length near 2^32", textKey("a") + hexBytes({4, 0xFF, 0xFF, 0xFF, 0xFF, 'x'}), notEnough},
        {"value type 3", textKey("a") + hexBytes({3, 0, 0, 0, 0}), "Unsupported value type. Frame might be corrupted."},
        {"overlong key", textKey("\xC0\x80"), "Invalid UTF-8 text in box frame."},
        {"surrogate in value", textKey("a") + textValue("\xED\xA0\x80"), "Invalid UTF-8 text in box frame."},
        {"cut sequence in value", textKey("a") + textValue("\xE2\x82"), "Invalid UTF-8 text in box frame."},
    };
    for (const Case& c : cases) {
        const std::string bytes = frame(c.body);
        // Establishes that length and checksum are in order, so the error below comes from
        // decoding the content.
        ASSERT_EQ(verifiedFrameLength(bytes), bytes.size()) << c.name;
        try {
            decodeFrame(bytes);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const FormatError& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.name;
        }
    }
}

TEST(BoxFrameTest, RefusesWhatCannotBeWrittenFaithfully) {
    // The key's length is stored in one byte, so 255 is the longest that fits; 256 would need a
    // second. Keys and values must also be valid UTF-8, since decodeFrame refuses anything else.
    EXPECT_NO_THROW(checkWritableKey(std::string(255, 'k')));
    EXPECT_THROW(checkWritableKey(std::string(256, 'k')), ArgumentError);
    EXPECT_THROW(checkWritableKey("\xFF"), ArgumentError);
    EXPECT_NO_THROW(checkWritableValue("\xF0\x9F\x98\x80 ok"));
    EXPECT_THROW(checkWritableValue("bad \xC3"), ArgumentError);
}

} // namespace
} // namespace kds::box
