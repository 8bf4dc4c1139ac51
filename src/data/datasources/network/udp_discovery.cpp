#include "data/datasources/network/udp_discovery.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <algorithm>

#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "core/errors.h"
#include "core/log.h"
#include "data/datasources/network/socket_wait.h"

namespace kds {
namespace {

using Json = nlohmann::ordered_json;


constexpr auto kRequestAnswerGap = std::chrono::seconds(1);
constexpr std::size_t kAnsweredRequestsPruneAt = 1024;
// Every answer goes to the whole network, so a few a second serve every
// requester; a sender inventing addresses cannot make the station flood it.
constexpr int kRequestAnswersPerGap = 5;
// An announcement from outside the connected networks is logged once a minute per sender.
constexpr auto kIgnoredSenderLogGap = std::chrono::minutes(1);
constexpr std::size_t kIgnoredSendersPruneAt = 1024;
// A malformed datagram is logged once a minute per sender.
constexpr auto kMalformedLogGap = std::chrono::minutes(1);
constexpr std::size_t kMalformedSendersPruneAt = 1024;
// Another host announcing this station's id is logged once a minute per sender.
constexpr auto kSameIdLogGap = std::chrono::minutes(1);
constexpr std::size_t kSameIdSendersPruneAt = 1024;

// Whether `sender` may be served now, at most once per `gap`; the senders
// seen within the gap are kept, at most `keepAtMost` of them, so a flood of
// senders is refused rather than remembered.
bool admitOncePer(std::map<std::string, KdsDateTime>& lastServed, const std::string& sender, const KdsDateTime& now,
                  std::chrono::microseconds gap, std::size_t keepAtMost) {
    if (const auto it = lastServed.find(sender); it != lastServed.end()) {
        const auto since = now - it->second;
        if (since >= std::chrono::microseconds::zero() && since < gap) return false;
    }
    if (lastServed.size() >= keepAtMost) {
        std::erase_if(lastServed, [&](const auto& entry) { return now - entry.second >= gap; });
    }
    if (lastServed.size() >= keepAtMost) return false;
    lastServed[sender] = now;
    return true;
}

// The IPv4 form of an address text (an IPv4-mapped IPv6 sender included).
std::optional<QHostAddress> ipv4Of(const std::string& text) {
    const QHostAddress address(QString::fromStdString(text));
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    if (!ok) return std::nullopt;
    return QHostAddress(v4);
}

#ifndef _WIN32
// A datagram socket bound with address and port reuse, so a second program on
// the same host can share the port; Qt's bind asks for address reuse only.
std::unique_ptr<QUdpSocket> bindReusable(const std::string& bindAddress, std::uint16_t port, std::string& error) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        error = "socket() failed";
        return nullptr;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(QHostAddress(QString::fromStdString(bindAddress)).toIPv4Address());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        error = "Cannot bind UDP port " + std::to_string(port);
        ::close(fd);
        return nullptr;
    }
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->setSocketDescriptor(fd, QAbstractSocket::BoundState)) {
        error = socket->errorString().toStdString();
        ::close(fd);
        return nullptr;
    }
    return socket;
}
#else
std::unique_ptr<QUdpSocket> bindReusable(const std::string& bindAddress, std::uint16_t port, std::string& error) {
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(QHostAddress(QString::fromStdString(bindAddress)), port,
                      QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        error = socket->errorString().toStdString();
        return nullptr;
    }
    return socket;
}
#endif

} // namespace

UDPDiscovery::UDPDiscovery() : UDPDiscovery(processClock(), processScheduler(), Options{}) {}

UDPDiscovery::UDPDiscovery(const Clock& clock, Scheduler& scheduler, Options options)
    : _clock(clock), _options(std::move(options)), _hostNetworks(_options.interfaces),
      _beat(SecondBeat::shared(scheduler)) {
    _ownLog.setClock(&_clock);
}

