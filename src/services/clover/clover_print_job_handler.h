#pragma once
// The printer emulation's handler of one finished print job: decodes it, builds
// the order (a text ticket through the Clover ticket reader, a bit-image job as
// an order "Clover print" showing the picture), hands it to the order engine's
// durable intake and, once that has stored it, logs
//   "Clover ticket saved <order id> text"   or   "... <width>x<height>".
// An intake that recognises the job as a repeat of a stored ticket names that
// ticket's order instead, and the line is "Clover ticket repeated <its id> ...".
// Decoding, reading and intake errors reach the caller unchanged, so the
// printer drops the connection without counting the job. A bit image is
// decoded and compressed on a worker thread, one picture at a time, so the
// event loop keeps serving while a large one is built.
#include <QByteArray>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/async/completion.h"
#include "core/async/task.h"
#include "core/time/clock.h"
#include "data/models/order.h"

namespace kds {

class CloverPrintJobHandler {
public:
    // Completes once the order is stored; fails with the storage error.
    using DurableIntake = std::function<Task<>(Order)>;
    // As DurableIntake; yields the id of the stored order the job repeats,
    // none when the job was stored as a ticket.
    using RepeatAwareIntake = std::function<Task<std::optional<std::string>>(Order)>;

    // `clock` must outlive the handler.
    CloverPrintJobHandler(DurableIntake intake, const Clock& clock);
    CloverPrintJobHandler(RepeatAwareIntake intake, const Clock& clock);

    // The job as the printer emulation hands it over (without its end-of-job byte).
    Task<> handlePrintedTicket(QByteArray job);

    // The order a job becomes (a fresh version-4 UUID as id, the clock's time
    // as createdAt) and the kind named in the log line.
    std::pair<Order, std::string> orderFromJob(std::span<const std::uint8_t> job) const;

private:
    // A bit-image job's order, decoded and compressed on a worker thread
    // after the pictures before it; the job must outlive the wait.
    Task<std::pair<Order, std::string>> _imageOrderOffLoop(std::span<const std::uint8_t> job);
    // A text job's order, built here; none for a bit-image job.
    std::optional<std::pair<Order, std::string>> _textOrder(std::span<const std::uint8_t> job) const;

    RepeatAwareIntake _intake;
    const Clock& _clock;
    // Completed once the latest picture handed over is built.
    Completion<> _lastImage = [] {
        Completion<> done;
        done.complete();
        return done;
    }();
};

} // namespace kds
