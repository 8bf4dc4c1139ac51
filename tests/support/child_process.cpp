/*
 * Starts child processes whose standard output the parent reads through a pipe, either as a fork
 * that runs a function or as a second run of this executable that looks up an entry by name.
 * KDS_TEST_CHILD fills the map of entries during static initialisation, in the parent and again in
 * the new process. A spawned child is read with readChildUntil and ends in killChild, which reaps
 * it and closes the pipe.
 */
#include "support/child_process.h"

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string_view>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kds::test {
namespace {
// The map is built on first use, so static initialisers in other source files can register entries
// whatever order they run in.
std::map<std::string, ChildEntry>& registry() {
    static std::map<std::string, ChildEntry> entries;
    return entries;
}
} // namespace

bool registerChild(const std::string& name, ChildEntry entry) {
    registry()[name] = std::move(entry);
    return true;
}

// With the arguments `self --kds-child writer a b`, the entry "writer" gets {a, b} and its result
// is returned. An unregistered name gives 99, which can't be taken for the -1 of a normal test
// run.
int runChildIfRequested(int argc, char** argv) {
    if (argc < 3 || std::string_view(argv[1]) != "--kds-child") return -1;
    const auto it = registry().find(argv[2]);
    if (it == registry().end()) return 99;
    std::vector<std::string> args(argv + 3, argv + argc);
    return it->second(args);
}

ForkedChild forkChild(const std::function<void()>& body) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    std::fflush(nullptr); // nothing buffered is written twice
    ForkedChild child;
    child.pid = ::fork();
    if (child.pid < 0) throw std::runtime_error("fork failed");
    if (child.pid == 0) {
        ::close(pipeFds[0]);
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[1]);
        body();
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    child.out = pipeFds[0];
    return child;
}

std::string selfExecutable() {
    char path[4096];
    const auto length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) return {};
    return std::string(path, static_cast<std::size_t>(length));
}

SpawnedChild spawnChild(const std::string& name, const std::vector<std::string>& args) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const auto self = selfExecutable();
    std::vector<std::string> words = {self, "--kds-child", name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `words`, so `words` must stay unchanged until
    // posix_spawn has returned.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    SpawnedChild child;
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (failed != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("spawn failed");
    }
    child.pid = pid;
    child.out = pipeFds[0];
    return child;
}

// `taken` is also asked before the first read, so bytes left in `buffer` by an earlier call can
// satisfy it without waiting.
void readChildUntil(SpawnedChild& child, std::string& buffer, const std::function<bool(std::string&)>& taken) {
    while (!taken(buffer)) {
        pollfd fd{child.out, POLLIN, 0};
        if (::poll(&fd, 1, 30'000) <= 0) return;
        char chunk[4096];
        const auto n = ::read(child.out, chunk, sizeof(chunk));
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

bool killChild(SpawnedChild& child, std::string& buffer) {
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    char chunk[4096];
    // spawnChild closed the parent's write end, so read returns 0 after the last bytes of the dead
    // child instead of blocking.
    for (ssize_t n; (n = ::read(child.out, chunk, sizeof(chunk))) > 0;) buffer.append(chunk, static_cast<std::size_t>(n));
    ::close(child.out);
    child.out = -1;
    return WIFSIGNALED(status);
}

} // namespace kds::test