UDPDiscovery::~UDPDiscovery() {
    _announceTimer.reset();
    _cleanupTimer.reset();
    _networkMonitor.reset();
    if (_socket) {
        QObject::disconnect(_socket.get(), nullptr, nullptr, nullptr);
        _socket->close();
    }
}

const std::vector<std::string>& UDPDiscovery::discoveryTargets() {
    static const std::vector<std::string> targets{kDiscoveryMulticastGroup, kDiscoveryBroadcastAddress};
    return targets;
}

std::uint16_t UDPDiscovery::boundPort() const { return _socket ? _socket->localPort() : 0; }

// --- start, restart, network monitor --------------------------------------------

Task<bool> UDPDiscovery::start(UDPDiscoveryStartOptions options) {
    if (_socket) {
        logLine("UDPDiscovery: Already running");
        co_return true;
    }
    _announced.deviceId = std::move(options.deviceId);
    _announced.stationName = std::move(options.stationName);
    _announced.commPort = options.commPort;
    _announced.commMode = std::move(options.commMode);
    _announced.targetDevice.reset();
    _announced.prepExpoTargetDevice = std::move(options.prepExpoTargetDevice);
    _announced.sendToNextTargetDevice = std::move(options.sendToNextTargetDevice);
    _announced.prepExpoEnabled = options.prepExpoEnabled;
    _announced.sendToNextEnabled = options.sendToNextEnabled;
    _announced.multiClearEnabled = options.multiClearEnabled;
    _started = true;

    const auto identity = networkIdentity();
    auto opening = _openSocket();
    const bool opened = co_await std::move(opening);
    if (opened && identity && !identity->empty()) _lastNetworkIdentity = identity;
    // Peers answer a request at once: a station just started finds its
    // targets now instead of at their next announcement.
    if (opened) requestDiscovery();
    if (!_networkMonitor) {
        _networkMonitor = SecondBeat::listenEvery(_beat, kDiscoveryPeriodSeconds, [this] {
            startDetached(checkForNetworkChange(), "UDPDiscovery: Network check failed");
        });
    }
    co_return opened;
}

Task<bool> UDPDiscovery::_openSocket() {
    std::string failure;
    try {
        std::string error;
        auto socket = bindReusable(_options.bindAddress, _options.port, error);
        if (!socket) throw StateError(error);
        if (!_started) {
            socket->close();
            co_return false;
        }
        _socket = std::move(socket);
        if (_options.multicastGroup &&
            !_socket->joinMulticastGroup(QHostAddress(QString::fromStdString(*_options.multicastGroup)))) {
            _ownLog.logError("", "join", "UDPDiscovery: Could not join multicast: " + _socket->errorString().toStdString());
        }
        QUdpSocket* raw = _socket.get();
        QObject::connect(raw, &QUdpSocket::readyRead, &_context, [this] { _onReadyRead(); });
        QObject::connect(raw, &QAbstractSocket::stateChanged, &_context, [this, raw](QAbstractSocket::SocketState s) {
            // Only the current socket's end counts; one replaced or closed here is ignored.
            if (s != QAbstractSocket::UnconnectedState || _socket.get() != raw) return;
            _announceTimer.reset();
            _cleanupTimer.reset();
            _socket.release()->deleteLater();
            logLine("UDPDiscovery: Socket closed");
        });
        _announceTimer = SecondBeat::listenEvery(_beat, kDiscoveryPeriodSeconds, [this] { _announce(); });
        _cleanupTimer = SecondBeat::listenEvery(_beat, kDiscoveryPeriodSeconds, [this] { removeStaleDevices(); });
        _announce();
        logLine("UDPDiscovery: Started on port " + std::to_string(_socket->localPort()));
        co_return true;
    } catch (...) {
        failure = detail::describeException(std::current_exception());
    }
    co_await _closeSocket();
    _ownLog.logError("", "start", "UDPDiscovery: Failed to start: " + failure);
    co_return false;
}

