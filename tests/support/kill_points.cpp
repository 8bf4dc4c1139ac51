/*
 * Drives a child process to a chosen point, kills it there, and cuts its files back to what a
 * power loss could leave. Output flows from the pipe through _readOnce into _buffer, and
 * _takeLines passes whole lines to the handler. Sync sizes reach the file-wide map gDurable by two
 * ways: the child's log, taken in by readChildSyncs, and the observer in the checking process.
 * cut() reads that map, so the log must be taken in first.
 */
#include "support/kill_points.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "data/datasources/local/box/box_file.h"
#include "support/child_process.h"

namespace kds::test {

// A value of KDS_CRASH_KILLS that doesn't start with a number counts as 0, as atoi gives.
int crashKills(int ciDefault) {
    const char* fromEnv = std::getenv("KDS_CRASH_KILLS");
    return fromEnv ? std::atoi(fromEnv) : ciDefault;
}

KillPointChild::KillPointChild(int pid, int out, LineHandler onLine) : _pid(pid), _out(out), _onLine(std::move(onLine)) {}

KillPointChild::KillPointChild(KillPointChild&& other) noexcept
    : _pid(other._pid), _out(other._out), _buffer(std::move(other._buffer)), _onLine(std::move(other._onLine)) {
    // The moved-from object must give up both, or its destructor would kill the child and close
    // the pipe that the new object now owns.
    other._pid = -1;
    other._out = -1;
}

KillPointChild::~KillPointChild() {
    // A test that stopped early (a failed assertion) leaves no child behind.
    if (_pid > 0) {
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
    }
    if (_out >= 0) ::close(_out);
}

KillPointChild KillPointChild::fork(const std::function<void()>& body, LineHandler onLine) {
    const auto forked = forkChild(body);
    return KillPointChild(forked.pid, forked.out, std::move(onLine));
}

KillPointChild KillPointChild::spawn(const std::string& name, const std::vector<std::string>& args, LineHandler onLine) {
    const auto spawned = spawnChild(name, args);
    return KillPointChild(spawned.pid, spawned.out, std::move(onLine));
}

// True means the output is still open, not that something arrived: a time-out returns true as
// well.
bool KillPointChild::_readOnce(int timeoutMs) {
    pollfd fd{_out, POLLIN, 0};
    if (::poll(&fd, 1, timeoutMs) <= 0) return true;
    char chunk[4096];
    const auto n = ::read(_out, chunk, sizeof(chunk));
    if (n <= 0) return false;
    _buffer.append(chunk, static_cast<std::size_t>(n));
    _takeLines();
    return true;
}

// An unfinished last line stays in _buffer for the next read. If the child dies in the middle of
// it, it is never handed on, so half an acknowledgement doesn't count.
void KillPointChild::_takeLines() {
    for (auto nl = _buffer.find('\n'); nl != std::string::npos; nl = _buffer.find('\n')) {
        const auto line = _buffer.substr(0, nl);
        _buffer.erase(0, nl + 1);
        if (_onLine) _onLine(line);
    }
}

bool KillPointChild::readUntil(const std::function<bool()>& reached, std::chrono::milliseconds quiet,
                               std::chrono::steady_clock::time_point deadline) {
    while (!reached()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // With `quiet` at 30 s and 2 s left, the wait is 2 s. Running out then is not a quiet
        // period, so the loop goes round and the deadline check ends it.
        const auto wait = std::min(quiet, left);
        pollfd fd{_out, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(wait.count())) <= 0) {
            if (wait == quiet) return true; // nothing came for `quiet`
            continue;
        }
        if (!_readOnce(0)) return false;
    }
    return true;
}

bool KillPointChild::killAfter(std::int64_t micros) {
    if (micros > 0) ::usleep(static_cast<useconds_t>(micros));
    ::kill(_pid, SIGKILL);
    int status = 0;
    ::waitpid(_pid, &status, 0);
    // The child is reaped and its pid may be reused, so the destructor must not signal it again.
    _pid = -1;
    // Lines still in the pipe count too; the pipe ends with the child.
    while (_readOnce(100)) {
        pollfd fd{_out, POLLIN, 0};
        if (::poll(&fd, 1, 0) == 0) break;
    }
    ::close(_out);
    _out = -1;
    return WIFSIGNALED(status);
}

namespace {
constexpr const char* kSyncLog = "syncs.log";
int gSyncLogFd = -1;
std::map<std::string, std::uint64_t> gDurable;

// Each line goes to the kernel in an unbuffered write, so it outlives a SIGKILL that follows at
// once.
void appendSync(const std::filesystem::path& path, std::uint64_t size) {
    const auto text = std::to_string(size) + " " + path.filename().string() + "\n";
    (void)!::write(gSyncLogFd, text.data(), text.size());
}
void noteSync(const std::filesystem::path& path, std::uint64_t size) { gDurable[path.filename().string()] = size; }
} // namespace

void PowerCutModel::recordChildSyncs(const std::filesystem::path& folder) {
    gSyncLogFd = ::open((folder / kSyncLog).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    box::setSyncObserver(&appendSync);
}

PowerCutModel::PowerCutModel() {
    gDurable.clear();
    box::setSyncObserver(&noteSync);
}

PowerCutModel::~PowerCutModel() { box::setSyncObserver(nullptr); }

void PowerCutModel::readChildSyncs(const std::filesystem::path& folder) {
    std::ifstream in(folder / kSyncLog);
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        std::uint64_t size = 0;
        std::string name;
        // The log is in order of writing, so a later line replaces an earlier one and the last
        // sync of each file wins.
        if (fields >> size >> name) gDurable[name] = size;
    }
    std::filesystem::remove(folder / kSyncLog);
}

void PowerCutModel::cut(const std::filesystem::path& folder, std::mt19937& random) const {
    constexpr std::uint64_t kPage = 4096;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        const auto ext = entry.path().extension().string();
        if (ext != ".hive" && ext != ".hivec") continue;
        const auto size = std::filesystem::file_size(entry.path());
        const auto found = gDurable.find(name);
        // A file with no recorded sync may lose everything. The minimum covers a file that is now
        // shorter than at its last sync.
        const std::uint64_t synced = found == gDurable.end() ? 0 : std::min<std::uint64_t>(size, found->second);
        std::uint64_t keep = synced;
        if (synced < size) {
            const std::uint64_t firstPage = synced / kPage;
            // With 5000 of 10000 bytes synced, firstPage is 1 and pagesAfter is 3 - 1 = 2. The
            // default case then keeps 8192 bytes, or 12288 limited to 10000, so never less than
            // was synced.
            const std::uint64_t pagesAfter = (size + kPage - 1) / kPage - firstPage;
            switch (random() % 3) {
            case 0: keep = synced; break;
            case 1: keep = size; break;
            default: keep = std::min<std::uint64_t>(size, (firstPage + 1 + random() % pagesAfter) * kPage); break;
            }
        }
        if (keep < size) std::filesystem::resize_file(entry.path(), keep);
    }
}

} // namespace kds::test
