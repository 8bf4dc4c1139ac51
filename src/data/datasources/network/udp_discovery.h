#pragma once
// Station discovery: the values this station announces to its peers, the list
// of stations heard from (in the order they first appeared) and the broadcast
// stream of that whole list.
//
// Constants: UDP port 5355, multicast group 239.255.42.100 and broadcast
// 255.255.255.255 (in this order), message version "1.0", 5-second announce,
// cleanup and network-check period, a station is stale after more than 30
// whole seconds of silence.
//
// The datagrams are DiscoveryDatagram's, the list a DiscoveryStationTable
// (at most 256 stations; a new one pushes out the one silent the longest).
//
// Because commands follow announcements, an announcement is trusted only
// from a sender on an IPv4 network this host is directly connected to (an
// interface up and running, see HostNetworks); an announcement from
// elsewhere is dropped with one log line per sender at most once a minute; a
// discovery request is answered at most once per second per sender and 5
// times a second in all (each answer reaches the whole network), and one
// is sent whenever the socket opens (the first start included), so peers
// answer at once. At most 32 datagrams are handled per turn of the event
// loop, so a flood cannot hold the loop. Changes of the announced values made
// in one turn of the event loop are announced once, at the end of that turn. The station's own repeated
// failures (a send that fails on a network without a route, every 5 s) are
// logged the first few times, then once a minute with the count.
#include <QByteArray>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/completion.h"
#include "core/async/stream.h"
#include "core/async/task.h"
#include "core/platform/host_networks.h"
#include "core/time/clock.h"
#include "core/time/second_beat.h"
#include "core/utils/peer_log_gate.h"
#include "data/datasources/network/discovery_datagram.h"
#include "data/datasources/network/discovery_station_table.h"
#include "data/models/kds_screen.h"

class QUdpSocket;

namespace kds {

inline constexpr int kDiscoveryPort = 5355;
inline constexpr const char* kDiscoveryMulticastGroup = "239.255.42.100";
inline constexpr const char* kDiscoveryBroadcastAddress = "255.255.255.255";
inline constexpr int kDiscoveryPeriodSeconds = 5;
// Datagrams handled in one turn of the event loop; the rest wait for the next.
inline constexpr int kDiscoveryDatagramsPerTurn = 32;

// The named values of UDPDiscovery::start.
struct UDPDiscoveryStartOptions {
    std::string commMode = "disabled";
    std::int64_t commPort = kDefaultScreenCommPort;
    std::optional<std::string> deviceId;
    std::optional<std::string> stationName;
    bool prepExpoEnabled = false;
    bool sendToNextEnabled = false;
    bool multiClearEnabled = false;
    std::optional<std::string> prepExpoTargetDevice;
    std::optional<std::string> sendToNextTargetDevice;
};

// The named values of UDPDiscovery::updateDeviceInfo: every value given
// replaces the announced one, none leaves it; a clear flag makes that target
// none and wins over a value given in the same call.
struct UDPDiscoveryDeviceInfo {
    std::optional<std::string> deviceId;
    std::optional<std::string> stationName;
    std::optional<std::string> commMode;
    std::optional<std::string> targetDevice;
    std::optional<bool> prepExpoEnabled;
    std::optional<bool> sendToNextEnabled;
    std::optional<bool> multiClearEnabled;
    std::optional<std::string> prepExpoTargetDevice;
    std::optional<std::string> sendToNextTargetDevice;
    bool clearTargetDevice = false;
    bool clearPrepExpoTargetDevice = false;
    bool clearSendToNextTargetDevice = false;
};

class UDPDiscovery {
public:
    struct Options {
        std::uint16_t port = kDiscoveryPort; // 0 picks a free port (tests)
        std::string bindAddress = "0.0.0.0";
        // Where announcements and requests go, in this order (each on `port`,
        // or on `targetPort` when set).
        std::vector<std::string> targets{kDiscoveryMulticastGroup, kDiscoveryBroadcastAddress};
        std::optional<std::uint16_t> targetPort;
        // Joined when set.
        std::optional<std::string> multicastGroup = std::string(kDiscoveryMulticastGroup);
        HostNetworks::Lister interfaces; // empty: the platform's list
    };

    // The process's instance: system clock, Qt timers, the real interfaces.
    UDPDiscovery();
    // `clock` and `scheduler` must outlive the discovery.
    UDPDiscovery(const Clock& clock, Scheduler& scheduler, Options options);
    ~UDPDiscovery();
    UDPDiscovery(const UDPDiscovery&) = delete;
    UDPDiscovery& operator=(const UDPDiscovery&) = delete;

    // Stores the announced values (general target none), marks discovery as
    // started, opens the socket and starts the network monitor; true when the
    // socket is open. While a socket is open it only logs and gives true.
    // Never fails.
    Task<bool> start(UDPDiscoveryStartOptions options);
    // Changes the announced values; announces once at the end of this turn
    // of the event loop, however many changes were made in it.
    void updateDeviceInfo(const UDPDiscoveryDeviceInfo& info);
    // Sends a "DISCOVERY_REQUEST" to both targets (nothing without a socket).
    void requestDiscovery();
    // Restarts the socket for "manual refresh"; false when never started.
    Task<bool> refreshDiscovery();
    // One step of the 5-second network monitor.
    Task<> checkForNetworkChange();

