// Two real stations, each in a network namespace of its own joined by a veth
// pair (private addresses, a default route), each wired as the program wires
// its station network and engine, with its own store in a temporary folder.
// Discovery runs for real (multicast and broadcast on UDP 5355), but only
// inside the namespaces this test creates and removes. Needs root; skipped
// otherwise.
//
// The station child reads one command per line on stdin ("add <order>",
// "tap <order> <item>", "bump <order>", "recall <order>", "state", "quiet",
// "loud") and answers "state" with one line "known=<ids>
// active=<order:remaining,...> pending=<n>". A quiet station's discovery
// runs none of its periodic timers (announcements, forgetting silent
// stations, the network check): it still announces and asks once when its
// socket opens. Between quiet stations no discovery round starts a delivery
// pass, so a command arrives only through the pass its own commit starts,
// which is how the tests below tell "at once" from "at a later round"
// without reading a clock. Two more children load a station's command port the way a
// faulty peer does: "flood" streams commands and reads no acknowledgement,
// "hold" keeps many connections open from one address.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/time/clock.h"
#include "data/datasources/local/hive_database.h"
#include "data/datasources/local/order_local_data_source.h"
#include "data/datasources/network/tcp_server.h"
#include "data/datasources/network/udp_discovery.h"
#include "data/repositories/order_repository.h"
#include "providers/screens_provider.h"
#include "services/audio/audio_service.h"
#include "services/audio/silent_audio_player.h"
#include "services/orders/order_service.h"
#include "services/pos/pos_communication_service.h"
#include "services/printer/printer_service.h"
#include "services/screen_comm/screen_comm_outbox.h"
#include "services/screen_comm/screen_communication_service.h"
#include "support/child_process.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace kds::test {
namespace {

// --- the station child -----------------------------------------------------------

// Qt timers whose periodic callbacks can be held: while `quiet`, they do not run.
class QuietableScheduler final : public Scheduler {
public:
    std::unique_ptr<TimerHandle> every(std::chrono::milliseconds interval, std::function<void()> callback) override {
        return _timers.every(interval, [this, callback = std::move(callback)] {
            if (!quiet) callback();
        });
    }
    std::unique_ptr<TimerHandle> after(std::chrono::milliseconds delay, std::function<void()> callback) override {
        return _timers.after(delay, std::move(callback));
    }
    bool quiet = false;

private:
    QtScheduler _timers;
};

struct Station {
    explicit Station(const std::string& folder) : db(folder, clock) {}
    SystemClock clock;
    QtScheduler scheduler;
    HiveDatabase db;
    OrderLocalDataSource source{db, clock};
    OrderRepositoryImpl repository{source};
    QuietableScheduler discoveryTimers;
    UDPDiscovery discovery{clock, discoveryTimers, UDPDiscovery::Options{}};
    ScreenCommOutbox outbox{ScreenCommOutbox::callbacksFor(db)};
    std::unique_ptr<ScreenCommunicationService> screenComm;
    TCPServer tcp;
    std::unique_ptr<POSCommunicationService> pos;
    AudioService audio{[] { return std::make_unique<SilentAudioPlayer>(); }};
    PrinterConnection printerConnection;
    PrinterService printer{printerConnection};
    std::unique_ptr<OrderService> engine;
    std::unique_ptr<ScreensProvider> screens;
};

std::string stateLine(Station& s) {
    std::string line = "known=";
    for (const auto& device : s.discovery.discoveredDevices()) line += device.deviceId() + ",";
    line += " active=";
    for (const auto& order : s.engine->activeOrders()) {
        std::int64_t remaining = 0;
        for (const auto& item : order.items()) remaining += item.effectiveRemainingQuantity();
        line += order.id() + ":" + std::to_string(remaining) + ",";
    }
    line += " pending=" + std::to_string(s.outbox.pendingEntries().size());
    return line;
}

Task<> runCommand(Station& s, std::string line) {
    std::vector<std::string> words;
    for (std::size_t at = 0; at < line.size();) {
        const auto end = line.find(' ', at);
        words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    if (words.empty()) co_return;
    if (words[0] == "add" && words.size() == 2) {
        Order order(Order::Fields{.id = words[1],
                                  .orderNumber = "1",
                                  .type = OrderType::dineIn,
                                  .items = {OrderItem(OrderItem::Fields{.id = "i1", .name = "Burger", .quantity = 1})},
                                  .createdAt = s.clock.now()});
        co_await s.engine->_handleDurableNewOrder(order);
    } else if (words[0] == "tap" && words.size() == 3) {
        co_await s.engine->toggleItemCompletion(words[1], words[2]);
    } else if (words[0] == "bump" && words.size() == 2) {
        co_await s.engine->bumpOrder(words[1]);
    } else if (words[0] == "recall" && words.size() == 2) {
        co_await s.engine->recallOrder(words[1]);
    } else if (words[0] == "state") {
        std::cout << stateLine(s) << std::endl;
    } else if (words[0] == "quiet" || words[0] == "loud") {
        s.discoveryTimers.quiet = words[0] == "quiet";
    }
}

// args: data folder, device id, peer id, "next" (send-to-next to the peer) or
// "sync" (Multi-Sync with it), then optionally "printer=<address>" (a network
// printer that prints the outstanding items of every bump) and "quiet" (start
// quiet, as after the command)
KDS_TEST_CHILD(station) {
    if (args.size() < 4) return 2;
    std::optional<std::string> printerAddress;
    bool quiet = false;
    for (std::size_t i = 4; i < args.size(); ++i) {
        if (args[i].rfind("printer=", 0) == 0) printerAddress = args[i].substr(8);
        if (args[i] == "quiet") quiet = true;
    }
    setLogSink([](bool, std::string_view line) { std::cerr << line << std::endl; });
    auto s = std::make_unique<Station>(args[0]);
    s->discoveryTimers.quiet = quiet;
    const std::string deviceId = args[1];
    const std::string peer = args[2];
    const bool sync = args[3] == "sync";
    runTask(s->db.init());
    runTask(s->audio.init());
    s->screenComm = std::make_unique<ScreenCommunicationService>(s->discovery, s->outbox, s->clock, s->scheduler, deviceId);
    s->pos = std::make_unique<POSCommunicationService>(
        s->tcp, [] { return false; }, [] { return std::optional<std::string>(); }, [] { return std::string(); }, &s->clock);
    s->engine = std::make_unique<OrderService>(s->repository, *s->pos, *s->screenComm, s->audio, s->printer, s->clock,
                                               s->scheduler);
    s->screens = std::make_unique<ScreensProvider>(*s->screenComm);
    KDSSettings::Fields fields;
    fields.deviceId = deviceId;
    if (printerAddress) {
        fields.printerEnabled = true;
        fields.autoPrintOnBump = true;
        fields.printerIsNetwork = true;
        fields.printerIp = printerAddress;
    }
    runTask(s->engine->init(KDSSettings(fields)));
    ScreenCommStartOptions options;
    options.commPort = kDefaultScreenCommPort;
    options.deviceId = deviceId;
    options.stationName = "Station " + deviceId;
    options.sendToNextEnabled = !sync;
    options.prepExpoEnabled = sync;
    runTask(s->screenComm->start(options));
    // As the settings would push them: the peer is chosen by id before it is heard of.
    if (sync) {
        s->screens->setMultiSyncEnabled(true);
        s->screens->setPrepExpoTargetById(peer);
    } else {
        s->screens->setSendToNextEnabled(true);
        s->screens->setSendToNextTargetById(peer);
    }
    std::cout << "ready" << std::endl;

    std::string buffer;
    SerialQueue commands;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &input, [&] {
        char chunk[512];
        const auto n = ::read(STDIN_FILENO, chunk, sizeof(chunk));
        if (n <= 0) {
            QCoreApplication::exit(0);
            return;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            auto job = [&s, line]() { return runCommand(*s, line); };
            startDetached(commands.run(std::move(job)), "station command");
        }
    });
    const int code = QCoreApplication::exec();
    std::_Exit(code); // no orderly teardown: a station is killed, not stopped
}

// --- faulty peers ------------------------------------------------------------------------

int connectFrom(const std::string& source, const std::string& address, int port, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (!source.empty() && (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
                            ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0)) {
        ::close(fd);
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// args: address, port, seconds. Streams ITEM_COMPLETED lines and never reads
// them back, for at least `seconds` and until its input closes (a minute at
// most); prints "blocked" once a send finds the station's buffers full.
KDS_TEST_CHILD(flood) {
    if (args.size() < 3) return 2;
    const int fd = connectFrom({}, args[0], std::stoi(args[1]), 4096);
    if (fd < 0) return 3;
    const timeval limit{0, 200'000}; // a blocked send comes back to look at the clock
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    std::string batch;
    for (int i = 0; i < 1000; ++i) {
        batch += R"({"type":"ITEM_COMPLETED","message_id":"flood-)" + std::to_string(i) +
                 R"(","payload":{"order_id":"none","item_id":"none"}})" + "\n";
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(args[2]));
    const auto latest = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::size_t at = 0;
    bool told = false;
    bool inputOpen = true;
    while (std::chrono::steady_clock::now() < latest) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (inputOpen && ::poll(&input, 1, 0) > 0) {
            char chunk[64];
            inputOpen = ::read(STDIN_FILENO, chunk, sizeof(chunk)) > 0;
        }
        if (!inputOpen && std::chrono::steady_clock::now() >= end) break;
        const auto n = ::send(fd, batch.data() + at, batch.size() - at, MSG_NOSIGNAL);
        if (n > 0) {
            at = (at + static_cast<std::size_t>(n)) % batch.size();
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!told) std::cout << "blocked" << std::endl;
            told = true;
        } else if (errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    return 0;
}

// args: source address, address, port, count, seconds. Holds `count`
// connections from the source address, each sending one byte every 10 s.
KDS_TEST_CHILD(hold) {
    if (args.size() < 5) return 2;
    std::vector<int> held;
    for (int i = 0; i < std::stoi(args[3]); ++i) {
        const int fd = connectFrom(args[0], args[1], std::stoi(args[2]));
        if (fd < 0) continue;
        ::send(fd, "{", 1, MSG_NOSIGNAL);
        held.push_back(fd);
    }
    std::cout << "held" << std::endl;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(args[4]));
    auto nextByte = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        ::usleep(50'000); // a peer of the station under test, not a timer of it
        if (std::chrono::steady_clock::now() < nextByte) continue;
        for (const int fd : held) ::send(fd, " ", 1, MSG_NOSIGNAL);
        nextByte += std::chrono::seconds(10);
    }
    for (const int fd : held) ::close(fd);
    return 0;
}

