#pragma once
// Encoding and decoding of single frames (layout in box_format.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "data/datasources/local/box/box_key.h"

namespace kds::box {

struct DecodedFrame {
    BoxKey key;
    std::optional<std::string> value; // none: a deletion frame
};

// The same with the value left in the frame's bytes.
struct DecodedFrameView {
    BoxKey key;
    std::optional<std::string_view> value;
};

// Refuse what cannot be written faithfully (ArgumentError): keys over 255
// bytes would need truncation, text that is not UTF-8 would make the next open
// fail, and values over 4 GiB do not fit the length field.
void checkWritableKey(std::string_view key);
void checkWritableValue(std::string_view value);

// A frame found by searching damaged bytes for the next frame start (it
// passed verifiedFrameLength): true when it decodes, has a text key, and no
// text of it holds a control character other than TAB, LF and CR, as every
// frame this system writes. Whatever a stored text holds, it cannot pass for
// one (box_format.h).
bool isResyncCandidate(std::string_view frame);

// Append one frame to `out`. Sizes must have passed the checks above.
void appendValueFrame(std::string& out, std::string_view key, std::string_view value);
void appendDeletionFrame(std::string& out, std::string_view key);
// The same value frame as appendValueFrame, in the parts around the value, so
// that the value is written from where it lies: `head` gets the length, the
// key and the value's header, `tail` the checksum (over head and value).
void valueFrameParts(std::string& head, std::string& tail, std::string_view key, std::string_view value);

// The length field at the start of `rest` (at least 4 bytes), unchecked.
std::uint32_t frameLengthField(std::string_view rest);

// The length of the whole frame starting at `rest` when its length field is
// sound and its checksum matches; 0 for a torn or damaged frame.
std::uint32_t verifiedFrameLength(std::string_view rest);

// Decodes a frame that passed verifiedFrameLength (`frame` is exactly L bytes).
// Throws FormatError when its contents cannot be read.
DecodedFrame decodeFrame(std::string_view frame);
// The same, the value a view into `frame`.
DecodedFrameView decodeFrameView(std::string_view frame);

} // namespace kds::box
