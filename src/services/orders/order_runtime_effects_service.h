#pragma once
// The sounds and automatic prints the order engine triggers. Holds the audio
// and printer services and no state of its own; both handle their own
// failures, so none of these operations fails its caller.
#include <cstdint>
#include <vector>

#include "core/async/task.h"
#include "data/models/kds_settings.h"
#include "data/models/order.h"
#include "services/audio/audio_service.h"
#include "services/printer/printer_service.h"

namespace kds {

class OrderRuntimeEffectsService {
public:
    OrderRuntimeEffectsService(AudioService& audio, PrinterService& printer) : _audio(audio), _printer(printer) {}

    // Printer configuration, master sound switch (on when sound is enabled
    // and the station is not a customer display), volume, sound switches.
    void applySettings(const KDSSettings& settings);

    // New-order sound, the warning sound too for a rush order, then the
    // automatic paper ticket when that is switched on.
    Task<> onNewOrder(Order order);
    Task<> playNewOrderAlert();
    Task<> playRushAlert();
    Task<> playCancelAlert();
    // Warning when the order turned warning, late when it turned late.
    Task<> playStateTransitionAlert(OrderState newState, std::optional<OrderState> previousState);

    Task<> printOutstandingOnBump(Order order, std::vector<OrderItem> items);
    Task<> printHeaderItems(std::vector<OrderItem> items, Order order);
    // `count` newly completed units of `item`: one line of that amount when
    // combine, else that many one-unit tickets, each when printing on bump is on.
    Task<> printCompletionDelta(bool combine, std::int64_t count, OrderItem item, Order order);

private:
    AudioService& _audio;
    PrinterService& _printer;
};

} // namespace kds
