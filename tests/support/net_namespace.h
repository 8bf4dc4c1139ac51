#pragma once
// A private network namespace for one test: `ip netns add`, loopback up, and
// the calling thread (the one running the Qt event loop) moved into it until
// the object ends. Sockets opened meanwhile live in the namespace, so a test
// can bind the real ports and see a host with nothing but loopback.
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
        _name = "kds-test-" + std::to_string(::getpid());
        _original = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (_original < 0 || !run("ip netns add " + _name)) {
            _reason = "cannot create a network namespace";
            return;
        }
        _created = true;
        if (!run("ip -n " + _name + " link set lo up")) {
            _reason = "cannot bring loopback up in the namespace";
            return;
        }
        const int target = ::open(("/var/run/netns/" + _name).c_str(), O_RDONLY | O_CLOEXEC);
        if (target < 0 || ::setns(target, CLONE_NEWNET) != 0) {
            if (target >= 0) ::close(target);
            _reason = "cannot enter the network namespace";
            return;
        }
        ::close(target);
        _entered = true;
    }
    ~ScopedNetNamespace() {
        if (_entered) ::setns(_original, CLONE_NEWNET);
        if (_original >= 0) ::close(_original);
        if (_created) run("ip netns del " + _name);
    }
    ScopedNetNamespace(const ScopedNetNamespace&) = delete;
    ScopedNetNamespace& operator=(const ScopedNetNamespace&) = delete;

    bool entered() const { return _entered; }
    // Runs "ip -n <namespace> <arguments>" (adding interfaces and addresses).
    bool ip(const std::string& arguments) const { return run("ip -n " + _name + " " + arguments); }
    const std::string& skippedReason() const { return _reason; }

private:
    static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

    std::string _name;
    std::string _reason;
    int _original = -1;
    bool _created = false;
    bool _entered = false;
};

} // namespace kds::test
