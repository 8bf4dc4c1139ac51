/*
 * Splits the byte stream of a print connection into whole commands and sorts each into job
 * content, an immediate reply, a status change or nothing. Bytes enter through add(), and next()
 * walks them from _inputStart, using commandLength() to frame and _job to collect what belongs to
 * the ticket. An end-of-job byte turns _job into a job step only if _pending says something
 * printable was collected. After a job step, _awaitingJob blocks next() until finishJob() has
 * counted the job in the shared status.
 */
#include "data/datasources/network/star_printer_protocol.h"

#include <algorithm>
#include <string>

#include "core/errors.h"

namespace kds {

namespace {

constexpr std::uint8_t esc = 0x1B;
constexpr std::uint8_t gs = 0x1D;
constexpr std::uint8_t rs = 0x1E;
constexpr std::uint8_t etb = 0x17;
constexpr std::size_t maxBytesInMessage = 8;

// Reply to ESC '#': 1B 23 2A 2C, the model text, LF NUL.
constexpr std::uint8_t identification[] = {0x1B, 0x23, 0x2A, 0x2C, 'S', 'P', '7', '0', '0', ' ', 'V',
                                           'e',  'r',  '0',  '.',  '1', 0x0A, 0x00};

// Lower-case hexadecimal without leading zeros ("0", "1c").
std::string hexByte(std::uint8_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    if (value >= 0x10) text.push_back(digits[value >> 4]);
    text.push_back(digits[value & 0x0F]);
    return text;
}

// Never returns, which is why the cases of escapeLength that end in this call need no return. The
// bytes 1B 1D 05 give "Unsupported Star command 1b 1d 5".
[[noreturn]] void unsupportedCommand(std::span<const std::uint8_t> bytes) {
    std::string message = "Unsupported Star command";
    const std::size_t shown = std::min(bytes.size(), maxBytesInMessage);
    for (std::size_t i = 0; i < shown; ++i) message += " " + hexByte(bytes[i]);
    throw FormatError(message);
}

bool isSingleByteControl(std::uint8_t b) {
    switch (b) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case 0x0E:
    case 0x0F: case 0x12: case 0x14: case 0x17: case 0x1E:
        return true;
    default:
        return false;
    }
}

std::size_t littleEndianCount(std::uint8_t low, std::uint8_t high) {
    return std::size_t{low} + 256 * std::size_t{high};
}

// Length of an ESC command; `bytes` holds at least ESC and its second byte.
std::optional<std::size_t> escapeLength(std::span<const std::uint8_t> bytes) {
    // Fixed lengths are returned even when the buffer is still shorter than that, so the caller
    // has to compare with what it holds. None is returned only when a byte that decides the length
    // has not arrived.
    switch (bytes[1]) {
    case 0x06: return 3;
    case gs:
        if (bytes.size() < 3) return std::nullopt;
        if (bytes[2] == 0x03) return 6;
        if (bytes[2] == 'a' || bytes[2] == 't') return 4;
        unsupportedCommand(bytes);
    case rs:
        if (bytes.size() < 3) return std::nullopt;
        switch (bytes[2]) {
        case 'E': case 'a': case 'A': case 'C': case 'i': return 4;
        default: unsupportedCommand(bytes);
        }
    case 0x20: return 3;
    case '#': return 5;
    case '*': return 4;
    case '-': case '/': return 3;
    case '0': case '1': case '2': return 2;
    case '3': return 3;
    case '4': case '5': case ':': case '@': return 2;
    case 'A': return 3;
    case 'E': case 'F': return 2;
    case 'J': return 3;
    // Bit images: the column count is two bytes, low then high.
    case 'K':
    case 'L':
        if (bytes.size() < 4) return std::nullopt;
        // 1B 4B 2C 01 announces 44 + 256 * 1 = 300 columns of one byte each, so the whole command
        // is 304 bytes.
        return 4 + littleEndianCount(bytes[2], bytes[3]);
    case 'M': case 'P': return 2;
    case 'Q': case 'R': case 'W': return 3;
    case '^':
        if (bytes.size() < 5) return std::nullopt;
        // Two data bytes per column: counts C8 00 mean 200 columns and a length of 5 + 400 = 405.
        return 5 + 2 * littleEndianCount(bytes[3], bytes[4]);
    case '_': case 'a': case 'd': case 'h': case 'l': case 'x': case 'y': return 3;
    default:
        unsupportedCommand(bytes);
    }
}

bool isBitImage(std::span<const std::uint8_t> command) {
    return command.size() >= 2 && command[0] == esc &&
           (command[1] == 'K' || command[1] == 'L' || command[1] == '^');
}

} // namespace

std::optional<std::size_t> StarPrinterProtocol::commandLength(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    const std::uint8_t first = bytes[0];
    if (first >= 0x20 || isSingleByteControl(first)) return 1;
    if (first != esc) throw FormatError("Unsupported Star control " + hexByte(first));
    if (bytes.size() < 2) return std::nullopt;
    return escapeLength(bytes);
}

