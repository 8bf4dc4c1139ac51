/*
 * Builds, feeds and measures the order engine for benchmarks. BenchEngine makes a scratch folder,
 * opens the store and the sound player over it, and removes the folder at its end. The socket
 * helpers pass plain descriptors around: connectTcp opens one, sendAll, readExactly and LineReader
 * use it and leave the closing to their caller, while pairOverTls closes the one it is given. A
 * socket that fails shows as -1 or false, whereas freshFolder throws.
 */
#include "bench_engine.h"

#include <openssl/ssl.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <QCoreApplication>
#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include "core/log.h"
#include "core/platform/memory_tuning.h"
#include "ui/themes/app_fonts.h"
#include "support/run_task.h"

namespace kds::bench {

namespace fs = std::filesystem;

fs::path freshFolder(const std::string& prefix) {
    const char* base = std::getenv("KDS_BENCH_DIR");
    std::string pattern = ((base ? fs::path(base) : fs::temp_directory_path()) / (prefix + "-XXXXXX")).string();
    // mkdtemp writes the chosen name over the X's in `pattern` itself, so the same string is then
    // the path to return.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

Order makeBenchTicket(const std::string& id, const std::string& orderNumber, const KdsDateTime& createdAt) {
    std::vector<OrderItem> items;
    for (int i = 0; i < 20; ++i) {
        items.emplace_back(OrderItem::Fields{
            .id = id + "-line-" + std::to_string(i),
            .name = "Menu item " + std::to_string(i % 12),
            .quantity = 1 + i % 3,
            .modifiers = {Modifier(Modifier::Fields{.id = "m", .text = i % 2 ? "No onion" : "Add bacon"})},
            .notes = {Modifier(Modifier::Fields{.id = "n", .text = "Well done"})},
            .station = "grill"});
    }
    return Order(Order::Fields{.id = id,
                               .posOrderId = id,
                               .orderNumber = orderNumber,
                               .type = OrderType::dineIn,
                               .items = std::move(items),
                               .createdAt = createdAt,
                               .tableNumber = "12",
                               .serverName = "Alex"});
}

OrderCardContext benchCardContext() {
    return OrderCardContext{.settings = KDSSettings::defaults(),
                            .appLanguage = "en",
                            .now = KdsDateTime::fromMillisSinceEpoch(600000),
                            .highlightedSummaryKey = std::nullopt,
                            .searchQuery = "",
                            .isItemUpdateFlashing = {}};
}

std::string residentMemory() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // 6 is the length of "VmRSS:"; the search starts behind it to skip the padding before
            // the number.
            const auto start = line.find_first_not_of(" \t", 6);
            return start == std::string::npos ? line.substr(6) : line.substr(start);
        }
    }
    return "unknown";
}

int runCoreBenchmarks(int argc, char** argv, const std::function<void()>& beforeRun) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize has taken out the flags it knows, so what is left is a mistake; checking here
    // ends the run before `beforeRun` does any work.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (beforeRun) beforeRun();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

