#include "services/clover/clover_print_job_handler.h"

#include <QUuid>

#include "core/log.h"
#include "data/datasources/network/star_image_png.h"
#include "data/datasources/network/star_raster_ticket.h"
#include "services/clover/clover_printed_ticket.h"

namespace kds {
namespace {

constexpr std::string_view kImageOrderNumber = "Clover print";

std::string newOrderId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

} // namespace

CloverPrintJobHandler::CloverPrintJobHandler(DurableIntake intake, const Clock& clock)
    : _intake(std::move(intake)), _clock(clock) {}

std::pair<Order, std::string> CloverPrintJobHandler::orderFromJob(std::span<const std::uint8_t> job) const {
    if (const std::optional<StarTextDocument> document = StarRasterTicket::decodeTextDocument(job)) {
        Order order = CloverPrintedTicket::fromText(document->text(), document->blocks(), newOrderId(), _clock.now());
        return {std::move(order), "text"};
    }
    const StarBitImage image = StarRasterTicket::decode(job);
    Order order(Order::Fields{
        .id = newOrderId(),
        .orderNumber = std::string(kImageOrderNumber),
        .type = OrderType::unspecified,
        .createdAt = _clock.now(),
        .cancelState = CancelState::none,
        .orderSource = std::string(kCloverPrinterSource),
        .printedImageBase64 = StarImagePng::encodeBase64(image),
    });
    return {std::move(order), std::to_string(image.width) + "x" + std::to_string(image.height)};
}

Task<> CloverPrintJobHandler::handlePrintedTicket(QByteArray job) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(job.constData()),
                                              static_cast<std::size_t>(job.size()));
    std::pair<Order, std::string> built = orderFromJob(bytes);
    const std::string line = "Clover ticket saved " + built.first.id() + " " + built.second;
    Task<> storing = _intake(std::move(built.first));
    co_await std::move(storing);
    logLine(line);
}

} // namespace kds