// --- the test --------------------------------------------------------------------------

bool run(const QStringList& args) {
    QProcess p;
    p.start("ip", args);
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

class StationProcess {
public:
    StationProcess(QString ns, QString folder, QString id, QString peer, QString mode, QStringList extra = {})
        : _ns(ns), _folder(folder), _id(id), _peer(peer), _mode(mode), _extra(extra) {}
    ~StationProcess() { kill(); }

    bool start() {
        _process = std::make_unique<QProcess>();
        _process->setProcessChannelMode(QProcess::SeparateChannels);
        // Its log goes to a file: a test may count lines there, and a flood of
        // them must not pile up in this process.
        _process->setStandardErrorFile(_folder + "/station-" + _id + ".log", QIODevice::Append);
        _process->start("ip", QStringList{"netns", "exec", _ns, QString::fromStdString(selfExecutable()), "--kds-child",
                                          "station", _folder, _id, _peer, _mode} +
                                  _extra);
        return _process->waitForStarted(10000) && readLine(10s) == "ready";
    }
    void kill() {
        if (!_process) return;
        _process->kill();
        _process->waitForFinished(5000);
        _process.reset();
    }
    void stop() { ::kill(static_cast<pid_t>(_process->processId()), SIGSTOP); }
    void resume() { ::kill(static_cast<pid_t>(_process->processId()), SIGCONT); }
    // Resident memory in KiB (`ip netns exec` runs the station in its own place).
    long residentKiB() const {
        std::ifstream status("/proc/" + std::to_string(_process->processId()) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        }
        return -1;
    }
    // Lines of its log so far that contain `text`.
    int logLines(const std::string& text) const {
        std::ifstream log((_folder + "/station-" + _id + ".log").toStdString());
        std::string line;
        int n = 0;
        while (std::getline(log, line)) n += line.find(text) != std::string::npos;
        return n;
    }
    void send(const std::string& line) {
        _process->write(QByteArray::fromStdString(line + "\n"));
        _process->waitForBytesWritten(1000);
    }
    std::string state() {
        send("state");
        return readLine(5s);
    }
    // Polls "state" until it contains `text` (or the time is up).
    bool waitFor(const std::string& text, std::chrono::milliseconds limit = 15s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            last = state();
            if (last.find(text) != std::string::npos) return true;
            QThread::msleep(100); // a poll of another process, not a timer of this one
        }
        return false;
    }
    std::string last;

private:
    std::string readLine(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!_process->canReadLine() && std::chrono::steady_clock::now() < end) _process->waitForReadyRead(100);
        return _process->readLine().trimmed().toStdString();
    }
    QString _ns, _folder, _id, _peer, _mode;
    QStringList _extra;
    std::unique_ptr<QProcess> _process;
};

class TwoStationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces for two stations";
        const QString tag = QString::number(::getpid());
        nsA = "kdsA" + tag;
        nsB = "kdsB" + tag;
        vethA = "kva" + tag;
        vethB = "kvb" + tag;
        // Where namespaces cannot be made (a container, a chroot) the test
        // cannot run at all: say so instead of failing on the first step.
        created = true;
        const auto step = [&](const QStringList& args) {
            if (run(args)) return true;
            skipReason = "cannot set up two network namespaces joined by a veth pair: ip " + args.join(' ').toStdString();
            return false;
        };
        bool ready = step({"netns", "add", nsA}) && step({"netns", "add", nsB}) &&
                     step({"link", "add", vethA, "type", "veth", "peer", "name", vethB}) &&
                     step({"link", "set", vethA, "netns", nsA}) && step({"link", "set", vethB, "netns", nsB});
        for (const auto& [ns, dev, addr] : {std::tuple{nsA, vethA, QString("10.251.77.1/24")},
                                            std::tuple{nsB, vethB, QString("10.251.77.2/24")}}) {
            ready = ready && step({"-n", ns, "link", "set", "lo", "up"}) &&
                    step({"-n", ns, "addr", "add", addr, "dev", dev}) && step({"-n", ns, "link", "set", dev, "up"}) &&
                    step({"-n", ns, "route", "add", "default", "dev", dev});
        }
        if (!ready) GTEST_SKIP() << skipReason;
    }
    void TearDown() override {
        a.reset();
        b.reset();
        if (created) {
            run({"netns", "delete", nsA});
            run({"netns", "delete", nsB});
            // Only left in this namespace when it never moved into one.
            run({"link", "delete", vethA});
        }
    }
    std::unique_ptr<StationProcess> station(const QString& ns, const TempDir& dir, const QString& id, const QString& peer,
                                            const QString& mode, const QStringList& extra = {}) {
        auto s = std::make_unique<StationProcess>(ns, QString::fromStdString(dir.path().string()), id, peer, mode, extra);
        EXPECT_TRUE(s->start()) << "station " << id.toStdString() << " did not start";
        return s;
    }

    // A faulty peer run in a namespace; ends by itself.
    std::unique_ptr<QProcess> peer(const QString& ns, const QString& kind, const QStringList& args) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::SeparateChannels);
        p->start("ip", QStringList{"netns", "exec", ns, QString::fromStdString(selfExecutable()), "--kds-child", kind} +
                           args);
        EXPECT_TRUE(p->waitForStarted(10000)) << kind.toStdString();
        return p;
    }
    static QString commPort() { return QString::number(kDefaultScreenCommPort); }
    // From now on neither station's discovery starts a delivery pass (see the
    // file comment); both must know each other already.
    void quietBoth() {
        a->send("quiet");
        b->send("quiet");
        // Each answers "state" after the command before it.
        a->state();
        b->state();
    }

    QString nsA, nsB, vethA, vethB;
    bool created = false;
    std::string skipReason;
    TempDir dirA, dirB;
    std::unique_ptr<StationProcess> a, b;
};

