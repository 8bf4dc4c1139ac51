#pragma once
// The station's end of the point-of-sale message protocol. It reads what the
// connected clients (TCPServer) send, hands orders, updates and voids to the
// order engine, and publishes what the rest of the system takes from the
// point of sale: station identity and name, business languages, connection
// state and update access.
//
// Hand-over: ORDER_NEW, ORDER_UPDATE and ORDER_VOID go to the inbound stream
// of their kind (a record with a completion handle, acknowledged only after
// the handle completed) whenever that stream has a listener, else to the
// plain stream of their kind (acknowledged at once). ORDER_RUSH is handed
// over as an order update {"type": "rush", ...payload keys} the same way, so
// its id is stored with its flag and its refusal is not acknowledged.
//
// Status messages (notify*): built with the own station id and name as they
// are at the call, given an id "<type>-<source>-<order>-<ms>-<seq>" and kept
// in the table of pending status messages until the point of sale answers
// with an ORDER_ACK carrying that id. The notify operations return at once
// and never throw.
//
// Duplicates: a message id counts from the moment it is read. A copy that
// arrives while the first is being handled waits for that outcome and gets
// the same answer (ORDER_ACK after a success, nothing after a failure); a
// copy of a remembered id (acknowledged within 24 hours, at most 20,000; see
// PosMessageLedger) is acknowledged again and not handed over again. A failed
// message is forgotten, so its re-send is taken. The engine stores the
// remembered ids (seenMessageIdsRecordsWith) with the effect of the message
// they name, in one store transaction, and hands them back in its init
// (restoreSeenMessageIds), so a change acknowledged once is never applied
// again after a restart either.
//
// Re-sending: a status message goes to every connected client at once and
// then every second until an ORDER_ACK names its id, at most 8 sends.
//
// Handshakes: a point of sale may give a fresh station (id of the generated
// form, name empty or generic) its own station id and name. The offered id
// must also be a valid screen id, the rule the settings state and the link
// identity apply, so the id answered here never differs from the stored one.
//
// Update bootstrap: after a handshake with a challenge (valid 120 s, one use),
// UPDATE_BOOTSTRAP exchanges the offered bootstrap token together with the
// pairing secret at the update back end. The secret is only ever sent to an
// "https" address (checked against the system's trust store), or to "http" on
// a loopback host; redirects are not followed; it is never logged.
//
// Every stream delivers queued, after the publishing step returned.
#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <unordered_set>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QList>
#include <QObject>
#include <QSslCertificate>

#include <nlohmann/json.hpp>

#include "core/async/completion.h"
#include "core/async/intake_activity.h"
#include "core/async/stream.h"
#include "core/async/task.h"
#include "core/time/clock.h"
#include "core/utils/peer_log_gate.h"
#include "data/datasources/network/tcp_server.h"
#include "data/models/kds_settings.h"
#include "data/models/order.h"
#include "data/models/order_item.h"
#include "l10n/app_language_settings.h"
#include "services/pos/pos_inbound.h"
#include "services/pos/pos_message_ledger.h"
#include "services/pos/pos_order_reader.h"
#include "services/pos/pos_outbound_message_service.h"

namespace kds {

// A status message waiting for its ORDER_ACK.
struct PendingPosStatusMessage {
    std::string messageId;
    nlohmann::ordered_json message;
    // The message as sent, encoded at its first send.
    QByteArray line;
    // Sends made so far (0 to 8).
    int sends = 0;
    // The 1-second re-send timer, once sending runs.
    std::unique_ptr<TimerHandle> timer;
    // Tells this entry from a newer one under the same id.
    std::uint64_t serial = 0;
};

// A handshake whose challenge may serve one update bootstrap.
struct _VerifiedHandshake {
    std::string stationId;
    std::string challenge;
    KdsDateTime expiresAt;
};

class POSCommunicationService {
public:
    using Json = nlohmann::ordered_json;
    using UpdateAccessResolver = std::function<bool()>;
    using BackendBaseUrlResolver = std::function<std::optional<std::string>()>;
    using PairingSecretResolver = std::function<std::string()>;

