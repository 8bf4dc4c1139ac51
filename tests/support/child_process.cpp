#include "support/child_process.h"

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string_view>

#include <unistd.h>

namespace kds::test {
namespace {
std::map<std::string, ChildEntry>& registry() {
    static std::map<std::string, ChildEntry> entries;
    return entries;
}
} // namespace

bool registerChild(const std::string& name, ChildEntry entry) {
    registry()[name] = std::move(entry);
    return true;
}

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

} // namespace kds::test