TEST_F(TwoStationsTest, SendToNext_DiscoveryForwardingExactlyOnceAndDeliveryAfterReturn) {
    // Started quiet: each finds the other through what its socket sends on
    // opening (the announcement, and the request the other answers), not at
    // a later announcement round.
    a = station(nsA, dirA, "KDS-A", "KDS-B", "next", {"quiet"});
    b = station(nsB, dirB, "KDS-B", "KDS-A", "next", {"quiet"});
    ASSERT_TRUE(a->waitFor("known=KDS-B,")) << a->last;
    ASSERT_TRUE(b->waitFor("known=KDS-A,")) << b->last;
    a->send("loud");
    b->send("loud");

    // Finishing the item on A forwards it to B.
    a->send("add o1");
    ASSERT_TRUE(a->waitFor("active=o1:1,"));
    a->send("tap o1 i1");
    ASSERT_TRUE(b->waitFor("active=o1:1,")) << b->last;
    ASSERT_TRUE(a->waitFor("pending=0")) << a->last;

    // The receiver stalls before it can acknowledge, then dies; the command
    // waits on A and arrives once B is back.
    a->send("add o2");
    ASSERT_TRUE(a->waitFor("o2:1,"));
    b->stop();
    a->send("tap o2 i1");
    ASSERT_TRUE(a->waitFor("pending=1")) << a->last;
    b->kill();
    a->send("add o3");
    a->send("tap o3 i1"); // sent while the target is down
    ASSERT_TRUE(a->waitFor("pending=2")) << a->last;
    b = station(nsB, dirB, "KDS-B", "KDS-A", "next");
    ASSERT_TRUE(a->waitFor("pending=0", 20s)) << a->last;
    ASSERT_TRUE(b->waitFor("o3:1,")) << b->last;
    // Exactly once: one of each, never two.
    const std::string onB = b->state();
    EXPECT_NE(onB.find("o1:1,"), std::string::npos) << onB;
    EXPECT_NE(onB.find("o2:1,"), std::string::npos) << onB;
    EXPECT_NE(onB.find("o3:1,"), std::string::npos) << onB;
    EXPECT_NE(onB.find("pending=0"), std::string::npos) << onB;
    // A restart of the receiver changes nothing.
    b->kill();
    b = station(nsB, dirB, "KDS-B", "KDS-A", "next");
    ASSERT_TRUE(b->waitFor("known=KDS-A,")) << b->last;
    EXPECT_NE(b->state().find("active=o1:1,o2:1,o3:1, pending=0"), std::string::npos) << b->last;
}