StarPrinterProtocol::StarPrinterProtocol(StarPrinterStatus& status, std::size_t maxJobBytes)
    : _status(status), _maxJobBytes(maxJobBytes) {}

void StarPrinterProtocol::add(std::span<const std::uint8_t> chunk) {
    // Drop what was framed already, so the buffer holds at most one partial
    // command plus the new chunk.
    _input.erase(_input.begin(), _input.begin() + static_cast<std::ptrdiff_t>(_inputStart));
    _inputStart = 0;
    _input.insert(_input.end(), chunk.begin(), chunk.end());
}

StarBytes StarPrinterProtocol::_asbBytes() const {
    const auto block = _status.asb();
    return StarBytes(block.begin(), block.end());
}

std::optional<StarPrinterStep> StarPrinterProtocol::next() {
    // Checked before any input is looked at, so a second job cannot be framed while the first is
    // still uncounted.
    if (_awaitingJob) throw StateError("Star print job handed out but not finished");
    while (_inputStart < _input.size()) {
        const std::span<const std::uint8_t> rest(_input.data() + _inputStart, _input.size() - _inputStart);
        // A run of one-byte commands that only join the job (text and the
        // plain controls) is taken at once: a ticket is mostly such bytes.
        std::size_t run = 0;
        bool printable = false;
        // NUL and ETB break the run because they must not enter the job: the one is skipped and
        // the other ends it. ESC breaks it too, as its length needs framing.
        while (run < rest.size() && (rest[run] >= 0x20 || (isSingleByteControl(rest[run]) && rest[run] != 0x00 &&
                                                           rest[run] != etb))) {
            printable = printable || rest[run] >= 0x20;
            ++run;
        }
        // A run that would pass the limit falls through to the one-command path below. With a
        // limit of 10, 8 bytes collected and a run of 5, two bytes still go in singly and the
        // third throws.
        if (run > 0 && _job.size() + run <= _maxJobBytes) {
            _job.insert(_job.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(run));
            _inputStart += run;
            if (printable) _pending = true;
            continue;
        }
        const auto length = commandLength(rest);
        // _inputStart has not moved yet, so a partial command stays buffered and is framed again
        // from its first byte after the next add().
        if (!length || rest.size() < *length) return std::nullopt;
        const auto command = rest.first(*length);
        // Advancing before the command is handled lets every return below resume at the following
        // command. The span stays valid because _input itself changes only in add().
        _inputStart += *length;

        const std::uint8_t first = command[0];
        if (first == 0x00) continue;
        if (first == etb) {
            if (_pending) {
                StarPrinterStep step{StarPrinterStep::Kind::job, std::move(_job)};
                // A moved-from vector has no guaranteed content, so it is emptied explicitly
                // before the next job collects into it.
                _job.clear();
                _pending = false;
                _awaitingJob = true;
                return step;
            }
            // Control bytes only: nothing to print, but the job end still counts.
            _job.clear();
            // No job step is handed out here, so finishJob() will not be called and the end is
            // counted at once, before the status block is read.
            _status.countJobEnd();
            return StarPrinterStep{StarPrinterStep::Kind::reply, _asbBytes()};
        }
        if (first == esc) {
            const std::uint8_t second = command[1];
            if (second == '#') {
                return StarPrinterStep{StarPrinterStep::Kind::reply,
                                       StarBytes(std::begin(identification), std::end(identification))};
            }
            if (second == 0x06) return StarPrinterStep{StarPrinterStep::Kind::reply, _asbBytes()};
            // Reading the third byte is in range: escapeLength gives 4 for every ESC RS command it
            // accepts, and the whole command is present.
            if (second == rs && command[2] == 'E') {
                _status.reset();
                continue;
            }
            if (second == rs && command[2] == 'a') {
                return StarPrinterStep{StarPrinterStep::Kind::reply, _asbBytes()};
            }
            if (second == gs && command[2] == 0x03) {
                const std::uint8_t mode = command[3];
                // Mode 3 throws away the job collected so far, mode 4 is accepted without effect,
                // and other values end in an error.
                if (mode == 3) {
                    _job.clear();
                    _pending = false;
                } else if (mode != 4) {
                    throw FormatError("Unsupported print-end counter mode");
                }
                continue;
            }
            if (second == '*') continue;
        }
        // Tested before the insert, so _job never grows past _maxJobBytes, even for a large bit
        // image.
        if (_job.size() + command.size() > _maxJobBytes) {
            throw FormatError("Print job exceeds the limit of " + std::to_string(_maxJobBytes) + " bytes");
        }
        _job.insert(_job.end(), command.begin(), command.end());
        // Other ESC commands join the job without making it printable, so a job of settings alone
        // yields a reply at ETB instead of a job step.
        if (first >= 0x20 || isBitImage(command)) _pending = true;
    }
    return std::nullopt;
}

StarBytes StarPrinterProtocol::finishJob() {
    if (!_awaitingJob) throw StateError("No Star print job to finish");
    _awaitingJob = false;
    // The count comes before the block is built, so the bytes returned reflect the job just
    // finished.
    _status.countJobEnd();
    return _asbBytes();
}

} // namespace kds
