// Arbitrary print jobs through the job decoding and the Clover ticket reader:
// every input either decodes or fails with a FormatError, never crashes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/errors.h"
#include "data/datasources/network/star_image_png.h"
#include "data/datasources/network/star_raster_ticket.h"
#include "data/models/clover_printed_ticket.h"

using namespace kds;

namespace {

// Results are dropped because only an escaping exception or a crash counts here. There is no catch
// inside, so the caller decides whether a FormatError is tolerated.
void readStoredText(std::string_view text) {
    (void)CloverPrintedTicket::labelFromText(text);
    (void)CloverPrintedTicket::notesFromText(text);
    (void)CloverPrintedTicket::isReprintFromText(text);
    (void)CloverPrintedTicket::isVoidSlipText(text);
    (void)CloverPrintedTicket::cloverOrderIdOf(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> job(data, size);
    // The raw bytes, which need not be valid UTF-8 or end in a null, go in as text outside the
    // try, so even a FormatError from these readers ends the run.
    readStoredText(std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        // An empty result sends the same job to the raster decoder in the else branch instead.
        if (const auto document = StarRasterTicket::decodeTextDocument(job)) {
            readStoredText(document->text());
            const Order order =
                CloverPrintedTicket::fromText(document->text(), document->blocks(), "fuzz", KdsDateTime());
            (void)order.toJson();
        } else {
            (void)StarImagePng::encodeBase64(StarRasterTicket::decode(job));
        }
    } catch (const FormatError&) {
    }
    return 0;
}
