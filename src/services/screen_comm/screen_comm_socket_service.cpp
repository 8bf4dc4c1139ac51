/*
 * Delivers one command line to another station over TCP and reports the outcome as true or false.
 * dispatch picks the path by the command's "message_id": with one, _sendWithAck runs _attempt on
 * short-lived sockets until an acknowledgement matches; without one, _sendCached writes to the
 * channel's kept socket. Both paths share only the per-channel targets, while the kept sockets
 * belong to _sendCached and setTarget. Every co_await lets other calls run, so state read before
 * one may be stale after it; the code copies what it needs or checks again.
 */
#include "services/screen_comm/screen_comm_socket_service.h"

#include <QStringDecoder>

#include "core/log.h"
#include "core/utils/text_normalize.h"
#include "data/datasources/network/socket_wait.h"
#include "services/screen_comm/screen_comm_message_service.h"

namespace kds {
namespace {

// The id that asks for an acknowledged delivery: "message_id" as text that is
// not blank after trimming.
std::optional<std::string> messageIdOf(const nlohmann::ordered_json& message) {
    // The id is returned untrimmed, because the acknowledgement is matched against the text that
    // was sent. Trimming only decides whether it is blank: "  " counts as no id and sends the
    // command down the cached path.
    const auto it = message.find("message_id");
    if (it == message.end() || !it->is_string()) return std::nullopt;
    const std::string id = it->get<std::string>();
    if (trimText(id).empty()) return std::nullopt;
    return id;
}

bool isStrictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The variable looks unused, but without it nothing would be decoded and hasError() would
    // report no error for any input.
    const QString decoded = decoder.decode(bytes); // converts only when made a QString
    return !decoder.hasError();
}

} // namespace

ScreenCommSocketService::ScreenCommSocketService(Scheduler& scheduler) : ScreenCommSocketService(scheduler, Options{}) {}

ScreenCommSocketService::ScreenCommSocketService(Scheduler& scheduler, Options options)
    : _scheduler(scheduler), _options(options) {}

ScreenCommSocketService::~ScreenCommSocketService() {
    for (auto& connection : _cached) {
        if (connection) connection->abort();
    }
}

// Runs in full even when the same screen is set again, so the next send without an id reconnects.
void ScreenCommSocketService::setTarget(ScreenCommSendChannel channel, std::optional<KDSScreen> screen) {
    // The slot is emptied before abort(), so whatever reacts to the socket's signals already finds
    // no cached connection. deleteLater() is used because this call may itself come from one of
    // those signals.
    if (auto connection = std::move(_cached[channel])) {
        connection->abort();
        connection.release()->deleteLater();
    }
    _targets[channel] = std::move(screen);
}

Task<bool> ScreenCommSocketService::dispatch(ScreenCommSendCommand command, std::optional<KDSScreen> destination,
                                             bool* connected) {
    // Cleared first, so a return without a station leaves a defined value. Only the acknowledged
    // path can set it to true.
    if (connected) *connected = false;
    // dump() without indentation escapes line breaks inside strings, so the appended one is the
    // only one and marks the end of the command.
    const QByteArray line = QByteArray::fromStdString(command.message.dump()) + '\n';
    if (const auto messageId = messageIdOf(command.message)) {
        // The target is copied into this call, so a setTarget during the delivery does not
        // redirect the second attempt.
        if (!destination) destination = targetFor(command.channel);
        if (!destination) co_return false;
        auto sending = _sendWithAck(command.channel, std::move(*destination), line, *messageId, connected);
        co_return co_await std::move(sending);
    }
    auto sending = _sendCached(command.channel, line);
    co_return co_await std::move(sending);
}

Task<bool> ScreenCommSocketService::_sendWithAck(ScreenCommSendChannel channel, KDSScreen destination, QByteArray line,
                                                 std::string messageId, bool* connected) {
    QString error;
    // Each attempt sends the same line with the same id, so a station that applied the first one
    // but answered too late can recognise the repeat. With the default options a failing delivery
    // takes at most about 2 x (5000 + 350) + 80 = 10780 ms.
    for (int attempt = 1; attempt <= _options.attempts; ++attempt) {
        if (attempt > 1) co_await waitFor(_scheduler, _options.retryGap);
        bool reached = false;
        auto trying = _attempt(destination, line, messageId, reached);
        error = co_await std::move(trying);
        // Raised but never lowered: if the first attempt connects and the second is refused, the
        // caller still learns that the station was reached.
        if (reached && connected) *connected = true;
        if (error.isEmpty()) co_return true;
    }
    logError("ScreenCommSocketService: Ack failed for " + toDisplayString(channel) + ": " + error.toStdString());
    co_return false;
}