    // The resolvers are called anew whenever their value is needed; their
    // answers are never kept. `clock` (system clock when null) gives message
    // times; it must outlive the service.
    // `scheduler` (Qt timers when null) drives the status re-sends.
    POSCommunicationService(TCPServer& server, UpdateAccessResolver hasUpdateAccess,
                            BackendBaseUrlResolver backendBaseUrl, PairingSecretResolver pairingSecret,
                            const Clock* clock = nullptr, Scheduler* scheduler = nullptr);
    ~POSCommunicationService();
    POSCommunicationService(const POSCommunicationService&) = delete;
    POSCommunicationService& operator=(const POSCommunicationService&) = delete;

    // At least one point-of-sale client is connected.
    bool isConnected() const;

    // --- Streams.
    Stream<bool>& connectionStream() { return _connectionStream; }
    Stream<KdsUpdateBootstrapSync>& updateBootstrapStream() { return _updateBootstrapStream; }
    Stream<std::string>& stationNameUpdateStream() { return _stationNameUpdateStream; }
    Stream<StationIdentityUpdate>& stationIdentityUpdateStream() { return _stationIdentityUpdateStream; }
    Stream<AppLanguageSettings>& businessLanguagesUpdateStream() { return _businessLanguagesUpdateStream; }
    Stream<PosInboundOrder>& inboundOrderStream() { return _inboundOrderStream; }
    Stream<PosInboundOrderUpdate>& inboundOrderUpdateStream() { return _inboundOrderUpdateStream; }
    Stream<PosInboundOrderVoid>& inboundOrderVoidStream() { return _inboundOrderVoidStream; }
    // Plain new orders; orderStream() is the same stream.
    Stream<Order>& newOrderStream() { return _orderStream; }
    Stream<Order>& orderStream() { return _orderStream; }
    // Order-update payload objects (ORDER_UPDATE and ORDER_RUSH without durable listener).
    Stream<Json>& orderUpdateStream() { return _orderUpdateStream; }
    // Voided point-of-sale order ids.
    Stream<std::string>& orderVoidStream() { return _orderVoidStream; }

    // --- Status notifications for the point of sale; queued, never throw.
    void notifyOrderBumped(const Order& order);
    void notifyOrderRecalled(const std::string& orderId);
    void notifyItemBumped(const std::string& orderId, const OrderItem& item);
    void notifyItemForwarded(std::int64_t deltaQuantity, const OrderItem& item, const std::string& orderId,
                             const std::string& toStationId, const std::string& toStationName);

    // Keeps the active order count reported in the handshake answer; the other
    // two values are accepted and not kept.
    void updateStats(std::int64_t activeOrders, std::int64_t averageItemSeconds, std::int64_t lateOrders);
    std::int64_t activeOrderCount() const { return _activeOrderCount; }

    // The own station identity used as "source_id", in status ids and in the
    // handshake. Seeded by the service wiring from the settings; publishes
    // nothing.
    void seedStationIdentity(std::optional<std::string> stationId, std::optional<std::string> stationName);
    const std::optional<std::string>& ownStationId() const { return _ownStationId; }
    const std::optional<std::string>& ownStationName() const { return _ownStationName; }
    // Marked at every message taken from a point of sale and at every
    // ORDER_ACK sent, as the printer emulation marks its tickets: the board
    // and the store's compactions hold back while a point of sale is
    // sending. Null (the default): nothing is marked. Must outlive the
    // service or be replaced first.
    void setIntakeActivity(IntakeActivity* intake) { _intake = intake; }

    // Status messages still waiting for their ORDER_ACK, oldest first.
    const std::vector<PendingPosStatusMessage>& pendingStatusMessages() const { return _pendingStatusMessages; }

    // Certificates trusted for the update exchange besides the system's
    // (tests use their own CA).
    void addTrustedCertificates(const QList<QSslCertificate>& certificates) { _extraCaCertificates += certificates; }
    // Running update exchanges; tests wait for them to end.
    int runningExchanges() const { return _runningExchanges; }

    static constexpr std::size_t kRememberedMessageIds = PosMessageLedger::kRememberedIds;
    // The settings-box record of the newest remembered message ids (a JSON
    // array of texts, oldest first); the older ones are in the sealed
    // records beside it (PosMessageLedger).
    static constexpr const char* kSeenMessageIdsKey = PosMessageLedger::kOpenKey;

