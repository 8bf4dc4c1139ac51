#include "data/datasources/network/star_discovery.h"

#include <QCryptographicHash>
#include <QNetworkDatagram>
#include <QObject>
#include <QUdpSocket>

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/platform/host_networks.h"
#include "core/time/clock.h"
#include "core/utils/counted_log_gate.h"

namespace kds {

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kDropLogIntervalMicros = 60 * kMicrosPerSecond;
// What the spaced-out shares of many askers add up to: a fifth below the
// total, room for the bursts of askers who keep step.
constexpr int kSpacedRepliesPerSecondInAll = 40;
constexpr std::int64_t kLongAgo = std::numeric_limits<std::int64_t>::min() / 2;
// How long an address or port that asked counts as asking: longer than the
// seconds between a device's searches.
constexpr std::int64_t kAskingMemoryMicros = 10 * kMicrosPerSecond;

// Offsets of the reply's run-time fields.
constexpr qsizetype kHardwareAddressOffset = 78;
constexpr qsizetype kLocalAddressOffset = 88;

// The reply's fixed bytes: each piece is placed at its offset; every byte not
// named here is 00.
struct FixedPiece {
    qsizetype offset;
    QByteArrayView bytes;
};

const QByteArray& responseTemplate() {
    static const QByteArray bytes = [] {
        QByteArray out(StarDiscovery::responseLength, '\0');
        const FixedPiece pieces[] = {
            {0, "STR_BCAST"},
            {16, "RS1.0.1"},
            {24, "\x01\x2E"},
            {27, "\x22"},
            {29, "\x74"},
            {31, "\x8A\x01\x2C"},
            {35, "\x52"},
            {36, "SP700"},
            {52, "V2.2"},
            {60, "V2.2"},
            {68, "\x20"},
            {76, "\x31"},
            {92, "DHCP"},
            {117, "\x16\x31"},
            {132, "\x30"},
            {134, "\x31"},
            {136, "\x31"},
            {139, "\xA2"},
            {140, "Star"},
            {172, "STAR"},
            {204, "SP700 (STR_T-001)"},
            {268, "PRINTER"},
            {301, "\x02"},
        };
        for (const auto& piece : pieces) out.replace(piece.offset, piece.bytes.size(), piece.bytes.toByteArray());
        return out;
    }();
    return bytes;
}

const Clock& systemClock() {
    static const SystemClock clock;
    return clock;
}

// The host's interfaces, listed at most every 10 seconds: a query flood must
// not list them per datagram.
struct ListedInterfaces {
    std::vector<HostInterface> interfaces;
    std::chrono::steady_clock::time_point readAt;
    bool read = false;

    const std::vector<HostInterface>& current() {
        const auto now = std::chrono::steady_clock::now();
        if (read && now - readAt < 10s) return interfaces;
        interfaces = HostNetworks::platformInterfaces();
        readAt = now;
        read = true;
        return interfaces;
    }
};

} // namespace

struct StarDiscovery::Shared {
    std::string deviceId;
    quint16 port = defaultPort;
    ForPeer forPeer;
    ErrorHandler onError;
    Options options;
    std::unique_ptr<QUdpSocket> socket;

    // The reply budget is shared out, not spent first come, first served:
    // each address that asked in the last kAskingMemoryMicros gets an equal
    // share of the total, with one share kept free for an address that
    // starts to ask, and within an address each of its asking ports an
    // equal share of the address's, at most maxRepliesPerSecond. A source is
    // its address and port: the address alone can be forged by anyone on the
    // network, and a forger on another port must not use up the real
    // device's allowance. The total keeps the station from being an
    // amplifier for a forger who changes ports or addresses. While fewer
    // than 25 addresses ask, every share is at least two a second, so a
    // device asking about once a second is answered however hard the others
    // ask; with more, shares below two a second are whole replies spaced
    // out, and a device is answered as often as its share allows.
    struct Source {
        std::vector<std::int64_t> replyTimes; // within the last second, oldest first
        std::int64_t askedAt = 0;
        std::int64_t answeredAt = kLongAgo;
    };
    struct Asker {
        std::vector<std::int64_t> replyTimes; // within the last second, oldest first
        std::int64_t askedAt = 0;
        std::int64_t answeredAt = kLongAgo;
        std::unordered_map<quint16, Source> ports;
        int askingPorts = 0;
    };
    std::unordered_map<quint32, Asker> askers;
    std::size_t trackedSources = 0;
    int askingAddresses = 0;
    std::int64_t countedAt = 0;
    std::deque<std::int64_t> allReplyTimes;
    std::uint64_t dropped = 0;
    CountedLogGate droppedLog{kDropLogIntervalMicros};