Task<> UDPDiscovery::_closeSocket() {
    _announceTimer.reset();
    _cleanupTimer.reset();
    if (auto socket = std::move(_socket)) {
        QObject::disconnect(socket.get(), nullptr, &_context, nullptr);
        socket->close();
        socket.release()->deleteLater();
        // Events the closed socket had posted are delivered (and ignored) first.
        co_await nextLoopTurn();
    }
}

Task<bool> UDPDiscovery::refreshDiscovery() {
    if (!_started) co_return false;
    auto restarting = _restart("manual refresh", networkIdentity());
    co_return co_await std::move(restarting);
}

Task<bool> UDPDiscovery::_restart(std::string reason, std::optional<std::string> identity) {
    // Single flight: a restart asked for while one runs shares its result.
    if (_restartInFlight) {
        auto waiting = _restartInFlight->result();
        co_return co_await waiting;
    }
    Completion<bool> done;
    _restartInFlight = done;
    bool result = false;
    std::exception_ptr failure;
    try {
        auto running = _runRestart(std::move(reason), std::move(identity));
        result = co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    _restartInFlight.reset();
    if (failure) {
        done.fail(failure);
        std::rethrow_exception(failure);
    }
    done.complete(result);
    co_return result;
}

Task<bool> UDPDiscovery::_runRestart(std::string reason, std::optional<std::string> identity) {
    logLine("UDPDiscovery: Restarting discovery (" + reason + ")");
    co_await _closeSocket();
    if (!_started) co_return false;
    auto opening = _openSocket();
    const bool opened = co_await std::move(opening);
    if (opened) {
        if (identity && !identity->empty()) _lastNetworkIdentity = identity;
        requestDiscovery();
    }
    co_return opened;
}

Task<> UDPDiscovery::checkForNetworkChange() {
    if (!_started || _networkCheckRunning) co_return;
    _networkCheckRunning = true;
    struct Running {
        bool& flag;
        ~Running() { flag = false; }
    } running{_networkCheckRunning};

    const auto identity = networkIdentity();
    if (!identity || identity->empty()) co_return;
    if (!_socket) {
        auto restarting = _restart("socket unavailable", identity);
        co_await std::move(restarting);
        co_return;
    }
    if (!_lastNetworkIdentity) _lastNetworkIdentity = identity;
    if (*identity != *_lastNetworkIdentity) {
        logLine("UDPDiscovery: Network identity changed; rebinding discovery");
        auto restarting = _restart("network identity changed", identity);
        co_await std::move(restarting);
    }
}

std::optional<std::string> UDPDiscovery::networkIdentity() const {
    std::string error;
    const auto interfaces = _hostNetworks.connected(error);
    if (!interfaces) {
        _ownLog.logError("", "identity", "UDPDiscovery: Failed to read network identity: " + error);
        return std::nullopt;
    }
    std::vector<std::string> parts;
    for (const auto& interface : *interfaces) {
        for (const auto& entry : interface.addresses) {
            const QHostAddress address(entry.address);
            if (address.isLoopback() || address.isLinkLocal()) continue;
            parts.push_back(interface.name + ":" + entry.address.toStdString());
        }
    }
    std::sort(parts.begin(), parts.end());
    std::string identity;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) identity += "|";
        identity += parts[i];
    }
    return identity;
}

bool UDPDiscovery::_isDirectlyConnectedSender(const std::string& senderAddress) const {
    const auto sender = ipv4Of(senderAddress);
    return sender && _hostNetworks.isOnConnectedNetwork(*sender);
}

// --- sending ---------------------------------------------------------------------

QByteArray UDPDiscovery::announcementDatagram() const {
    return DiscoveryDatagram::announcement(_announced, _clock.now().millisSinceEpoch());
}

QByteArray UDPDiscovery::_requestDatagram() const {
    return DiscoveryDatagram::request(_announced.deviceId, _clock.now().millisSinceEpoch());
}

