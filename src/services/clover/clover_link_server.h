#pragma once
// The pairing link with the Clover companion app: TLS on TCP port 34443 with
// the station's link identity. Each connection carries one exchange, one JSON
// object per line (UTF-8, ended by a single LF), then it is closed:
//
//   station -> app  {"protocol":"velkokds.clover.v1","screenId":...,
//                    "challenge":<32 random bytes, URL-safe Base64, 44 chars>}
//   app -> station  {"protocol","challenge","screenId","appId","environment",
//                    optional "merchantId" (13 of A-Z 0-9),"printerName"}
//   station -> app  {"result":"configured","screenId",["merchantId"],"appId",
//                    "environment",["printerName" when a handler is set]}
//               or  {"result":"rejected","screenId","reason"}
//
// Reasons: "invalid_message" (more than 16384 bytes, or bytes after the LF),
// "connection_closed" (closed before a whole line), "invalid_authorization"
// (a field check failed), "connection_failed" (15 s passed, not UTF-8, not a
// JSON object, the printer-name handler or a write failed); a failed TLS
// handshake is reported as "tls_handshake" to onResult only.
//
// Requests that passed their checks are applied one at a time, in the order
// they passed (the request chain), so two pairings rename the station in
// order and the later reply waits for the earlier name.
//
// Pairing carries no secret of its own (the app's identifiers are public), so
// what a stranger can do is bounded: at most 16 connections at once (counting
// handshakes); a connection that arrives while 16 are open takes the place of
// the one open longest, of the address holding the most such connections,
// of those that sent nothing yet, else of those whose handshake waits for its
// turn, else of those waiting for their request, else of those in their
// handshake, so silent connections never keep the app out, and it is
// refused only when all 16 are past their request (either logged the first
// time, then at most once a minute with the count since the last line); a handshake not finished in 10 s is dropped, and a printer
// name longer than 64 characters or holding control characters is rejected as
// "invalid_authorization". A handshake starts only once the connection's first
// bytes came and the handshake budget (Options) allows: at most 16 a second
// from one address and 20 in all (40 ms apart once a budget was spent
// within the second), so a handshake flood from one
// host takes a small share of the event loop and another host's pairing
// still gets its turn. A host whose newcomers keep taking the places of its
// own connections takes at most 32 a second; its other newcomers wait unread
// (at most 64 per address, 128 in all, then closed at once, or in all a
// silent one of the crowd waiting longest for it) within their
// handshake time. Newcomers take other addresses' places at most 8 times a
// second in all, and not on the return of an address just cut, however many
// addresses a crowd has; an address that paired keeps its own share instead. TCP_NODELAY is set on every pairing connection. The errors of an
// exchange are logged through a PeerLogGate per peer address.
#include <QHostAddress>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/async/task.h"
#include "services/clover/clover_link_identity.h"

class QSslSocket;

namespace kds {

class Clock;
class Scheduler;

class CloverLinkServer {
public:
    using PrinterNameHandler = std::function<Task<>(std::string name)>;
    using ResultHandler = std::function<void(const nlohmann::ordered_json& result)>;

    static constexpr quint16 defaultPort = 34443;
    static constexpr const char* protocolName = "velkokds.clover.v1";
    static constexpr std::size_t maxRequestBytes = 16384;
    static constexpr std::size_t maxConnections = 16;
    static constexpr std::size_t maxPrinterNameLength = 64;
    static constexpr std::chrono::milliseconds readTimeout{15'000};
    static constexpr std::chrono::milliseconds handshakeTimeout{10'000};

    struct Options {
        QHostAddress address = QHostAddress(QHostAddress::AnyIPv4);
        quint16 port = defaultPort; // 0 picks a free port (tests)
        // Time limits run on it; Qt's timers when null.
        Scheduler* scheduler = nullptr;
        // Times the connection limit's log lines; the system clock when null.
        const Clock* clock = nullptr;
        // The handshake budget: each handshake costs the event loop a 3072-bit
        // private-key operation (a few ms), so at most this many start in one
        // window from one address (as many as the listener has places, so a
        // burst is not slowed, only a flood) and in all (about a tenth of the
        // loop's time); the others wait, holding their place, in arrival
        // order. The window is measured on the steady clock: it bounds the
        // loop's own time.
        std::size_t handshakesPerWindowPerAddress = 16;
        std::size_t handshakesPerWindow = 20;
        std::chrono::milliseconds handshakeWindow{1000};
        // Once a budget was spent within the last window (a flood, not a
        // burst), handshake starts are at least this far apart, so a window's
        // budget never runs as one burst that holds the loop for its whole cost.
        std::chrono::milliseconds handshakeSpacing{40};
        // A newcomer that would take the place of a connection of its own
        // address (the listener full, its address holding the most) may do so
        // this many times a window; beyond, it waits accepted but unread (no
        // socket, no notifier), oldest first, until a place or its address's
        // share comes, or its handshake time ends. Over these many waiting
        // (per address, in all) a newcomer is closed at once. A flood that
        // reconnects as fast as it is cut is so held back by TCP, and the loop
        // does not turn into accepts and closes.
        std::size_t ownPlacesPerWindowPerAddress = 32;
        std::size_t maxParkedPerAddress = 64;
        std::size_t maxParked = 128;
        // Places newcomers may take from other addresses' connections per
        // window in all, however many addresses they come from; an address
        // whose connection was just closed for a newcomer takes none on its
        // return, and one that paired keeps its own share instead.
        std::size_t otherPlacesPerWindow = 8;
    };

    // A stopped server. An empty onPrinterName accepts requests without a
    // name handler (and leaves "printerName" out of the reply).
    CloverLinkServer(CloverLinkIdentity identity, PrinterNameHandler onPrinterName, ResultHandler onResult);
    CloverLinkServer(CloverLinkIdentity identity, PrinterNameHandler onPrinterName, ResultHandler onResult,
                     Options options);
    // Drops every connection; exchanges still running end on their own.
    ~CloverLinkServer();
    CloverLinkServer(const CloverLinkServer&) = delete;
    CloverLinkServer& operator=(const CloverLinkServer&) = delete;

    // Fails with StateError "Clover link already started" when started, and
    // with a StateError naming the port when the bind fails.
    Task<> start();

    bool isStarted() const;
    quint16 port() const;
    // Connections in their handshake or their exchange.
    std::size_t connectionCount() const;

    // Text of exactly 13 upper-case letters or digits.
    static bool isValidMerchantId(const nlohmann::ordered_json& value);
    // The trimmed name when it may name the station, else none.
    static std::optional<std::string> acceptedPrinterName(const nlohmann::ordered_json& value);

private:
    friend class CloverLinkServerTestPeer;
    struct Shared;
    // Connections past their request, which no newcomer takes the place of.
    std::size_t _connectionsPastTheirRequest() const;
    class Listener;
    static Task<> _run(std::shared_ptr<Shared> shared, QSslSocket* connection);
    static Task<> _serve(std::shared_ptr<Shared> shared, QSslSocket* connection);
    static Task<nlohmann::ordered_json> _readRequest(std::shared_ptr<Shared> shared, QSslSocket* connection);

    std::shared_ptr<Shared> _shared;
};

} // namespace kds