    const Clock& clock() const { return options.clock ? *options.clock : systemClock(); }

    bool isAllowedSource(const QHostAddress& source) const {
        return options.isAllowedSource ? options.isAllowedSource(source) : isOnConnectedNetwork(source);
    }

    // Times after now come from before a step back of the clock: they count
    // as long past, or a wrong clock put right would silence the responder
    // until it caught up.
    static bool isAsking(std::int64_t askedAt, std::int64_t now) {
        return askedAt > now - kAskingMemoryMicros && askedAt <= now;
    }
    static bool isSpacedOut(std::int64_t answeredAt, std::int64_t now, std::int64_t spacing) {
        return answeredAt > now || now - answeredAt >= spacing;
    }
    static bool inLastSecond(std::int64_t at, std::int64_t now) { return at > now - kMicrosPerSecond && at <= now; }
    static bool answeredInLastSecond(const std::vector<std::int64_t>& times, std::int64_t now) {
        return std::any_of(times.begin(), times.end(), [now](std::int64_t at) { return inLastSecond(at, now); });
    }

    // Notes that the source asked (answered or not) and takes one reply slot
    // of it, or says there is none left.
    bool takeReplySlot(quint32 address, quint16 port, std::int64_t now) {
        const auto past = [now](std::int64_t at) { return !inLastSecond(at, now); };
        if (now - countedAt >= kMicrosPerSecond || now < countedAt) recount(now);
        if (!isTracked(address, port)) {
            if (trackedSources >= maxTrackedSources) forgetQuietSources(now);
            if (trackedSources >= maxTrackedSources) return false;
            ++trackedSources;
        }
        Asker& from = askers[address];
        Source& on = from.ports[port];
        // A newcomer counts at once; one that stopped asking stops counting
        // at the next recount.
        if (!isAsking(from.askedAt, now)) ++askingAddresses;
        if (!isAsking(on.askedAt, now)) ++from.askingPorts;
        from.askedAt = now;
        on.askedAt = now;

        if (!allReplyTimes.empty() && allReplyTimes.back() > now) allReplyTimes.clear();
        while (!allReplyTimes.empty() && past(allReplyTimes.front())) allReplyTimes.pop_front();
        if (allReplyTimes.size() >= static_cast<std::size_t>(maxRepliesPerSecondInAll)) return false;
        std::erase_if(from.replyTimes, past);
        std::erase_if(on.replyTimes, past);
        const int shares = askingAddresses + 1;
        const int askingPorts = std::max(1, from.askingPorts);
        if (maxRepliesPerSecondInAll / shares >= 2) {
            // Two or more a second each: counted over the last second. The
            // shares add up to the total at most, so those asking within
            // theirs always find the total open.
            const int addressShare = maxRepliesPerSecondInAll / shares;
            if (from.replyTimes.size() >= static_cast<std::size_t>(addressShare)) return false;
            // Within the address the same between its ports.
            const int portShare = addressShare / askingPorts;
            if (portShare >= 2 && on.replyTimes.size() >= static_cast<std::size_t>(portShare)) return false;
            if (portShare < 2 && !isSpacedOut(on.answeredAt, now, kMicrosPerSecond * askingPorts / addressShare)) {
                return false;
            }
        } else {
            // Less than two a second each: whole replies spaced out, at a
            // fifth below the total, so that the shares still leave room in
            // it and none goes to whoever asks first after a reply falls
            // out of the last second.
            const std::int64_t spacing = kMicrosPerSecond * shares / kSpacedRepliesPerSecondInAll;
            if (!isSpacedOut(from.answeredAt, now, spacing)) return false;
            if (!isSpacedOut(on.answeredAt, now, spacing * askingPorts)) return false;
        }
        if (on.replyTimes.size() >= static_cast<std::size_t>(maxRepliesPerSecond)) return false;
        on.answeredAt = now;
        from.answeredAt = now;
        from.replyTimes.push_back(now);
        on.replyTimes.push_back(now);
        allReplyTimes.push_back(now);
        return true;
    }