TEST_F(TwoStationsTest, MultiSync_BumpAndRecallOnBoth) {
    a = station(nsA, dirA, "KDS-A", "KDS-B", "sync");
    b = station(nsB, dirB, "KDS-B", "KDS-A", "sync");
    ASSERT_TRUE(a->waitFor("known=KDS-B,")) << a->last;
    ASSERT_TRUE(b->waitFor("known=KDS-A,")) << b->last;
    a->send("add o9");
    b->send("add o9");
    ASSERT_TRUE(a->waitFor("o9:1,"));
    ASSERT_TRUE(b->waitFor("o9:1,"));
    a->send("bump o9");
    ASSERT_TRUE(b->waitFor("active= ")) << b->last;
    ASSERT_TRUE(a->waitFor("pending=0")) << a->last;
    a->send("recall o9");
    // Back on both boards (its item as the bump left it).
    ASSERT_TRUE(a->waitFor("active=o9:")) << a->last;
    ASSERT_TRUE(b->waitFor("active=o9:")) << b->last;
    ASSERT_TRUE(a->waitFor("pending=0")) << a->last;
}

TEST_F(TwoStationsTest, PeerThatReadsNoAcknowledgement_MemoryStaysBoundedAndTheOtherStationGetsThrough) {
    a = station(nsA, dirA, "KDS-A", "KDS-B", "next");
    b = station(nsB, dirB, "KDS-B", "KDS-A", "next");
    ASSERT_TRUE(a->waitFor("known=KDS-B,")) << a->last;
    a->send("add o1");
    ASSERT_TRUE(a->waitFor("o1:1,"));
    const long before = b->residentKiB();
    ASSERT_GT(before, 0);

    ASSERT_TRUE(b->waitFor("known=KDS-A,")) << b->last;
    quietBoth();
    auto flood = peer(nsA, "flood", {"10.251.77.2", commPort(), "5"});
    // The flood built up first: the station's buffers are full.
    EXPECT_TRUE(flood->waitForReadyRead(10000) && flood->readLine().trimmed() == "blocked")
        << "the flood never filled the station's buffers";
    // Taken in the pass its commit starts, during the flood: no later pass comes.
    a->send("tap o1 i1");
    EXPECT_TRUE(b->waitFor("active=o1:1,")) << b->last;
    EXPECT_EQ(flood->state(), QProcess::Running) << "delivered only after the flood";
    flood->closeWriteChannel();
    ASSERT_TRUE(flood->waitForFinished(15000));
    const long after = b->residentKiB();
    // An unbounded buffer grows by megabytes a second; the bound is 1 MiB.
    std::cout << "resident KiB before the flood " << before << ", after " << after << std::endl;
    EXPECT_LT(after - before, 8 * 1024) << "KiB before " << before << ", after " << after;
    EXPECT_LE(b->logLines("Failed to send screen ack"), 1);
    EXPECT_TRUE(a->waitFor("pending=0")) << a->last;
}

