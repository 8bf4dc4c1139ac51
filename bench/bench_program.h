#pragma once
// What the benchmarks that drive the real program from outside share: the
// program started in its home (in a network namespace made for the run when
// asked), the wait until its ports answer, the namespaces' threads, what they
// read of the program (resident memory, the machine's load) and the messages
// and table of figures they print.
#include "bench_engine.h"

#include <QCoreApplication>
#include <QProcess>
#include <QString>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kds::bench {

// --- time, load, files -----------------------------------------------------------

inline double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The first `fields` of /proc/loadavg (1, 5 and 15 minutes), space apart.
inline std::string loadAverage(int fields = 3) {
    std::ifstream in("/proc/loadavg");
    std::string text;
    for (int i = 0; i < fields; ++i) {
        std::string field;
        in >> field;
        text += (i > 0 ? " " : "") + field;
    }
    return text;
}

// A process's resident memory in MB (its peak with "VmHWM:"); -1/1024 when
// it does not read.
inline double residentMb(long long pid, const char* field = "VmRSS:") {
    return static_cast<double>(processStatusKb(pid, field).value_or(-1)) / 1024.0;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// --- network namespaces ----------------------------------------------------------

// Runs `ip arguments` quietly: true when it succeeded.
inline bool ipCommand(const std::string& arguments) {
    return std::system(("ip " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// Moves the calling thread into a named namespace.
inline void enterNamespace(const std::string& ns) {
    const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) std::abort();
    ::close(fd);
}

// A thread that runs `body` inside the named namespace; threads it starts
// inherit it.
inline std::thread inNamespace(const std::string& ns, std::function<void()> body) {
    return std::thread([ns, body = std::move(body)] {
        enterNamespace(ns);
        body();
    });
}

// --- the program -----------------------------------------------------------------

// How long a wait for a port goes on: a pause between connects, and it gives
// up after the connect numbered `giveUpAfter` (from 0) or past `deadline`.
struct PortWait {
    std::chrono::milliseconds pause{1};
    int giveUpAfter = INT_MAX;
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Connects to each of `ports` in turn with `connect` (a descriptor or -1)
// until it answers, closing what it opened: the first port that never did,
// or 0 when all answered.
inline std::uint16_t waitForPorts(std::initializer_list<std::uint16_t> ports,
                                  const std::function<int(std::uint16_t)>& connect, const PortWait& wait) {
    for (const std::uint16_t port : ports) {
        for (int i = 0;; ++i) {
            const int fd = connect(port);
            if (fd >= 0) {
                ::close(fd);
                break;
            }
            if (wait.deadline && std::chrono::steady_clock::now() > *wait.deadline) return port;
            if (i > wait.giveUpAfter) return port;
            std::this_thread::sleep_for(wait.pause);
        }
    }
    return 0;
}

// The same on 127.0.0.1, throwing "port N never opened".
inline void waitForLoopbackPorts(std::initializer_list<std::uint16_t> ports, const PortWait& wait) {
    const std::uint16_t closed = waitForPorts(ports, [](std::uint16_t port) { return connectLoopback(port); }, wait);
    if (closed != 0) throw std::runtime_error("port " + std::to_string(closed) + " never opened");
}

// The real program running in `home`, its outputs in home/program.log and
// home/program.err (files: a pipe nobody drains would stop it), asked to
// end (and killed after 10 s) with the object.
class ProgramProcess {
public:
    struct Options {
        // When set, run in this network namespace through `ip netns exec`,
        // which runs the program in place of itself: the pid is the program's.
        std::string netns;
        // The program ends with this benchmark, however it ends.
        bool endsWithBench = false;
    };

    ProgramProcess(const QString& path, const std::filesystem::path& home, const Options& options)
        : _home(home) {
        _process.setProcessEnvironment(programEnvironment(home));
        _process.setStandardOutputFile(QString::fromStdString((home / "program.log").string()));
        _process.setStandardErrorFile(QString::fromStdString((home / "program.err").string()));
        if (options.endsWithBench) _process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        _startedAt = std::chrono::steady_clock::now();
        if (options.netns.empty()) {
            _process.start(path, {});
        } else {
            _process.start("ip", {"netns", "exec", QString::fromStdString(options.netns), path});
        }
        if (!_process.waitForStarted(10000)) throw std::runtime_error("the program did not start");
        _pid = _process.processId();
    }
    ProgramProcess(const QString& path, const std::filesystem::path& home) : ProgramProcess(path, home, Options{}) {}
    ~ProgramProcess() {
        _process.terminate();
        if (!_process.waitForFinished(10000)) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    qint64 pid() const { return _pid; }
    // When it was started, for the time its start takes.
    std::chrono::steady_clock::time_point startedAt() const { return _startedAt; }
    const std::filesystem::path& home() const { return _home; }
    std::string errors() const { return readFile(_home / "program.err"); }
    // Lines the program wrote so far, on both outputs.
    long outputLines() const {
        const std::string text = readFile(_home / "program.log") + errors();
        return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
    }

private:
    std::filesystem::path _home;
    QProcess _process;
    qint64 _pid = 0;
    std::chrono::steady_clock::time_point _startedAt;
};

// The program alone in the network namespace `netns`, in a fresh home
// "<prefix>-XXXXXX" deleted after it ended, once its ports 9100, 9102 and
// 34443 answer `connect` run on a thread in `probeNamespace` (90 s at the
// most), and 2 s more for the start's own work (first frame, store) to
// settle.
class NamespacedProgram {
public:
    NamespacedProgram(const QString& path, const std::string& prefix, const std::string& netns,
                      const std::string& probeNamespace, const std::function<int(std::uint16_t)>& connect)
        : _home{freshFolder(prefix)},
          _process(path, _home.path, ProgramProcess::Options{.netns = netns, .endsWithBench = true}) {
        std::uint16_t closed = 1;
        auto probe = inNamespace(probeNamespace, [&] {
            closed = waitForPorts({9100, 9102, 34443}, connect,
                                  PortWait{.pause = std::chrono::milliseconds(20),
                                           .deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90)});
        });
        probe.join();
        if (closed != 0) throw std::runtime_error("the program's ports never opened; stderr: " + errors());
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }

    qint64 pid() const { return _process.pid(); }
    std::string errors() const { return _process.errors(); }
    long outputLines() const { return _process.outputLines(); }

private:
    struct Home {
        std::filesystem::path path;
        ~Home() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    // Declared first: the home goes after the program has ended.
    Home _home;
    ProgramProcess _process;
};

// --- the command line --------------------------------------------------------------

// The program beside this benchmark's build folder.
inline QString programBesideBench() {
    return QCoreApplication::applicationDirPath() + "/../src/velkokds_clover";
}

// The programs a command line names (the arguments that are files, made
// absolute; the program beside this benchmark when none is) and its last
// other argument, in `other`, when it has one.
inline std::vector<QString> programArguments(int argc, char** argv, std::optional<std::string>& other) {
    std::vector<QString> programs;
    for (int i = 1; i < argc; ++i) {
        if (std::filesystem::exists(argv[i])) {
            programs.push_back(QString::fromStdString(std::filesystem::absolute(argv[i]).string()));
        } else {
            other = argv[i];
        }
    }
    if (programs.empty()) programs.push_back(programBesideBench());
    return programs;
}

// --- figures side by side --------------------------------------------------------

using Figures = std::vector<std::pair<std::string, std::string>>;

inline std::string fixed(double value, int decimals = 1) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// One phase with each program in turn (named on stderr as it starts), then
// its figures: the phase's name, and a row a figure with a column of `width`
// per program.
inline void runSideBySide(const std::string& phase, const std::vector<QString>& programs, int width,
                          const std::function<Figures(const QString&)>& run) {
    std::vector<Figures> results;
    for (const auto& path : programs) {
        std::fprintf(stderr, "%s: %s\n", phase.c_str(), path.toLocal8Bit().constData());
        results.push_back(run(path));
    }
    std::printf("%s\n", phase.c_str());
    for (std::size_t row = 0; row < results.front().size(); ++row) {
        std::printf("  %-50s", results.front()[row].first.c_str());
        for (const auto& result : results) std::printf(" | %*s", width, result[row].second.c_str());
        std::printf("\n");
    }
    std::fflush(stdout);
}

// --- sockets and messages ----------------------------------------------------------

// True when the peer has closed (or reset) the connection; reads what waits.
inline bool peerClosed(int fd) {
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n == 0) return true;
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

// A point-of-sale message.
inline nlohmann::ordered_json posMessage(const std::string& type, const std::string& messageId,
                                         nlohmann::ordered_json payload) {
    return nlohmann::ordered_json{
        {"type", type}, {"version", "1.0"}, {"message_id", messageId}, {"payload", std::move(payload)}};
}

// The same as the line the point of sale sends.
inline std::string posLine(const std::string& type, const std::string& messageId, nlohmann::ordered_json payload) {
    return posMessage(type, messageId, std::move(payload)).dump() + "\n";
}

// A small ORDER_NEW line: three items of one each.
inline std::string smallOrderLine(const std::string& messageId, const std::string& orderId) {
    auto items = nlohmann::ordered_json::array();
    for (int i = 0; i < 3; ++i) {
        items.push_back(
            {{"id", orderId + "-" + std::to_string(i)}, {"name", "Item " + std::to_string(i)}, {"quantity", 1}});
    }
    return posLine("ORDER_NEW", messageId, {{"order", {{"id", orderId}, {"order_number", orderId}, {"items", items}}}});
}

// `count` grill items of a point-of-sale order, each with a modifier and the
// note `note`.
inline nlohmann::ordered_json posItems(const std::string& orderId, const std::string& note, int count) {
    auto items = nlohmann::ordered_json::array();
    for (int i = 0; i < count; ++i) {
        items.push_back({{"id", orderId + "-" + std::to_string(i)},
                         {"name", "Menu item " + std::to_string(i % 12)},
                         {"quantity", 1 + i % 3},
                         {"station", "grill"},
                         {"modifiers", nlohmann::ordered_json::array(
                                           {{{"id", "m"}, {"text", i % 2 ? "No onion" : "Add bacon"}}})},
                         {"notes", nlohmann::ordered_json::array({{{"id", "n"}, {"text", note}}})}});
    }
    return items;
}

// The long service the two soaks run, soak_program_bench through the real
// program's ports and soak_engine_bench in process: orders of kItems items,
// one in kPrintedEvery a printed ticket, each bumped kBumpAfter orders
// later; one in kRecallEvery recalled kRecallAfterBump orders after its bump;
// figures every kReportEvery orders.
namespace soak {
constexpr int kItems = 20;
constexpr int kBumpAfter = 200;
constexpr int kRecallEvery = 100;
constexpr int kRecallAfterBump = 50;
constexpr int kPrintedEvery = 10;
constexpr int kReportEvery = 1000;
} // namespace soak

// A printer search as a Clover device sends it to UDP 22222.
inline std::string printerSearchQuery() {
    std::string query = std::string("STR_BCAST") + std::string(7, '\0') + "RQ1.0.0" + std::string("\0\0\x1c", 3);
    return query + std::string("\x01\x02", 2);
}

} // namespace kds::bench