    bool isTracked(quint32 address, quint16 port) const {
        const auto asker = askers.find(address);
        return asker != askers.end() && asker->second.ports.contains(port);
    }

    // Counts the addresses and ports asking now, and forgets those that
    // neither ask nor were answered in the last second.
    void recount(std::int64_t now) {
        askingAddresses = 0;
        for (auto asker = askers.begin(); asker != askers.end();) {
            Asker& from = asker->second;
            from.askingPorts = 0;
            for (auto source = from.ports.begin(); source != from.ports.end();) {
                const Source& on = source->second;
                if (isAsking(on.askedAt, now)) {
                    ++from.askingPorts;
                    ++source;
                } else if (!answeredInLastSecond(on.replyTimes, now)) {
                    source = from.ports.erase(source);
                    --trackedSources;
                } else {
                    ++source;
                }
            }
            if (from.ports.empty() && !answeredInLastSecond(from.replyTimes, now)) {
                asker = askers.erase(asker);
                continue;
            }
            if (isAsking(from.askedAt, now) && from.askingPorts > 0) ++askingAddresses;
            ++asker;
        }
        countedAt = now;
    }

    // With every source place taken, forgets those not answered in the last
    // second even if they still ask (they then count no more).
    void forgetQuietSources(std::int64_t now) {
        recount(now);
        if (trackedSources < maxTrackedSources) return;
        for (auto& [address, from] : askers) {
            std::erase_if(from.ports, [&](const auto& entry) {
                const bool quiet = !answeredInLastSecond(entry.second.replyTimes, now);
                if (quiet) --trackedSources;
                return quiet;
            });
        }
        recount(now);
    }

    // Replies the system refused to send: each failure is counted, and the
    // first one and then at most one a minute reach onError, with how many
    // failed since the last one that did, so a flood of queries from sources
    // that cannot be answered cannot flood the log.
    std::uint64_t failedReplies = 0;
    CountedLogGate failedReplyLog{kDropLogIntervalMicros};

    void noteFailedReply(const QHostAddress& sender, const QString& reason) {
        ++failedReplies;
        const auto count = failedReplyLog.note(clock().now().microsSinceEpoch());
        if (!count) return;
        std::string message = "Cannot send search reply to " + sender.toString().toStdString() + ": " +
                              reason.toStdString();
        if (*count > 1) message += " (" + std::to_string(*count) + " replies failed since the last report)";
        if (onError) onError(std::make_exception_ptr(StateError(message)));
    }

    void noteDropped(std::int64_t now) {
        ++dropped;
        const auto count = droppedLog.note(now);
        if (!count) return;
        logError("Clover discovery: dropped " + std::to_string(*count) +
                 " search queries (source not on a local network, or more than 5 replies a second)");
    }
};

StarDiscovery::StarDiscovery(std::string deviceId, quint16 port, ForPeer forPeer, ErrorHandler onError)
    : StarDiscovery(std::move(deviceId), port, std::move(forPeer), std::move(onError), Options{}) {}

StarDiscovery::StarDiscovery(std::string deviceId, quint16 port, ForPeer forPeer, ErrorHandler onError,
                             Options options)
    : _shared(std::make_shared<Shared>()) {
    _shared->deviceId = std::move(deviceId);
    _shared->port = port;
    _shared->forPeer = std::move(forPeer);
    _shared->onError = std::move(onError);
    _shared->options = std::move(options);
}

// Replies still waiting see that the socket is gone and send nothing.
StarDiscovery::~StarDiscovery() { _shared->socket.reset(); }

bool StarDiscovery::isStarted() const { return _shared->socket != nullptr; }

quint16 StarDiscovery::port() const { return _shared->socket ? _shared->socket->localPort() : _shared->port; }

std::uint64_t StarDiscovery::droppedQueries() const { return _shared->dropped; }

std::uint64_t StarDiscovery::failedReplies() const { return _shared->failedReplies; }