TEST_F(TwoStationsTest, SixtyFourConnectionsHeldFromOneAddress_TheRealStationStillGetsThrough) {
    ASSERT_TRUE(run({"-n", nsA, "addr", "add", "10.251.77.3/24", "dev", vethA}));
    a = station(nsA, dirA, "KDS-A", "KDS-B", "next");
    b = station(nsB, dirB, "KDS-B", "KDS-A", "next");
    ASSERT_TRUE(a->waitFor("known=KDS-B,")) << a->last;
    a->send("add o1");
    ASSERT_TRUE(a->waitFor("o1:1,"));

    ASSERT_TRUE(b->waitFor("known=KDS-A,")) << b->last;
    quietBoth();
    auto holder = peer(nsA, "hold", {"10.251.77.3", "10.251.77.2", commPort(), "64", "60"});
    ASSERT_TRUE(holder->waitForReadyRead(10000));
    // Taken in the pass its commit starts, while the 64 are held: no later pass comes.
    a->send("tap o1 i1");
    EXPECT_TRUE(b->waitFor("active=o1:1,")) << b->last;
    EXPECT_EQ(holder->state(), QProcess::Running) << "delivered only once the holder let go";
    // 56 closed, logged the first few times (the rest are counted in the next line, a minute on).
    EXPECT_EQ(b->logLines("Too many peers from one address; closing its longest quiet connection from 10.251.77.3"),
              5);
    holder->kill();
    holder->waitForFinished(5000);
}

TEST_F(TwoStationsTest, Restart_ABumpRightAfterAStartAndBumpsDuringATargetOutageAreDelivered) {
    a = station(nsA, dirA, "KDS-A", "KDS-B", "next");
    b = station(nsB, dirB, "KDS-B", "KDS-A", "next");
    ASSERT_TRUE(a->waitFor("known=KDS-B,")) << a->last;
    for (const char* order : {"o1", "o2", "o3"}) a->send(std::string("add ") + order);
    ASSERT_TRUE(a->waitFor("o3:1,"));

    // Right after a restart (its stored board back), before the target announced itself.
    a->kill();
    a = station(nsA, dirA, "KDS-A", "KDS-B", "next");
    ASSERT_TRUE(a->waitFor("active=o1:1,o2:1,o3:1,")) << a->last;
    a->send("tap o1 i1");
    ASSERT_TRUE(b->waitFor("active=o1:1,", 4s)) << b->last;

    // The target is down across a restart of the sender.
    b->kill();
    a->kill();
    a = station(nsA, dirA, "KDS-A", "KDS-B", "next");
    a->send("tap o2 i1");
    a->send("bump o3");
    ASSERT_TRUE(a->waitFor("pending=2")) << a->last;
    b = station(nsB, dirB, "KDS-B", "KDS-A", "next");
    ASSERT_TRUE(b->waitFor("active=o1:1,o2:1,o3:1,", 4s)) << b->last;
    EXPECT_TRUE(a->waitFor("pending=0")) << a->last;
}

TEST_F(TwoStationsTest, RefusedCommand_CommandsAboutOtherOrdersGoOn) {
    a = station(nsA, dirA, "KDS-A", "KDS-B", "sync");
    b = station(nsB, dirB, "KDS-B", "KDS-A", "sync");
    ASSERT_TRUE(a->waitFor("known=KDS-B,")) << a->last;
    ASSERT_TRUE(b->waitFor("known=KDS-A,")) << b->last;
    a->send("add o5"); // B never had it: B refuses its bump
    for (const char* order : {"o6", "o7"}) {
        a->send(std::string("add ") + order);
        b->send(std::string("add ") + order);
    }
    ASSERT_TRUE(a->waitFor("o7:1,"));
    ASSERT_TRUE(b->waitFor("active=o6:1,o7:1,"));
    quietBoth();
    a->send("bump o5");
    ASSERT_TRUE(a->waitFor("pending=1")) << a->last;
    // Each goes in the pass its own commit starts, past the refused one.
    a->send("bump o6");
    EXPECT_TRUE(b->waitFor("active=o7:1,")) << b->last;
    a->send("bump o7");
    EXPECT_TRUE(b->waitFor("active= ")) << b->last;
    EXPECT_TRUE(a->waitFor("pending=1")) << "only the refused one waits: " << a->last;
}

