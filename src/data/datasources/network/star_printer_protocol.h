#pragma once
// Star line-mode framing and command handling for one print-port connection.
// Standard library only, so the decoder of stored jobs and the fuzz target can
// use the framing without Qt.
//
// Framing: commandLength gives the byte length of the command at the head of a
// buffer (none while more bytes are needed to know it, FormatError for an
// unsupported command). Lengths by the first byte:
//   0x20..0xFF                                          1
//   00 09 0A 0D 0E 0F 12 14 17 1E                       1
//   other bytes below 0x20 except ESC                   "Unsupported Star control <hex>"
//   ESC (1B) + second byte:
//     06 ACK 3 | 20 3 | 23 '#' 5 | 2A '*' 4 | 2D 2F 3 | 30 31 32 2 | 33 3
//     34 35 3A 40 2 | 41 3 | 45 46 2 | 4A 3 | 4D 50 2 | 51 52 57 3
//     5F 61 64 68 6C 78 79 3
//     1D GS: third byte 03 -> 6, 'a' or 't' -> 4
//     1E RS: third byte 'E' 'a' 'A' 'C' 'i' -> 4
//     4B 'K': 4 + n1 + 256 * n2 (column count in bytes three and four)
//     4C 'L': 4 + n1 + 256 * n2
//     5E '^': 5 + 2 * (n1 + 256 * n2) (n1, n2 in bytes four and five)
//   anything else                                       "Unsupported Star command <first bytes>"
// Hex in messages is lower case without leading zeros; the command message
// lists at most the first 8 bytes of the buffer, separated by single spaces.
//
// Handling: feed received chunks with add(), then call next() until it gives
// none. A reply step is written to the peer. A job step carries a finished
// print job: hand it to the job handler, and only once it is stored call
// finishJob(), which counts the job end and gives the status block to write.
// If the handler fails, drop the connection without calling finishJob(): the
// counter then stays where it was.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "data/datasources/network/star_printer_status.h"

namespace kds {

using StarBytes = std::vector<std::uint8_t>;

// One outcome of next(): bytes to send back, or a finished job to hand over.
struct StarPrinterStep {
    enum class Kind { reply, job };
    Kind kind;
    StarBytes bytes;
};

class StarPrinterProtocol {
public:
    // A job larger than this ends the connection: a peer that never sends the
    // end-of-job byte must not grow memory without bound.
    static constexpr std::size_t defaultMaxJobBytes = std::size_t{16} * 1024 * 1024;

    // Length of the command at the head of `bytes`; none while more bytes are
    // needed (also for an empty buffer). Throws FormatError when unsupported.
    static std::optional<std::size_t> commandLength(std::span<const std::uint8_t> bytes);

    // `status` is shared by every connection and must outlive this object.
    explicit StarPrinterProtocol(StarPrinterStatus& status, std::size_t maxJobBytes = defaultMaxJobBytes);

    // Appends a received chunk to the input buffer.
    void add(std::span<const std::uint8_t> chunk);

    // Frames and handles commands until one yields a reply or a job; none when
    // the input holds no further whole command. Throws FormatError for an
    // unsupported command, an unsupported print-end counter mode or a job over
    // the size limit; StateError while a job step awaits finishJob().
    std::optional<StarPrinterStep> next();

    // After the job handed out by next() was stored: advances the print-end
    // counter and gives the status block to send.
    StarBytes finishJob();

    // True while the job buffer holds printable content.
    bool pending() const { return _pending; }
    // Bytes collected for the current job.
    std::size_t jobSize() const { return _job.size(); }
    // Received bytes not yet framed into a whole command.
    std::size_t bufferedInput() const { return _input.size() - _inputStart; }

private:
    StarBytes _asbBytes() const;

    StarPrinterStatus& _status;
    std::size_t _maxJobBytes;
    StarBytes _input;
    std::size_t _inputStart = 0;
    StarBytes _job;
    bool _pending = false;
    bool _awaitingJob = false;
};

} // namespace kds
