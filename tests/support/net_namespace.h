#pragma once
// A private network namespace for one test: the calling thread (the one
// running the Qt event loop) moves into a new namespace with loopback up until
// the object ends. Sockets opened meanwhile live in the namespace, so a test
// can bind the real ports and see a host with nothing but loopback. The
// namespace has no name (unshare, not `ip netns add`): it ends with the last
// thread in it, so nothing is left behind, not even when the test crashes.
// Needs root; skippedReason() tells why a namespace could not be entered.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kds::test {

class ScopedNetNamespace {
public:
    ScopedNetNamespace() {
        if (::geteuid() != 0) {
            _reason = "network namespaces need root";
            return;
        }
        _original = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (_original < 0 || ::unshare(CLONE_NEWNET) != 0) {
            _reason = "cannot create a network namespace";
            return;
        }
        _entered = true;
        // Commands run from this thread run in its namespace.
        if (!ip("link set lo up")) {
            _reason = "cannot bring loopback up in the namespace";
            leave();
        }
    }
    ~ScopedNetNamespace() {
        leave();
        if (_original >= 0) ::close(_original);
    }
    ScopedNetNamespace(const ScopedNetNamespace&) = delete;
    ScopedNetNamespace& operator=(const ScopedNetNamespace&) = delete;

    bool entered() const { return _entered; }
    // Runs "ip <arguments>" in the namespace (adding interfaces and addresses).
    bool ip(const std::string& arguments) const {
        return std::system(("ip " + arguments + " >/dev/null 2>&1").c_str()) == 0;
    }
    const std::string& skippedReason() const { return _reason; }

private:
    void leave() {
        if (_entered) ::setns(_original, CLONE_NEWNET);
        _entered = false;
    }

    std::string _reason;
    int _original = -1;
    bool _entered = false;
};

} // namespace kds::test
