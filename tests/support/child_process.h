#pragma once
// Child-process mode for crash tests: a test file registers a child entry with
// KDS_TEST_CHILD(name) { ... }; the test re-runs its own executable with
// `--kds-child name args...` (childCommand), and the test main runs that entry
// instead of the tests.
#include <functional>
#include <string>
#include <vector>

namespace kds::test {

using ChildEntry = std::function<int(const std::vector<std::string>& args)>;

bool registerChild(const std::string& name, ChildEntry entry);
// Runs a registered child when argv asks for one; returns -1 otherwise.
int runChildIfRequested(int argc, char** argv);
// The path of the running test executable.
std::string selfExecutable();

// A child started as `<self> --kds-child name args...`, its standard output
// on the pipe `out`.
struct SpawnedChild {
    int pid = -1;
    int out = -1;
};
SpawnedChild spawnChild(const std::string& name, const std::vector<std::string>& args);
// Appends what the child writes to `buffer`, calling `taken(buffer)` after
// each read, until that returns true, the child closes its output or 30
// seconds pass without any.
void readChildUntil(SpawnedChild& child, std::string& buffer, const std::function<bool(std::string&)>& taken);
// SIGKILLs the child, waits for it and appends what was still in the pipe;
// true when the kill ended it (it had not exited by itself).
bool killChild(SpawnedChild& child, std::string& buffer);

// A fork of the test process running `body` (which must not return; it ends
// with _exit), its standard output going to `out`. Crash tests kill such
// children: everything is loaded already, so a kill point costs a fork.
struct ForkedChild {
    int pid = -1;
    int out = -1;
};
ForkedChild forkChild(const std::function<void()>& body);

} // namespace kds::test

#define KDS_TEST_CHILD(name)                                                                   \
    static int kdsChild_##name(const std::vector<std::string>& args);                          \
    static const bool kdsChildRegistered_##name = ::kds::test::registerChild(#name, kdsChild_##name); \
    static int kdsChild_##name(const std::vector<std::string>& args)