TEST_F(TwoStationsTest, RefusedCommandThenALaterOneAppliedWithItsAcknowledgementLost_TheRefusedOneIsApplied) {
    a = station(nsA, dirA, "KDS-A", "KDS-B", "sync");
    b = station(nsB, dirB, "KDS-B", "KDS-A", "sync");
    ASSERT_TRUE(a->waitFor("known=KDS-B,")) << a->last;
    ASSERT_TRUE(b->waitFor("known=KDS-A,")) << b->last;
    a->send("add o5"); // B does not hold it yet: B refuses its bump
    a->send("add o6");
    b->send("add o6");
    a->send("add o9"); // A's alone
    ASSERT_TRUE(a->waitFor("o9:1,"));
    ASSERT_TRUE(b->waitFor("active=o6:1,"));
    quietBoth();
    // Polls A's log (another process's, not a timer of this one) until its
    // delivery gave up on `n` commands in all.
    const auto gaveUp = [&](int n) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (a->logLines("Ack failed") < n && std::chrono::steady_clock::now() < end) QThread::msleep(50);
        return a->logLines("Ack failed") >= n;
    };
    a->send("bump o5");
    ASSERT_TRUE(gaveUp(1)) << "refused";
    ASSERT_TRUE(a->waitFor("pending=1")) << a->last;

    // B's kernel takes the bump of o6 while B is stopped; A gives up waiting
    // (for it and, after it, for the refused one) before B applies it.
    b->stop();
    a->send("bump o6");
    ASSERT_TRUE(gaveUp(3));
    b->resume();
    ASSERT_TRUE(b->waitFor("active= ")) << "o6 bumped: " << b->last;
    EXPECT_TRUE(a->waitFor("pending=2")) << "neither acknowledged: " << a->last;

    // B takes o5 now (its answer to "state" comes once it has; the copies of
    // the bump sent while it was stopped may still be on their way, and
    // then one of them bumps it); A's next pass (the one a refused item state
    // of o9 starts, so no acknowledgement renumbers anything first) sends the
    // bump of o5 again under its old number.
    b->send("add o5");
    b->state();
    a->send("tap o9 i1");
    EXPECT_TRUE(b->waitFor("active= ")) << "o5 bumped at last: " << b->last;
    EXPECT_TRUE(a->waitFor("pending=1")) << "only the item state of o9 waits: " << a->last;
}

TEST_F(TwoStationsTest, MirroredBumpsWithAnUnreachablePrinter_AreAcknowledgedAtOnce) {
    // The printer's address answers nothing: its frames go to a hardware
    // address nobody has, so every connect to it runs into the time-out.
    ASSERT_TRUE(run({"-n", nsB, "neigh", "add", "10.251.77.9", "lladdr", "02:00:00:00:77:09", "dev", vethB,
                     "nud", "permanent"}));
    a = station(nsA, dirA, "KDS-A", "KDS-B", "sync");
    b = station(nsB, dirB, "KDS-B", "KDS-A", "sync", {"printer=10.251.77.9"});
    ASSERT_TRUE(a->waitFor("known=KDS-B,")) << a->last;
    ASSERT_TRUE(b->waitFor("known=KDS-A,")) << b->last;
    const std::vector<std::string> orders{"p1", "p2", "p3", "p4", "p5", "p6"};
    for (const auto& order : orders) {
        a->send("add " + order);
        b->send("add " + order);
    }
    ASSERT_TRUE(a->waitFor("p6:1,"));
    ASSERT_TRUE(b->waitFor("p6:1,"));
    quietBoth();
    for (const auto& order : orders) a->send("bump " + order);
    // Six bumps, each acknowledged within its attempts of the pass its commit
    // starts, not held behind a print time-out: no later pass comes.
    EXPECT_TRUE(b->waitFor("active= ")) << b->last;
    EXPECT_TRUE(a->waitFor("pending=0")) << a->last;
}

} // namespace
} // namespace kds::test