void UDPDiscovery::_send(const QByteArray& datagram, const char* what) {
    const std::uint16_t port = _options.targetPort.value_or(_options.port);
    for (const auto& target : _options.targets) {
        const qint64 sent = _socket->writeDatagram(datagram, QHostAddress(QString::fromStdString(target)), port);
        if (sent < 0) {
            // A network without a route fails every send, every 5 s, for ever.
            _ownLog.logError(target, what,
                             std::string("UDPDiscovery: ") + what + " error to " + target + ": " +
                                 _socket->errorString().toStdString());
        }
    }
}

void UDPDiscovery::_announce() {
    if (!_socket || !_announced.deviceId) return;
    _send(announcementDatagram(), "Announce");
}

void UDPDiscovery::_scheduleAnnounce() {
    if (_announceQueued) return;
    _announceQueued = true;
    QMetaObject::invokeMethod(
        &_context,
        [this] {
            _announceQueued = false;
            _announce();
        },
        Qt::QueuedConnection);
}

void UDPDiscovery::requestDiscovery() {
    if (!_socket) return;
    _send(_requestDatagram(), "Request");
}

void UDPDiscovery::updateDeviceInfo(const UDPDiscoveryDeviceInfo& info) {
    if (info.deviceId) _announced.deviceId = info.deviceId;
    if (info.stationName) _announced.stationName = info.stationName;
    if (info.commMode) _announced.commMode = *info.commMode;
    if (info.targetDevice) _announced.targetDevice = info.targetDevice;
    if (info.prepExpoEnabled) _announced.prepExpoEnabled = *info.prepExpoEnabled;
    if (info.sendToNextEnabled) _announced.sendToNextEnabled = *info.sendToNextEnabled;
    if (info.multiClearEnabled) _announced.multiClearEnabled = *info.multiClearEnabled;
    if (info.prepExpoTargetDevice) _announced.prepExpoTargetDevice = info.prepExpoTargetDevice;
    if (info.sendToNextTargetDevice) _announced.sendToNextTargetDevice = info.sendToNextTargetDevice;
    if (info.clearTargetDevice) _announced.targetDevice.reset();
    if (info.clearPrepExpoTargetDevice) _announced.prepExpoTargetDevice.reset();
    if (info.clearSendToNextTargetDevice) _announced.sendToNextTargetDevice.reset();
    // A settings change sets the mode, three switches and three targets in a
    // row: peers hear the result once.
    _scheduleAnnounce();
}

// --- receiving -----------------------------------------------------------------------

void UDPDiscovery::_onReadyRead() {
    // The socket may be replaced while datagrams are handled.
    QUdpSocket* socket = _socket.get();
    // A sender faster than the handling would otherwise keep this loop going
    // for as long as it sends, and the whole station with it. What is left
    // wakes the socket's notifier again at the next turn (each read re-arms
    // it); a read queued by hand could empty the socket between the poll and
    // that notifier, which then leaves Qt waiting for a read that never comes.
    for (int handled = 0; handled < kDiscoveryDatagramsPerTurn; ++handled) {
        if (!socket || _socket.get() != socket || !socket->hasPendingDatagrams()) return;
        const QNetworkDatagram datagram = socket->receiveDatagram();
        if (!datagram.isValid()) return;
        const auto sender = ipv4Of(datagram.senderAddress().toString().toStdString());
        handleDatagram(datagram.data(), sender ? sender->toString().toStdString()
                                               : datagram.senderAddress().toString().toStdString());
    }
}

