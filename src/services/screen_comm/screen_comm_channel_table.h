#pragma once
// One value per send channel (general target, prep-expo, send-to-next),
// indexed by the channel itself, so what is kept per channel is kept once.
#include <array>
#include <cstddef>

#include "services/screen_comm/screen_command_messages.h"

namespace kds {

inline constexpr std::array<ScreenCommSendChannel, 3> kScreenCommSendChannels{
    ScreenCommSendChannel::target, ScreenCommSendChannel::prepExpo, ScreenCommSendChannel::sendToNext};

template <typename T>
class ScreenCommChannelTable {
public:
    T& operator[](ScreenCommSendChannel channel) { return _values[_slotOf(channel)]; }
    const T& operator[](ScreenCommSendChannel channel) const { return _values[_slotOf(channel)]; }
    auto begin() { return _values.begin(); }
    auto end() { return _values.end(); }

private:
    static constexpr std::size_t _slotOf(ScreenCommSendChannel channel) {
        switch (channel) {
        case ScreenCommSendChannel::target: return 0;
        case ScreenCommSendChannel::prepExpo: return 1;
        case ScreenCommSendChannel::sendToNext: return 2;
        }
        return 0;
    }

    std::array<T, kScreenCommSendChannels.size()> _values{};
};

} // namespace kds
