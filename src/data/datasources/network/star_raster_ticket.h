#pragma once
// Decoding of a finished Star line-mode print job into what Clover printed:
// either a text document of aligned runs, or a monochrome bit image.
//
// Both decoders frame the job with StarPrinterProtocol::commandLength.
//
// Text: bytes 0x20 and above (every byte of a UTF-8 character), TAB, LF and CR
// are collected; ESC GS 'a' n (1B 1D 61 n) closes the current run and selects
// the alignment n (n - 48 for the digits "0".."2"); every other command and
// control byte is skipped. Runs are strict UTF-8. Before the first alignment
// command only a non-empty run becomes a block; after it every close makes
// one, even an empty one. A job that holds ESC 'K', ESC 'L' or ESC '^' is a
// bit image: it decodes to none when its text is only white space.
//
// Image: ESC 'K' n1 n2 d1..dk (k = n1 + 256 * n2) prints a band of k columns,
// 8 dots high, at the current y; bit 7 of a column byte is the top dot. ESC 'J'
// n feeds n dots, LF 12 dots; ESC 'd', ESC 'a' and ESC GS 'a' are ignored.
// Width is the widest band, height the lowest band's y + 8.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "data/datasources/network/star_bit_image.h"
#include "data/models/star_text_document.h"

namespace kds {

class StarRasterTicket {
public:
    // Images above this many pixels are refused: a job of feeds between two
    // wide bands would otherwise ask for gigabytes.
    static constexpr std::int64_t maxImagePixels = std::int64_t{1} << 25;

    // The text document of a text job; none for a bit-image job without
    // visible text. Throws FormatError: "Incomplete printed ticket", "Mixed
    // bitmap/text ticket not supported yet", invalid UTF-8, or the framing's
    // error for an unsupported command.
    static std::optional<StarTextDocument> decodeTextDocument(std::span<const std::uint8_t> job);

    // The printed picture of a bit-image job. Throws FormatError: "Incomplete
    // printed image", "Ticket contains an unsupported drawing command",
    // "Ticket has no printable bitmap", "Printed image is too large", or the
    // framing's error.
    static StarBitImage decode(std::span<const std::uint8_t> job);
};

} // namespace kds