int runGuiBenchmarks(int argc, char** argv) {
    // Qt picks its platform while the application object is constructed, so this has to come
    // first. It replaces a value already in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    // Comes after the application object, which Qt's font handling needs.
    registerApplicationFonts();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

namespace {
// Called from the initializer of `folder`, the first member, so the sink is in place before the
// store or any service is constructed. In the constructor's body it would come too late.
fs::path folderFor(const std::string& prefix, bool quietLog) {
    // The log sink goes first so that opening the store is quiet too.
    if (quietLog) setLogSink([](bool, std::string_view) {});
    return freshFolder(prefix);
}
} // namespace

BenchEngine::BenchEngine(const std::string& folderPrefix, bool quietLog) : folder(folderFor(folderPrefix, quietLog)) {
    // As the program does at start.
    keepLargeBuffersInHeap();
    test::runTask(db->init());
    test::runTask(audio.init());
    // No peer station answers: commands stay pending, as they do when the
    // next station is switched off.
    screenComm.setDispatch([](KDSScreen, ScreenCommSendChannel, nlohmann::ordered_json) -> Task<bool> { co_return false; });
}

BenchEngine::~BenchEngine() {
    // The members are still alive in the destructor's body, so events that refer to them must run
    // out here.
    test::drainEvents();
    // With an error code remove_all reports a failure instead of throwing, which a destructor must
    // not do.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    setLogSink(nullptr);
}

std::string cloverJob(int number, int items) {
    const std::string esc = "\x1b";
    // "\x1d" and "a" are separate literals because a hex escape takes every hex digit that follows
    // it. The count constructor keeps the zero byte of align(0), which a C string would end at.
    auto align = [&](int n) { return esc + "\x1d" + "a" + std::string(1, static_cast<char>(n)); };
    const std::string rule(32, '-');
    std::string job = esc + "@";
    job += align(1) + esc + "E" + esc + "h\x01" + "ORDER: " + std::to_string(number) + "\n" + esc + "h" +
           std::string(1, '\0') + esc + "F";
    job += align(1) + esc + "E" + "Pickup\n" + esc + "F";
    job += align(1) + "Printed: 5-Mar-2024 12:30:15\n";
    job += align(1) + "Server: Anna\n" + align(1) + rule + "\n";
    static const char* const dishes[] = {"Burger", "Fries", "Chicken Wrap", "Iced Tea", "Caesar Salad", "Onion Rings"};
    for (int i = 0; i < items; ++i) {
        job += align(0) + "1  " + dishes[i % 6] + "\n";
        job += align(2) + (i % 2 ? "No onion\n" : "Extra cheese\n");
        job += align(2);
        job += align(1) + rule + "\n";
    }
    // Holds 'B', 12 digits and the terminator: number 57 gives "B000000000057".
    char id[14];
    std::snprintf(id, sizeof id, "B%012d", number);
    job += align(1) + "ID: " + id + "\n" + esc + "d\x03" + "\x17";
    return job;
}

int connectTcp(const char* address, std::uint16_t port, int timeoutSeconds, const char* from) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The port of `local` stays 0, so the system chooses a free one and only the source address is
    // fixed.
    if (from) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    // Set before connect, because on Linux the send time-out also limits how long connect waits.
    timeval timeout{timeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &target.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int connectLoopback(std::uint16_t port, int timeoutSeconds) { return connectTcp("127.0.0.1", port, timeoutSeconds); }

std::optional<long> processStatusKb(long long pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string name(field);
    while (std::getline(status, line)) {
        // stol skips the blanks and stops at the unit: "VmRSS:  36960 kB" gives 36960. The field
        // must hold a number, or stol throws.
        if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
    }
    return std::nullopt;
}

bool sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, so each round goes on from `sent`. A send time-out
        // set on the socket ends the loop as a failure too.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool readExactly(int fd, std::size_t count) {
    char buffer[64];
    while (count > 0) {
        // Never asks for more than is still due, so bytes after `count` stay in the socket: 150 is
        // read as at most 64, 64 and 22.
        const ssize_t n = ::recv(fd, buffer, std::min(count, sizeof buffer), 0);
        if (n <= 0) return false;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Adding 0.5 rounds to the nearest rank, without interpolating: for ten values p = 0.95 gives
    // 9.05, so index 9, the largest. `values` is a copy, so sorting leaves the caller's order
    // alone.
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

bool LineReader::waitFor(const std::string& a, const std::string& b) {
    for (;;) {
        // Lines left from an earlier read are checked before recv can block. Lines that don't
        // match are dropped; those after a match stay in `buffer` for the next call, as does an
        // unfinished line until its rest arrives.
        for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
            const std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
        }
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string readTlsLine(SSL* ssl) {
    std::string line;
    char c = 0;
    // Reading single bytes leaves whatever follows the newline in the connection for the next
    // call.
    while (SSL_read(ssl, &c, 1) == 1) {
        if (c == '\n') return line;
        line.push_back(c);
    }
    // An unfinished line is dropped, so the caller can't tell it from an empty one.
    return {};
}

bool pairOverTls(SSL_CTX* context, int fd, const std::string& screenId) {
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    bool configured = false;
    if (SSL_connect(ssl) == 1) {
        // The station speaks first. With exceptions off, text that doesn't parse, such as the
        // empty string of an ended connection, gives a value that is not an object, and the
        // pairing returns false.
        const auto hello = nlohmann::ordered_json::parse(readTlsLine(ssl), nullptr, false);
        if (hello.is_object()) {
            // The challenge goes back as it came in the hello.
            const nlohmann::ordered_json request{
                {"protocol", "velkokds.clover.v1"},
                {"challenge", hello.value("challenge", "")},
                {"screenId", screenId.empty() ? hello.value("screenId", "") : screenId},
                {"appId", "QM7B2RW9KT3PD"},
                {"environment", "production-na"},
                {"printerName", "Bench"}};
            const auto text = request.dump() + "\n";
            SSL_write(ssl, text.data(), static_cast<int>(text.size()));
            const auto reply = nlohmann::ordered_json::parse(readTlsLine(ssl), nullptr, false);
            configured = reply.is_object() && reply.value("result", "") == "configured";
        }
    }
    // SSL_set_fd leaves the descriptor with the caller, so SSL_free doesn't close it and it is
    // closed separately, on failed handshakes too.
    SSL_free(ssl);
    ::close(fd);
    return configured;
}

QProcessEnvironment programEnvironment(const std::filesystem::path& home) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home.string()));
    // These variables take precedence over the defaults under HOME, so if they were kept the
    // program could use folders outside `home`.
    environment.remove("XDG_CONFIG_HOME");
    environment.remove("XDG_DOCUMENTS_DIR");
    if (!environment.contains("QT_QPA_PLATFORM")) environment.insert("QT_QPA_PLATFORM", "offscreen");
    if (!environment.contains("QT_QUICK_BACKEND")) environment.insert("QT_QUICK_BACKEND", "software");
    return environment;
}

} // namespace kds::bench