    // One received datagram: parsed and handled as the envelope says. Any
    // failure drops the datagram and is logged as a parse error, at most once
    // a minute per sender; senders
    // not on a directly connected IPv4 network are ignored (logged once a
    // minute per sender).
    void handleDatagram(const QByteArray& bytes, const std::string& senderAddress);
    // One announcement payload heard from `senderAddress`: the station's
    // record replaces the earlier one in its place, or is appended, and the
    // whole list is published. A payload without "device_id", or with this
    // station's own id, changes nothing. Values of the wrong type throw
    // FormatError.
    void handleAnnouncement(const nlohmann::ordered_json& payload, const std::string& senderAddress,
                            const KdsDateTime& now);
    // Removes stations silent for more than 30 whole seconds; publishes when any went.
    void removeStaleDevices();

    std::optional<KDSScreen> getDevice(const std::string& deviceId) const;
    std::vector<KDSScreen> discoveredDevices() const { return _stations.stations(); }
    // Each event is the whole list of known stations in list order.
    Stream<std::vector<KDSScreen>>& devicesStream() { return _devicesStream; }
    static const std::vector<std::string>& discoveryTargets();

    const UDPDiscoveryAnnouncedValues& announcedValues() const { return _announced; }
    bool prepExpoEnabled() const { return _announced.prepExpoEnabled; }
    bool sendToNextEnabled() const { return _announced.sendToNextEnabled; }
    bool multiClearEnabled() const { return _announced.multiClearEnabled; }
    bool isStarted() const { return _started; }
    bool hasSocket() const { return _socket != nullptr; }
    // The bound port while a socket is open (useful with port 0), else 0.
    std::uint16_t boundPort() const;

    // The announcement built from the current values.
    QByteArray announcementDatagram() const;
    // "name:address" of every address of the connected interfaces (link-local
    // and loopback addresses left out), sorted and joined with "|"; none when
    // the listing failed.
    std::optional<std::string> networkIdentity() const;

private:
    QByteArray _requestDatagram() const;
    // True when `senderAddress` lies in a network HostNetworks counts as
    // connected (loopback included).
    bool _isDirectlyConnectedSender(const std::string& senderAddress) const;
    Task<bool> _openSocket();
    Task<> _closeSocket();
    Task<bool> _restart(std::string reason, std::optional<std::string> identity);
    Task<bool> _runRestart(std::string reason, std::optional<std::string> identity);
    void _announce();
    void _scheduleAnnounce();
    void _send(const QByteArray& datagram, const char* what);
    void _onReadyRead();
    void _answerRequest(const std::string& senderAddress);
    void _noteIgnoredSender(const std::string& senderAddress);
    // An announcement of this station's own id that none of its own addresses sent.
    void _noteSameIdSender(const std::string& senderAddress, const std::string& deviceId);
    bool _isOwnAddress(const std::string& senderAddress) const;

    const Clock& _clock;
    Options _options;
    HostNetworks _hostNetworks;

    UDPDiscoveryAnnouncedValues _announced;
    DiscoveryStationTable _stations;
    Stream<std::vector<KDSScreen>> _devicesStream;
    bool _started = false;

    std::unique_ptr<QUdpSocket> _socket;
    // On the scheduler's second beat: the periodic work wakes the loop with
    // the board's once-a-second work instead of on timers of its own.
    std::shared_ptr<SecondBeat> _beat;
    std::unique_ptr<SecondBeat::Listening> _announceTimer;
    std::unique_ptr<SecondBeat::Listening> _cleanupTimer;
    std::unique_ptr<SecondBeat::Listening> _networkMonitor;
    bool _networkCheckRunning = false;
    std::optional<std::string> _lastNetworkIdentity;
    std::optional<Completion<bool>> _restartInFlight;

    // Coalescing: one queued announcement for all changes of one turn.
    bool _announceQueued = false;
    QObject _context;
    // Per sender: when its last request was answered.
    std::map<std::string, KdsDateTime> _answeredRequests;
    // The answers of the current second, from every sender.
    KdsDateTime _answerWindowStart;
    int _answersInWindow = 0;
    // Per sender outside the connected networks: when it was last logged.
    std::map<std::string, KdsDateTime> _ignoredSenders;
    // Per sender of a malformed datagram: when one was last logged.
    std::map<std::string, KdsDateTime> _malformedSenders;
    // Per other sender of this station's own id: when it was last logged.
    std::map<std::string, KdsDateTime> _sameIdSenders;
    // The station's own repeated failures (per target and kind) and the moves
    // of one station id: the first few, then one a minute with the count.
    mutable PeerLogGate _ownLog;
};

} // namespace kds
