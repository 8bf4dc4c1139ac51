#pragma once
// The emulated Star receipt printer on the network: print port 9100 and status
// port 9101, on every local IPv4 address.
//
// Print port, per connection: the status block (ASB) is sent at once; then each
// received chunk goes to onCapture (the raw capture), is framed and handled by
// StarPrinterProtocol, every finished job is awaited in onJob before its ASB is
// written, and the replies are flushed before the next chunk is read. The
// socket's read buffer is capped, so a slow job handler slows the sender
// through TCP instead of growing memory here.
//
// Status port, per connection: exactly 0x32 followed by 50 zero bytes is
// answered with the ASB twice (22 bytes), then the connection is closed. Any
// other content fails with "Unknown Star status query".
//
// Each port serves at most maxConnectionsPerPort (32) connections, at most
// maxConnectionsPerAddress (8) from one address. A newcomer whose address
// holds 8 takes the place of one of that address's connections; one that
// arrives while the port is full, of one on the port. The first to give way:
// one that never sent a byte (a silent crowd), then one that did, then one
// whose job is being read; of those, of the address holding the most, the
// one silent longest (whose last received chunk, or whose accept when it
// sent none, lies furthest back). The one closed gets a log line naming both
// peers (the first, then at most one a minute with the count since the
// last), so connections that never send, send slowly, hang half-way or never
// read their replies cannot keep a point of sale out or run the station out
// of file descriptors. A connection at work (its job being stored, its
// received bytes waiting unread while none of its replies wait unsent, or
// its replies waiting unsent while it sends nothing more) is closed only when
// no other may go, and then only for a newcomer from another address, when
// its address holds the most (one whose peer already closed is not counted);
// a newcomer is refused with a log line only when the connections that would
// give way for it are all such ones of its own address.
//
// Memory: the job bytes held by all print connections are bounded
// (maxHeldJobBytes, 128 MiB); over the bound, reading pauses (TCP holds the
// senders back) on every connection holding smallJobBytes (1 MiB) or more
// but one, the one nearest to the end of its job while no job is being
// stored; one holding less always reads on, so a text ticket gets through.
// A connection closed for a newcomer keeps its bytes counted until its
// serving task has ended and freed them.
//
// A newcomer that would take the place of a connection of its own address
// (its address holding 8, or the port full and its address holding the
// most) may do so ownPlacesPerWindowPerAddress times a window; beyond, it
// waits accepted but unread (a bare descriptor: no socket, no notifier, no
// status block), behind the others of its address, until its address has a
// place or its share again, oldest first; after maxWaitTime it is closed.
// Over maxWaitingPerAddress or maxWaiting waiting, a newcomer is closed at
// once (logged like the room made); over maxWaiting, the one waiting
// longest of an address that proved nothing whose peer sent nothing goes
// instead, if there is one. A crowd of many addresses is held the
// same way: newcomers take the places of other addresses' connections at
// most otherPlacesPerWindowPerPort times a window on a port, and an address
// whose connection was just cut takes none on its return. An address whose
// connection printed a job or had its status query answered keeps its own
// share instead and its newcomers go first. So a flood that reconnects as
// fast as it is cut, from one address or many, is held back by TCP, and the
// loop does not turn into accepts and closes while another host's ticket
// waits.
//
// A failure while serving one connection (a rejected command, a failing
// handler, a job over the size limit) ends that connection only, without a
// reply: the error goes to onError and the server keeps listening. The
// print-end counter is shared by all connections on both ports.
//
// Captures: onCapture sees every received chunk of a print connection, with
// the connection's capture id (a random UUID), before the chunk is parsed;
// onCaptureEnd (setCaptureEndHandler) is told the id once that connection's
// serving has ended, however it ended. PrintCaptureRetention writes them.
#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "core/async/task.h"
#include "data/datasources/network/star_printer_protocol.h"
#include "data/datasources/network/star_printer_status.h"

class QTcpServer;
class QTcpSocket;

namespace kds {

class Clock;
class NewcomerGate;

class StarPrinterServer {
public:
    // Called with every chunk received on the print port, before it is parsed.
    using CaptureHandler = std::function<Task<>(QString captureId, QByteArray chunk)>;
    // Called once for each connection whose serving ends with an error.
    using ErrorHandler = std::function<void(std::exception_ptr error)>;
    // Called once per finished print job; the job's ASB is sent after it completes.
    using JobHandler = std::function<Task<>(QByteArray job)>;
    // Called once when a print connection's serving has ended, with its capture id.
    using CaptureEndHandler = std::function<void(QString captureId)>;

    static constexpr quint16 defaultPort = 9100;
    static constexpr quint16 defaultStatusPort = 9101;

