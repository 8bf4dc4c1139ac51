#pragma once
// The outgoing half of the station link: the three selected target stations,
// one per channel, and the delivery of one command to one station.
//
// A command with a "message_id" (every command this system builds has one)
// travels on a new TCP connection of its own: connect (5 s limit), start
// waiting for the acknowledgement, write the line, and take the first
// received line that acknowledges that id, all within 350 ms from just before
// the write. A failed attempt closes the connection; after 80 ms a second
// attempt follows. The acknowledgement read is bounded (a peer that sends
// more than 1 MiB without a match fails the attempt).
//
// A command without an id goes out on the channel's cached connection
// (opened on first use, kept until the channel's target changes or a write
// fails); nothing is read from it.
//
// Nothing fails to the caller: every failure ends as false with one log line
// ("ScreenCommSocketService: ..."), or none when there is no station to send to.
#include <QTcpSocket>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "core/async/task.h"
#include "core/time/clock.h"
#include "data/models/kds_screen.h"
#include "services/screen_comm/screen_comm_channel_table.h"
#include "services/screen_comm/screen_command_messages.h"

namespace kds {

class ScreenCommSocketService {
public:
    struct Options {
        std::chrono::milliseconds connectTimeout{5000};
        std::chrono::milliseconds ackWait{350};
        int attempts = 2;
        std::chrono::milliseconds retryGap{80};
        qint64 maxAckBytes = 1 << 20;
    };

    // `scheduler` must outlive the service.
    explicit ScreenCommSocketService(Scheduler& scheduler);
    ScreenCommSocketService(Scheduler& scheduler, Options options);
    ~ScreenCommSocketService();
    ScreenCommSocketService(const ScreenCommSocketService&) = delete;
    ScreenCommSocketService& operator=(const ScreenCommSocketService&) = delete;

    // Delivers to `destination`, else to the channel's target station; true
    // when delivered (acknowledged, for a command with an id). `connected`,
    // when given, tells whether any attempt got a connection to the station
    // (false when each one was refused, unreachable or timed out connecting).
    Task<bool> dispatch(ScreenCommSendCommand command, std::optional<KDSScreen> destination = std::nullopt,
                        bool* connected = nullptr);

    // Selects a channel's target station, or none; closes and forgets that
    // channel's cached connection first.
    void setTarget(ScreenCommSendChannel channel, std::optional<KDSScreen> screen);
    void setTargetScreen(std::optional<KDSScreen> screen) { setTarget(ScreenCommSendChannel::target, std::move(screen)); }
    void setPrepExpoTarget(std::optional<KDSScreen> screen) {
        setTarget(ScreenCommSendChannel::prepExpo, std::move(screen));
    }
    void setSendToNextTarget(std::optional<KDSScreen> screen) {
        setTarget(ScreenCommSendChannel::sendToNext, std::move(screen));
    }
    const std::optional<KDSScreen>& targetFor(ScreenCommSendChannel channel) const { return _targets[channel]; }
    const std::optional<KDSScreen>& targetScreen() const { return targetFor(ScreenCommSendChannel::target); }
    const std::optional<KDSScreen>& prepExpoTarget() const { return targetFor(ScreenCommSendChannel::prepExpo); }
    const std::optional<KDSScreen>& sendToNextTarget() const { return targetFor(ScreenCommSendChannel::sendToNext); }
    bool hasCachedConnection(ScreenCommSendChannel channel) const { return _cached[channel] != nullptr; }

private:
    Task<bool> _sendWithAck(ScreenCommSendChannel channel, KDSScreen destination, QByteArray line,
                            std::string messageId, bool* connected);
    // One attempt; an empty text on success, else the error. Sets `connected`
    // once the connection is made.
    Task<QString> _attempt(const KDSScreen& destination, const QByteArray& line, const std::string& messageId,
                           bool& connected);
    Task<bool> _sendCached(ScreenCommSendChannel channel, QByteArray line);

    Scheduler& _scheduler;
    Options _options;
    ScreenCommChannelTable<std::optional<KDSScreen>> _targets;
    ScreenCommChannelTable<std::unique_ptr<QTcpSocket>> _cached;
};

} // namespace kds