Task<> StarDiscovery::start() {
    if (_shared->socket) throw StateError("Discovery already started");
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(_shared->options.address, _shared->port, QAbstractSocket::DontShareAddress)) {
        throw StateError("Cannot listen on UDP port " + std::to_string(_shared->port) + ": " +
                         socket->errorString().toStdString());
    }
    QObject::connect(socket.get(), &QUdpSocket::readyRead, socket.get(), [this] { _onReadyRead(); });
    _shared->socket = std::move(socket);
    co_return;
}

void StarDiscovery::_onReadyRead() {
    QUdpSocket* socket = _shared->socket.get();
    while (socket->hasPendingDatagrams()) {
        // One byte more than a query is enough to tell a query from anything else.
        const QNetworkDatagram datagram = socket->receiveDatagram(queryLength + 1);
        if (!isQuery(datagram.data())) continue;
        const QHostAddress sender = datagram.senderAddress();
        const auto now = _shared->clock().now().microsSinceEpoch();
        bool ok = false;
        const quint32 source = sender.toIPv4Address(&ok);
        const auto senderPort = static_cast<quint16>(datagram.senderPort());
        if (!ok || !_shared->isAllowedSource(sender) || !_shared->takeReplySlot(source, senderPort, now)) {
            _shared->noteDropped(now);
            continue;
        }
        // Detached: _reply reports its own failures.
        (void)_reply(_shared, socket, QHostAddress(source), senderPort);
    }
}

Task<> StarDiscovery::_reply(std::shared_ptr<Shared> shared, QUdpSocket* socket, QHostAddress sender, quint16 senderPort) {
    try {
        auto lookingUp = shared->forPeer(sender);
        const QHostAddress local = co_await std::move(lookingUp);
        if (shared->socket.get() != socket) co_return;
        const QByteArray reply = response(local, shared->deviceId);
        if (socket->writeDatagram(reply, sender, senderPort) != reply.size()) {
            shared->noteFailedReply(sender, socket->errorString());
        }
    } catch (...) {
        if (shared->socket.get() != socket) co_return;
        if (shared->onError) shared->onError(std::current_exception());
    }
}

bool StarDiscovery::isQuery(const QByteArray& datagram) {
    static const QByteArray head = QByteArray("STR_BCAST") + QByteArray(7, '\0') + QByteArray("RQ1.0.0") +
                                   QByteArray(2, '\0') + QByteArray(1, '\x1C');
    static_assert(queryLength == 9 + 7 + 7 + 1 + 1 + 1 + 2);
    return datagram.size() == queryLength && datagram.startsWith(head);
}

std::array<std::uint8_t, 6> StarDiscovery::hardwareAddress(const std::string& deviceId) {
    const QByteArray digest = QCryptographicHash::hash(QByteArrayView(deviceId.data(), static_cast<qsizetype>(deviceId.size())),
                                                       QCryptographicHash::Sha256);
    std::array<std::uint8_t, 6> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(digest[static_cast<qsizetype>(i)]);
    out[0] = static_cast<std::uint8_t>((out[0] & 0xFC) | 0x02);
    return out;
}

QByteArray StarDiscovery::response(const QHostAddress& localAddress, const std::string& deviceId) {
    if (localAddress.protocol() != QAbstractSocket::IPv4Protocol) {
        throw ArgumentError("IPv4 required", "localAddress", localAddress.toString().toStdString());
    }
    QByteArray out = responseTemplate();
    const auto hardware = hardwareAddress(deviceId);
    for (std::size_t i = 0; i < hardware.size(); ++i) {
        out[kHardwareAddressOffset + static_cast<qsizetype>(i)] = static_cast<char>(hardware[i]);
    }
    const quint32 address = localAddress.toIPv4Address();
    for (int i = 0; i < 4; ++i) out[kLocalAddressOffset + i] = static_cast<char>((address >> (24 - 8 * i)) & 0xFF);
    return out;
}

bool StarDiscovery::isOnConnectedNetwork(const QHostAddress& source) {
    if (source.protocol() != QAbstractSocket::IPv4Protocol) return false;
    static ListedInterfaces listed;
    const HostNetworks networks([](std::string&) { return std::optional(listed.current()); });
    return networks.isOnConnectedNetwork(source);
}

} // namespace kds