void UDPDiscovery::handleDatagram(const QByteArray& bytes, const std::string& senderAddress) {
    try {
        const auto datagram =
            DiscoveryDatagram::read(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        if (datagram.kind == DiscoveryDatagram::Kind::request) {
            _answerRequest(senderAddress);
            return;
        }
        if (datagram.kind != DiscoveryDatagram::Kind::announcement) return;
        // Commands go where announcements say: only neighbours are believed.
        const auto sender = ipv4Of(senderAddress);
        if (!sender || !_isDirectlyConnectedSender(senderAddress)) {
            _noteIgnoredSender(senderAddress);
            return;
        }
        const Json* payload = datagram.payload();
        if (!payload) return;
        handleAnnouncement(*payload, sender->toString().toStdString(), _clock.now());
    } catch (...) {
        // A sender of malformed datagrams would otherwise write a line per
        // datagram, as fast as it sends.
        if (admitOncePer(_malformedSenders, senderAddress, _clock.now(), kMalformedLogGap, kMalformedSendersPruneAt)) {
            logError("UDPDiscovery: Parse error: " + detail::describeException(std::current_exception()) + " (from " +
                     senderAddress + "; its next malformed datagrams for a minute are dropped without a line)");
        }
    }
}

void UDPDiscovery::_answerRequest(const std::string& senderAddress) {
    const KdsDateTime now = _clock.now();
    const auto sinceWindow = now - _answerWindowStart;
    if (sinceWindow < std::chrono::microseconds::zero() || sinceWindow >= kRequestAnswerGap) {
        _answerWindowStart = now;
        _answersInWindow = 0;
    }
    if (_answersInWindow >= kRequestAnswersPerGap) return;
    if (admitOncePer(_answeredRequests, senderAddress, now, kRequestAnswerGap, kAnsweredRequestsPruneAt)) {
        ++_answersInWindow;
        _announce();
    }
}

void UDPDiscovery::_noteIgnoredSender(const std::string& senderAddress) {
    // Without this line a technician cannot tell why a station is not followed.
    if (!admitOncePer(_ignoredSenders, senderAddress, _clock.now(), kIgnoredSenderLogGap, kIgnoredSendersPruneAt)) return;
    logError("UDPDiscovery: Ignoring announcements from " + senderAddress +
             ": not on a network this station is connected to");
}

bool UDPDiscovery::_isOwnAddress(const std::string& senderAddress) const {
    const auto sender = ipv4Of(senderAddress);
    if (!sender) return true;
    // Unknown interfaces tell nothing about the sender.
    return _hostNetworks.isOwnAddress(*sender).value_or(true);
}

void UDPDiscovery::_noteSameIdSender(const std::string& senderAddress, const std::string& deviceId) {
    if (!admitOncePer(_sameIdSenders, senderAddress, _clock.now(), kSameIdLogGap, kSameIdSendersPruneAt)) return;
    logError("UDPDiscovery: Station at " + senderAddress + " announces this station's id " + deviceId +
             ": commands for this id may go to either station (its announcements are ignored)");
}

void UDPDiscovery::handleAnnouncement(const Json& payload, const std::string& senderAddress, const KdsDateTime& now) {
    const auto id = payload.find("device_id");
    // Absent and null both mean "no station id", as everywhere else a field is read.
    if (id == payload.end() || id->is_null()) return;
    if (!id->is_string()) throw FormatError("Invalid discovery payload: device_id must be text");
    // A station hears its own announcements; from another host the same id
    // means the other stations send this one's commands to either of the two.
    if (_announced.deviceId && id->get<std::string>() == *_announced.deviceId) {
        if (!_isOwnAddress(senderAddress)) _noteSameIdSender(senderAddress, *_announced.deviceId);
        return;
    }
    auto screen = KDSScreen::fromDiscovery(payload, senderAddress, now);
    const std::string deviceId = screen.deviceId();
    const std::string address = screen.ipAddress();
    if (const auto movedFrom = _stations.put(std::move(screen))) {
        // Two hosts announcing one id would otherwise log every announcement.
        _ownLog.logLine(deviceId, "moved",
                        "UDPDiscovery: Station " + deviceId + " moved from " + *movedFrom + " to " + address);
    }
    _devicesStream.add(_stations.stations());
}

void UDPDiscovery::removeStaleDevices() {
    if (_stations.removeStale(_clock.now())) _devicesStream.add(_stations.stations());
}

std::optional<KDSScreen> UDPDiscovery::getDevice(const std::string& deviceId) const {
    if (const KDSScreen* station = _stations.find(deviceId)) return *station;
    return std::nullopt;
}

} // namespace kds
