// Arbitrary bytes as print-port input. The framing loop either frames every
// command with a length that fits what it was given, waits for more bytes, or
// fails with FormatError; it never reads past the buffer. The same bytes fed
// through the connection's handling in two chunks (split where the first byte
// says) must give the same jobs and replies as one chunk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "core/errors.h"
#include "data/datasources/network/star_printer_protocol.h"

namespace {

struct Outcome {
    std::vector<kds::StarBytes> jobs;
    kds::StarBytes replies;
    bool failed = false;
    int counter = 0;
    bool operator==(const Outcome&) const = default;
};

Outcome feed(std::span<const std::uint8_t> bytes, std::size_t split) {
    Outcome out;
    kds::StarPrinterStatus status;
    // A small job limit so the size check is reached too.
    kds::StarPrinterProtocol protocol(status, 4096);
    const auto handle = [&](std::span<const std::uint8_t> chunk) {
        protocol.add(chunk);
        while (auto step = protocol.next()) {
            if (step->kind == kds::StarPrinterStep::Kind::job) {
                out.jobs.push_back(step->bytes);
                step->bytes = protocol.finishJob();
            }
            out.replies.insert(out.replies.end(), step->bytes.begin(), step->bytes.end());
        }
    };
    try {
        handle(bytes.first(split));
        handle(bytes.subspan(split));
    } catch (const kds::FormatError&) {
        out.failed = true;
    }
    out.counter = status.counter();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);

    // The framing loop over the whole buffer.
    std::size_t offset = 0;
    while (offset < size) {
        std::optional<std::size_t> length;
        try {
            length = kds::StarPrinterProtocol::commandLength(input.subspan(offset));
        } catch (const kds::FormatError&) {
            break;
        }
        if (!length) break;
        if (*length == 0) std::abort();  // would never advance
        if (*length > size - offset) break;
        offset += *length;
    }

    const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
    const Outcome whole = feed(input, 0);
    const Outcome parted = feed(input, split);
    if (!(whole == parted)) std::abort();
    return 0;
}
