/*
 * Turns one finished print job into either aligned text blocks or a grid of black and white
 * pixels, keeping no state between calls. The text pass gathers bytes in a BlockCollector, which
 * ends a block at each alignment command and once more at the end of the job; it returns none for
 * a job with bit images and no visible text, which is the kind the picture pass takes. The picture
 * pass first records bands and measures their extent, then checks the size, and only then
 * allocates and paints the pixels.
 */
#include "data/datasources/network/star_raster_ticket.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/utils/text_normalize.h"
#include "data/datasources/local/box/box_utf8.h"
#include "data/datasources/network/star_printer_protocol.h"

namespace kds {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kGs = 0x1D;
constexpr std::uint8_t kTab = 0x09;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kCr = 0x0D;
constexpr int kLineFeedDots = 12;
constexpr int kBandHeight = 8;

// Calls `handle` with each framed command of the job, in order.
template <typename Handle>
void walkCommands(std::span<const std::uint8_t> job, const char* incompleteMessage, Handle&& handle) {
    std::size_t at = 0;
    while (at < job.size()) {
        const std::span<const std::uint8_t> rest = job.subspan(at);
        const std::optional<std::size_t> length = StarPrinterProtocol::commandLength(rest);
        // A zero length would loop forever, and one past the end would make first() read outside
        // the job.
        if (!length || *length == 0 || *length > rest.size()) throw FormatError(incompleteMessage);
        handle(rest.first(*length));
        at += *length;
    }
}

bool isAlignment(std::span<const std::uint8_t> command) {
    return command.size() >= 4 && command[0] == kEsc && command[1] == kGs && command[2] == 'a';
}

bool isBitImage(std::span<const std::uint8_t> command) {
    return command.size() >= 2 && command[0] == kEsc && (command[1] == 'K' || command[1] == 'L' || command[1] == '^');
}

struct BlockCollector {
    std::string buffer;
    int alignment = 0;
    bool alignmentSeen = false;
    std::vector<StarTextBlock> blocks;

    void close() {
        // Text before any alignment command is optional, so an empty run there adds no block;
        // later empty runs do.
        if (!alignmentSeen && buffer.empty()) return;
        if (!box::isValidUtf8(buffer)) throw FormatError("Invalid UTF-8 in printed ticket text");
        blocks.push_back(StarTextBlock{std::move(buffer), alignment});
        // A moved-from string has unspecified content, so it is emptied before the next run is
        // collected.
        buffer.clear();
    }
};

struct Band {
    // A view into the job's bytes, not a copy: valid only while the caller's job is alive.
    std::span<const std::uint8_t> columns;
    std::int64_t y;
};

} // namespace

std::optional<StarTextDocument> StarRasterTicket::decodeTextDocument(std::span<const std::uint8_t> job) {
    BlockCollector collector;
    bool bitImage = false;
    std::size_t at = 0;
    while (at < job.size()) {
        // A run of text bytes (each a one-byte command that only prints
        // itself) joins the block at once: a ticket is mostly such bytes.
        std::size_t end = at;
        while (end < job.size() && job[end] >= 0x20) ++end;
        if (end > at) {
            collector.buffer.append(reinterpret_cast<const char*>(job.data() + at), end - at);
            at = end;
            continue;
        }
        const std::span<const std::uint8_t> rest = job.subspan(at);
        const std::optional<std::size_t> length = StarPrinterProtocol::commandLength(rest);
        if (!length || *length == 0 || *length > rest.size()) throw FormatError("Incomplete printed ticket");
        const std::span<const std::uint8_t> command = rest.first(*length);
        at += *length;
        const std::uint8_t b = command[0];
        if (b == kEsc) {
            if (isBitImage(command)) bitImage = true;
            if (isAlignment(command)) {
                collector.close();
                const int n = command[3];
                // Both forms are accepted: the byte 1 and the digit "1" (49) each give alignment
                // 1.
                collector.alignment = n < 48 ? n : n - 48;
                collector.alignmentSeen = true;
            }
            continue;
        }
        if (b == kTab || b == kLf || b == kCr) collector.buffer.push_back(static_cast<char>(b));
    }
    // The last run has no alignment command after it, so it is closed here.
    collector.close();
    if (bitImage) {
        // Checked only after the whole job, since text may come before or after the image command.
        for (const StarTextBlock& block : collector.blocks)
            if (!trimText(block.text).empty()) throw FormatError("Mixed bitmap/text ticket not supported yet");
        return std::nullopt;
    }
    return StarTextDocument(std::move(collector.blocks));
}

StarBitImage StarRasterTicket::decode(std::span<const std::uint8_t> job) {
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<Band> bands;
    walkCommands(job, "Incomplete printed image", [&](std::span<const std::uint8_t> command) {
        const std::uint8_t b = command[0];
        if (b == kLf) {
            y += kLineFeedDots;
            return;
        }
        if (b == kEsc && command.size() >= 2) {
            switch (command[1]) {
            case 'K': {
                // Skips ESC, K and the two length bytes, leaving one byte per column.
                const std::span<const std::uint8_t> columns = command.subspan(std::min<std::size_t>(4, command.size()));
                bands.push_back(Band{columns, y});
                width = std::max<std::int64_t>(width, static_cast<std::int64_t>(columns.size()));
                // Only bands raise the height, so trailing feeds add no blank rows: a band at 0, a
                // feed of 24 and another band give 32.
                height = std::max<std::int64_t>(height, y + kBandHeight);
                return;
            }
            case 'J':
                y += command.size() >= 3 ? command[2] : 0;
                return;
            case 'd':
            case 'a':
                return;
            case kGs:
                if (isAlignment(command)) return;
                break;
            default:
                break;
            }
        }
        // Text bytes, CR and other control bytes end up here too, not only unknown ESC commands.
        throw FormatError("Ticket contains an unsupported drawing command");
    });
    if (width == 0 || height == 0) throw FormatError("Ticket has no printable bitmap");
    // Testing the height alone first keeps the 64-bit product from overflowing, and the limit
    // makes both sizes fit an int below.
    if (height > maxImagePixels || width * height > maxImagePixels) throw FormatError("Printed image is too large");

    StarBitImage image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.black.assign(static_cast<std::size_t>(width * height), 0);
    for (const Band& band : bands) {
        for (std::size_t x = 0; x < band.columns.size(); ++x) {
            const std::uint8_t column = band.columns[x];
            if (column == 0) continue;
            for (int k = 0; k < kBandHeight; ++k) {
                // Bit 7 is the top dot: column 0x81 in a band at y = 24 blackens rows 24 and 31.
                if ((column & (0x80 >> k)) == 0) continue;
                const std::int64_t row = band.y + k;
                // Dots are only ever set, so overlapping bands merge, and columns right of a
                // narrower band stay white.
                image.black[static_cast<std::size_t>(row * width) + x] = 1;
            }
        }
    }
    return image;
}

} // namespace kds