// The reference parameters point into the frame of _sendWithAck, which stays alive because it
// awaits this task.
Task<QString> ScreenCommSocketService::_attempt(const KDSScreen& destination, const QByteArray& line,
                                                const std::string& messageId, bool& connected) {
    // The connection lives for this attempt only.
    auto socket = std::make_unique<QTcpSocket>();
    QString error;
    {
        const SocketDeadline connectDeadline(_scheduler, _options.connectTimeout);
        if (!co_await connectSocket(socket.get(), QString::fromStdString(destination.ipAddress()),
                                    static_cast<quint16>(destination.commPort()), connectDeadline, error)) {
            // An empty text means success to _sendWithAck, so a failure without a text of its own
            // must get one here.
            co_return error.isEmpty() ? QStringLiteral("Connection failed") : error;
        }
    }
    connected = true;
    // The window opens before the write: writing and flushing count against it.
    const SocketDeadline window(_scheduler, _options.ackWait);
    if (!co_await writeAll(socket.get(), line, window, error)) {
        socket->abort();
        co_return error;
    }
    QByteArray received;
    for (;;) {
        qsizetype end;
        // One read may bring several lines or part of one. With "x\nab" received, "x" is tested
        // and removed, and "ab" waits for its rest. A line that does not match is dropped and the
        // wait goes on.
        while ((end = received.indexOf('\n')) >= 0) {
            const QByteArray answer = received.left(end);
            received.remove(0, end + 1);
            if (!isStrictUtf8(answer)) {
                socket->abort();
                co_return QStringLiteral("Malformed UTF-8 in reply");
            }
            if (ScreenCommMessageService::matchesAck(answer.toStdString(), messageId)) {
                socket->disconnectFromHost();
                if (socket->state() != QAbstractSocket::UnconnectedState) socket->abort();
                co_return QString();
            }
        }
        // Finished lines are already removed here, so this measures the unfinished rest; exactly
        // 1048576 bytes still pass by default.
        if (received.size() > _options.maxAckBytes) {
            socket->abort();
            co_return QStringLiteral("Reply too long");
        }
        // Buffered bytes are taken before the state is looked at, so an answer from a station that
        // closes right after sending it still counts.
        if (socket->bytesAvailable() > 0) {
            received += socket->readAll();
            continue;
        }
        if (socket->state() != QAbstractSocket::ConnectedState) {
            co_return QStringLiteral("Connection closed before the acknowledgement");
        }
        // The same window serves every pass, so a station that keeps sending other lines does not
        // extend the wait.
        SocketProgress activity(socket.get(), window);
        if (!co_await activity) {
            socket->abort();
            co_return QStringLiteral("No acknowledgement within ") + QString::number(_options.ackWait.count()) +
                   QStringLiteral(" ms");
        }
    }
}

// True means only that the whole line was accepted and flushed locally, not that the station
// received it.
Task<bool> ScreenCommSocketService::_sendCached(ScreenCommSendChannel channel, QByteArray line) {
    const std::string name(toJsonName(channel));
    if (!_cached[channel]) {
        // A copy, because setTarget may replace the entry while the connection is being made; the
        // check after connecting compares against it.
        const auto target = _targets[channel];
        if (!target) co_return false;
        auto socket = std::make_unique<QTcpSocket>();
        QString error;
        const SocketDeadline deadline(_scheduler, _options.connectTimeout);
        if (!co_await connectSocket(socket.get(), QString::fromStdString(target->ipAddress()),
                                    static_cast<quint16>(target->commPort()), deadline, error)) {
            logError("ScreenCommSocketService: Failed to connect " + name + " to " + target->deviceId() + ": " +
                     error.toStdString());
            co_return false;
        }
        // The target may have changed while connecting.
        if (_cached[channel] || !_targets[channel] || _targets[channel]->deviceId() != target->deviceId()) {
            // An occupied slot means another send on this channel connected first. Its connection
            // is kept, and the socket made here is destroyed on return.
            co_return false;
        }
        _cached[channel] = std::move(socket);
        logLine("ScreenCommSocketService: Connected " + name + " to " + target->deviceId());
    }
    // The plain pointer stays valid because nothing below suspends before the socket is used.
    QTcpSocket* socket = _cached[channel].get();
    // The order matters: write() is tried only on a connected socket, and a short count or -1
    // fails the send just as a failed flush does.
    if (socket->state() != QAbstractSocket::ConnectedState || socket->write(line) != line.size() || !socket->flush()) {
        const QString error = socket->state() != QAbstractSocket::ConnectedState ? QStringLiteral("Connection closed")
                                                                                 : socket->errorString();
        logError("ScreenCommSocketService: Send failed for " + toDisplayString(channel) + ": " + error.toStdString());
        // Emptying the slot makes the next send open a new connection; this command is not tried
        // again here.
        if (auto dropped = std::move(_cached[channel])) {
            dropped->abort();
            dropped.release()->deleteLater();
        }
        co_return false;
    }
    co_return true;
}

} // namespace kds
