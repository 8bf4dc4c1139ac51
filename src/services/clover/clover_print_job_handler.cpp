/*
 * Turns one job's bytes into an order, passes it to the intake and logs the outcome. Text is tried
 * first, on the event loop; a job without a text document is built as a picture through
 * runOffLoop. Both paths end in the same pair of order and log word, so the storing step need not
 * know which was taken. orderFromJob makes the same choice synchronously, outside the picture
 * queue kept in _lastImage.
 */
#include "services/clover/clover_print_job_handler.h"

#include <QUuid>

#include "core/log.h"
#include "core/async/off_loop.h"
#include "data/datasources/network/star_image_png.h"
#include "data/datasources/network/star_raster_ticket.h"
#include "data/models/clover_printed_ticket.h"

namespace kds {
namespace {

constexpr std::string_view kImageOrderNumber = "Clover print";

std::string newOrderId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

} // namespace

CloverPrintJobHandler::CloverPrintJobHandler(RepeatAwareIntake intake, const Clock& clock)
    : _intake(std::move(intake)), _clock(clock) {}

// Adapts the plain intake so the class stores a single intake type. The nullopt after a finished
// store makes the job count as saved, not repeated; a storage error leaves through the co_await.
CloverPrintJobHandler::CloverPrintJobHandler(DurableIntake intake, const Clock& clock)
    : CloverPrintJobHandler(
          [intake = std::move(intake)](Order order) -> Task<std::optional<std::string>> {
              auto storing = intake(std::move(order));
              co_await std::move(storing);
              co_return std::nullopt;
          },
          clock) {}

namespace {

// The picture's order; pure, so it can be built off the event loop.
std::pair<Order, std::string> imageOrder(std::span<const std::uint8_t> job, std::string id, KdsDateTime createdAt) {
    const StarBitImage image = StarRasterTicket::decode(job);
    Order order(Order::Fields{
        .id = std::move(id),
        .orderNumber = std::string(kImageOrderNumber),
        .type = OrderType::unspecified,
        .createdAt = createdAt,
        .cancelState = CancelState::none,
        .orderSource = std::string(kCloverPrinterSource),
        .printedImageBase64 = StarImagePng::encodeBase64(image),
    });
    // A picture 576 wide and 120 high gets the log word "576x120".
    return {std::move(order), std::to_string(image.width) + "x" + std::to_string(image.height)};
}

} // namespace

std::optional<std::pair<Order, std::string>> CloverPrintJobHandler::_textOrder(std::span<const std::uint8_t> job) const {
    const std::optional<StarTextDocument> document = StarRasterTicket::decodeTextDocument(job);
    // None sends the callers to the picture path; an exception from the decoder does not, it ends
    // the job.
    if (!document) return std::nullopt;
    return std::pair<Order, std::string>(
        CloverPrintedTicket::fromText(document->text(), document->blocks(), newOrderId(), _clock.now()), "text");
}

std::pair<Order, std::string> CloverPrintJobHandler::orderFromJob(std::span<const std::uint8_t> job) const {
    if (auto text = _textOrder(job)) return std::move(*text);
    return imageOrder(job, newOrderId(), _clock.now());
}

Task<std::pair<Order, std::string>> CloverPrintJobHandler::_imageOrderOffLoop(std::span<const std::uint8_t> job) {
    // One picture at a time: a large one takes a second of decoding and
    // compressing, and several at once would hold several in memory.
    Completion<> mine;
    // Swapped before the first suspension, so pictures chain in call order: with A, B and C, B
    // waits for A and C for B. The member starts out completed, so the first picture does not
    // wait.
    const Completion<> before = std::exchange(_lastImage, mine);
    co_await before.result();
    std::optional<std::pair<Order, std::string>> built;
    // Taken after the wait: createdAt is when this picture's turn came, not when its job arrived.
    const std::string id = newOrderId();
    const KdsDateTime createdAt = _clock.now();
    try {
        auto building = runOffLoop([&built, job, id, createdAt] { built = imageOrder(job, id, createdAt); });
        co_await std::move(building);
    } catch (...) {
        // Needed on failure too, or the pictures queued behind this one would wait forever.
        mine.complete();
        throw;
    }
    mine.complete();
    co_return std::move(*built);
}

Task<> CloverPrintJobHandler::handlePrintedTicket(QByteArray job) {
    // Only a view: the by-value job in this coroutine's frame keeps the bytes alive while the
    // worker reads them.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(job.constData()),
                                              static_cast<std::size_t>(job.size()));
    std::optional<std::pair<Order, std::string>> built = _textOrder(bytes);
    if (!built) {
        // Named, not a temporary of the co_await expression (g++ 12).
        auto building = _imageOrderOffLoop(bytes);
        built.emplace(co_await std::move(building));
    }
    // Copied now because the order is moved into the intake before the log line is written.
    const std::string id = built->first.id();
    const std::string kind = built->second;
    auto storing = _intake(std::move(built->first));
    const std::optional<std::string> repeated = co_await std::move(storing);
    if (repeated) logLine("Clover ticket repeated " + *repeated + " " + kind);
    else logLine("Clover ticket saved " + id + " " + kind);
}

} // namespace kds
