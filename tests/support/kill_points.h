#pragma once
// The kill-point harness of the crash tests: a child process runs the store
// (a fork of the test, or the test executable started again as a registered
// child) and writes one line per acknowledgement; the test reads those lines
// up to a point of its choosing, kills the child there with SIGKILL, keeps
// the lines still in the pipe, optionally models a power cut over the files,
// then reopens the folder and checks what it finds.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace kds::test {

// The kill points a crash test runs: KDS_CRASH_KILLS when set, else the
// test's own CI count.
int crashKills(int ciDefault);

class KillPointChild {
public:
    using LineHandler = std::function<void(const std::string& line)>;

    // A fork of the test process running `body`, which must not return (it
    // ends with _exit): everything is loaded already, so a kill point costs a
    // fork, not a new program.
    static KillPointChild fork(const std::function<void()>& body, LineHandler onLine);
    // The test executable started as `<self> --kds-child name args...`
    // (KDS_TEST_CHILD), for a child that needs a process of its own.
    static KillPointChild spawn(const std::string& name, const std::vector<std::string>& args, LineHandler onLine);

    KillPointChild(KillPointChild&& other) noexcept;
    KillPointChild& operator=(KillPointChild&&) = delete;
    ~KillPointChild();

    // Hands each whole line the child writes to the line handler until
    // `reached()` answers true (asked before each read too), the child closes
    // its output, `deadline` passes, or `quiet` passes without any output.
    // False when the child closed its output.
    bool readUntil(const std::function<bool()>& reached, std::chrono::milliseconds quiet = std::chrono::seconds(30),
                   std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
    // Waits `micros` (a random kill point past the last line read, not a wait
    // for a time), SIGKILLs the child, waits for it and hands the lines still
    // in the pipe to the handler. True when the kill ended it (it had not
    // exited by itself).
    bool killAfter(std::int64_t micros);

private:
    KillPointChild(int pid, int out, LineHandler onLine);
    // Reads once (waiting at most `timeoutMs`): false once the output closed.
    bool _readOnce(int timeoutMs);
    void _takeLines();

    int _pid = -1;
    int _out = -1;
    std::string _buffer;
    LineHandler _onLine;
};

// What a power cut keeps. The children and the checker record every sync
// (file and size) in a log in the store's folder; cut() then keeps of each
// box file its content at its last sync plus any prefix, in 4 KiB pages, of
// what was written to it after that sync (possibly none, possibly all),
// chosen for each file on its own: no file system orders the writeback of
// two files.
class PowerCutModel {
public:
    // In a child: appends its syncs to the log in `folder`.
    static void recordChildSyncs(const std::filesystem::path& folder);
    // In the checker: notes its own syncs too (the recovery's). Uninstalled
    // when the model goes.
    PowerCutModel();
    ~PowerCutModel();
    PowerCutModel(const PowerCutModel&) = delete;
    PowerCutModel& operator=(const PowerCutModel&) = delete;

    // Takes in (and removes) the children's log.
    void readChildSyncs(const std::filesystem::path& folder);
    void cut(const std::filesystem::path& folder, std::mt19937& random) const;
};

} // namespace kds::test