    // The stored records as the engine finds them at start (`read` gives a
    // settings-box record by key, none when absent); an unreadable record is
    // logged and forgets nothing remembered already.
    void restoreSeenMessageIds(const PosMessageLedger::Read& read);
    // Only the record of the newest ids (kSeenMessageIdsKey).
    void restoreSeenMessageIds(const std::optional<std::string>& record);
    // The records (key, text) of the remembered ids with `messageId` added:
    // what the engine stores with the message's effect.
    PosMessageLedger::Records seenMessageIdsRecordsWith(const std::string& messageId) const;
    // Of those, the text of kSeenMessageIdsKey.
    std::string seenMessageIdsRecordWith(const std::string& messageId) const;
    // Remembers an id whose message's effect is stored.
    void rememberMessageId(const std::string& messageId) { _rememberMessageId(messageId); }
    bool isRememberedMessageId(const std::string& messageId) const { return _ledger.contains(messageId); }
    static constexpr int kMaxStatusSends = 8;
    static constexpr std::chrono::seconds kVerifiedHandshakeLifetime{120};
    static constexpr std::chrono::milliseconds kExchangeTimeout{5000};

    // How many lines of each kind one point of sale may log before the rest
    // are counted into one a minute (PeerLogGate::defaultFirstLines). Tests
    // that read every refusal from the log raise it.
    void setPeerLogFirstLines(std::size_t lines) {
        _peerLog = PeerLogGate(lines);
        _peerLog.setClock(&_clock);
    }

private:
    // Tests reach the rules and the routing below through it.
    friend class POSCommunicationServiceTestPeer;

    // Identity adoption rule of the handshake (see the class comment).
    static bool _shouldAdoptStationIdentity(const std::optional<std::string>& ownId,
                                            const std::optional<std::string>& ownName,
                                            const std::optional<std::string>& offeredId,
                                            const std::optional<std::string>& offeredName);
    static bool _matchesTrustedBackendBaseUrl(const std::string& stored, const std::string& offered);
    // Whether the pairing secret may travel to this exchange address.
    static bool _mayReceivePairingSecret(const std::string& url);
    static std::string _handshakeKey(const std::string& address, std::int64_t port);

    // The acknowledged id of an ORDER_ACK: the payload's non-null "message_id",
    // else the envelope's, as text and trimmed; empty when neither exists.
    static std::string _ackMessageId(const Json& message);

    void _handleMessage(const Json& message);

    // One exchange at the update back end: the access token, or none.
    Task<std::optional<std::string>> _defaultBootstrapTokenExchange(std::string baseUrl, std::string bootstrapToken,
                                                                    std::string bootstrapVerifier);

    void _handleOrderAck(const Json& message);
    Task<> _handleOrderNew(Json message);
    Task<> _handleOrderUpdate(Json message);
    Task<> _handleOrderVoid(Json message);
    Task<> _handleOrderRush(Json message);
    void _handleHandshake(const Json& message);
    Task<> _handleUpdateBootstrap(Json message);

    // One order message's own part: reads what it carries and hands it over;
    // true once handed over (it is then remembered and acknowledged), false
    // for a message refused without an answer. Throws when the message fails.
    using HandOverStep = Task<bool> (POSCommunicationService::*)(const Json& message,
                                                                 const std::optional<std::string>& messageId);
    // The log line of a failed message: its gate kind and its text before the error.
    struct FailureLog {
        const char* kind;
        const char* text;
    };
    // The step the four order messages share: admit, run `step`, remember
    // and acknowledge after its success, settle the copies that wait.
    Task<> _acknowledgeAfter(Json message, HandOverStep step, FailureLog failure);
    Task<bool> _handOverOrderNew(const Json& message, const std::optional<std::string>& messageId);
    Task<bool> _handOverOrderUpdate(const Json& message, const std::optional<std::string>& messageId);
    Task<bool> _handOverOrderVoid(const Json& message, const std::optional<std::string>& messageId);
    Task<bool> _handOverOrderRush(const Json& message, const std::optional<std::string>& messageId);