    struct Options {
        QHostAddress address = QHostAddress(QHostAddress::AnyIPv4);
        quint16 port = defaultPort;              // 0 picks a free port
        quint16 statusPort = defaultStatusPort;  // 0 picks a free port
        std::size_t maxJobBytes = StarPrinterProtocol::defaultMaxJobBytes;
        qint64 readChunkBytes = 64 * 1024;       // socket read buffer and largest chunk
        std::size_t maxConnectionsPerPort = 32;  // open connections on each port
        std::size_t maxConnectionsPerAddress = 8; // of them from one address
        // Job bytes held in memory by all print connections (received and not
        // yet handed over, or being stored); over it, reading pauses on the
        // connections holding much but one. One holding less than
        // smallJobBytes always reads on, so a text ticket always gets through.
        std::size_t maxHeldJobBytes = std::size_t{128} * 1024 * 1024;
        std::size_t smallJobBytes = std::size_t{1} * 1024 * 1024;
        const Clock* clock = nullptr;             // times the limit's log lines; the system clock when null
        // Places an address may take from its own connections per window
        // (measured on the steady clock), and its newcomers left waiting
        // unread beyond that: per address, in all, and for how long.
        std::size_t ownPlacesPerWindowPerAddress = 8;
        std::chrono::milliseconds ownPlaceWindow{1000};
        std::size_t maxWaitingPerAddress = 64;
        std::size_t maxWaiting = 128;
        std::chrono::milliseconds maxWaitTime{10000};
        // Places newcomers may take from other addresses' connections per
        // window on each port, however many addresses they come from.
        std::size_t otherPlacesPerWindowPerPort = 8;
    };

    // A stopped server. An empty onCapture captures nothing; an empty onError
    // logs "Clover printer: " followed by the error's text.
    StarPrinterServer(CaptureHandler onCapture, ErrorHandler onError, JobHandler onJob);
    StarPrinterServer(CaptureHandler onCapture, ErrorHandler onError, JobHandler onJob, Options options);
    // Drops every connection; serving tasks still running end on their own.
    ~StarPrinterServer();
    StarPrinterServer(const StarPrinterServer&) = delete;
    StarPrinterServer& operator=(const StarPrinterServer&) = delete;

    // Binds the print port, then the status port. Fails with StateError
    // "Printer already started" while started; when a bind fails, stops and
    // fails with a StateError naming the port.
    Task<> start();
    // Closes both listeners, drops every open connection and waits until every
    // serving task has ended. Does nothing more when already stopped.
    Task<> stop();

    bool isStarted() const { return _printListener != nullptr; }
    // The bound ports while started (useful with port 0), else the configured ones.
    quint16 port() const;
    quint16 statusPort() const;
    // Open connections and serving tasks still running.
    std::size_t connectionCount() const;
    std::size_t runningTaskCount() const;
    // Accepted connections waiting unread for their address's place or share.
    std::size_t waitingConnectionCount() const;
    // Job bytes the print connections hold in memory now.
    std::size_t heldJobBytes() const;

    // The shared printer status (print-end counter and end-of-job flag).
    const StarPrinterStatus& printerStatus() const;

    // Set before start; empty by default.
    void setCaptureEndHandler(CaptureEndHandler onCaptureEnd);

private:
    // Handlers, status, open connections and the running-task count. Serving
    // tasks hold it, so a task still ending after the server is gone is safe.
    struct Shared;

    class Listener;

    void _serveDescriptor(qintptr descriptor, bool isStatusPort);
    void _accept(QTcpSocket* connection, bool isStatusPort);
    // Where a newcomer from `address` would find its place.
    enum class Place { free, ownAddress, otherAddress };
    Place _placeFor(const std::string& address, bool isStatusPort) const;
    // Whether a newcomer from `address` would take the place of one of its own.
    bool _wouldTakeOwnPlace(const std::string& address, bool isStatusPort) const;
    // False when the port is full of connections storing a job; otherwise
    // true, after closing the one silent longest when the port is full.
    bool _makeRoom(QTcpSocket* newcomer, bool isStatusPort);
    // One serving task: _serve, then the error report and the connection's end.
    static Task<> _run(std::shared_ptr<Shared> shared, QTcpSocket* connection, bool isStatusPort);
    static Task<> _serve(std::shared_ptr<Shared> shared, QTcpSocket* connection, bool isStatusPort);
    static Task<> _servePrint(std::shared_ptr<Shared> shared, QTcpSocket* connection);
    static Task<> _serveStatus(std::shared_ptr<Shared> shared, QTcpSocket* connection);
    QByteArray _asb() const;
    void _closeListeners();
    // Closes the listeners and drops every open connection.
    void _dropAll();

    std::shared_ptr<Shared> _shared;
    std::unique_ptr<QTcpServer> _printListener;
    std::unique_ptr<QTcpServer> _statusListener;
    // Newcomers left waiting unread for their address's place or share.
    std::unique_ptr<NewcomerGate> _newcomers;
};

} // namespace kds
