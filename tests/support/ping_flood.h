#pragma once
// A peer writing PING lines to a loopback port as fast as the station takes
// them, never reading, on a thread of its own so it keeps writing while the
// station's loop runs. `from` binds the connection to a source address
// (the system's choice when null).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

namespace kds::test {

class PingFlood {
public:
    explicit PingFlood(std::uint16_t port, const char* from = nullptr) {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (_fd >= 0 && from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &local.sin_addr);
            ::bind(_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = _fd >= 0 && ::connect(_fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
        if (!connected) return;
        _writer = std::thread([this] {
            std::string chunk;
            for (int i = 0; i < 4096; ++i) chunk += "{\"type\":\"PING\"}\n";
            while (::send(_fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
            }
        });
    }
    ~PingFlood() {
        // Wakes the writer out of a blocked send.
        if (_fd >= 0) ::shutdown(_fd, SHUT_RDWR);
        if (_writer.joinable()) _writer.join();
        if (_fd >= 0) ::close(_fd);
    }
    PingFlood(const PingFlood&) = delete;
    PingFlood& operator=(const PingFlood&) = delete;

    bool connected = false;

private:
    int _fd = -1;
    std::thread _writer;
};

} // namespace kds::test