    // Reads the message id and decides whether this copy is handled here:
    // false for a dropped message, a remembered id (acknowledged again) or a
    // copy of one being handled (answered like it once it ends). When true
    // and the id is set, the id is marked in flight; _settle ends that.
    Task<bool> _admit(const Json& message, std::optional<std::string>& messageId);
    void _settle(const std::optional<std::string>& messageId, bool acknowledged);
    bool _isDuplicateMessage(const std::optional<std::string>& messageId, const Json& message);
    void _rememberMessageId(const std::optional<std::string>& messageId);
    void _sendOrderAck(const Json& message, const std::optional<std::string>& messageId);
    void _sendTargetedMessage(const std::string& address, std::int64_t port, const Json& message,
                              const std::string& typeName);

    void _applyStationIdentity(const std::string& id, const std::string& name);
    void _applyStationName(const std::string& name);
    void _syncStationNameFromOrderPayload(const Json& orderObject);
    void _applyBusinessLanguages(const std::optional<AppLanguageSettings>& languages);
    bool _isVerifiedHandshakeExpired(const _VerifiedHandshake& handshake) const;
    void _cleanupExpiredVerifiedHandshakes();
    std::optional<std::string> _resolveTrustedBackendBaseUrl() const;
    std::optional<std::string> _resolveBootstrapVerifier() const;

    std::string _nextStatusMessageId(const std::string& type, const std::string& orderId);
    void _sendStatusMessage(Json message);
    void _sendAttempt(const std::string& messageId, std::uint64_t serial);
    // Stops a pending entry's timer; the handle is freed from the event loop,
    // since this may run inside the timer's own callback.
    void _retireTimer(std::unique_ptr<TimerHandle> timer);
    std::int64_t _nowMillis() const;

    TCPServer& _server;
    UpdateAccessResolver _hasUpdateAccess;
    BackendBaseUrlResolver _backendBaseUrl;
    PairingSecretResolver _pairingSecret;
    SystemClock _systemClock;
    const Clock& _clock;
    std::unique_ptr<Scheduler> _ownScheduler;
    Scheduler& _scheduler;
    PosOutboundMessageService _outbound;
    // The lines a point of sale's messages cause, per sender and kind.
    PeerLogGate _peerLog;
    std::unique_ptr<QObject> _context;
    QList<QSslCertificate> _extraCaCertificates;
    int _runningExchanges = 0;

    std::optional<std::string> _ownStationId;
    std::optional<std::string> _ownStationName;
    IntakeActivity* _intake = nullptr;
    std::int64_t _activeOrderCount = 0;
    std::int64_t _statusMessageSequence = 0;
    std::uint64_t _pendingSerial = 0;
    std::vector<PendingPosStatusMessage> _pendingStatusMessages;
    PosMessageLedger _ledger;
    // Ids of messages being handled, each with the outcome its copies wait for
    // (true: acknowledged).
    std::map<std::string, Completion<bool>> _inFlightIds;
    std::map<std::string, _VerifiedHandshake> _verifiedHandshakes;
    std::optional<AppLanguageSettings> _lastBusinessLanguages;

    Stream<PosInboundOrder> _inboundOrderStream;
    Stream<Order> _orderStream;
    Stream<PosInboundOrderUpdate> _inboundOrderUpdateStream;
    Stream<Json> _orderUpdateStream;
    Stream<PosInboundOrderVoid> _inboundOrderVoidStream;
    Stream<std::string> _orderVoidStream;
    Stream<bool> _connectionStream;
    Stream<std::string> _stationNameUpdateStream;
    Stream<StationIdentityUpdate> _stationIdentityUpdateStream;
    Stream<AppLanguageSettings> _businessLanguagesUpdateStream;
    Stream<KdsUpdateBootstrapSync> _updateBootstrapStream;

    Subscription _messageSubscription;
    Subscription _connectionSubscription;
};

// Resolvers the service wiring builds over the current settings record.
// False when the trimmed backendBaseUrl is empty; otherwise whether the stored
// updateDeviceToken passes the token pre-check. Pure; never fails.
bool _hasTrustedStoredUpdateAccess(const KDSSettings& settings);
bool _hasTrustedStoredUpdateAccess(const KDSSettings& settings, std::int64_t nowEpochSeconds);
// The trimmed backendBaseUrl, or none when it is empty.
std::optional<std::string> resolveTrustedStoredBackendBaseUrl(const KDSSettings& settings);

} // namespace kds
