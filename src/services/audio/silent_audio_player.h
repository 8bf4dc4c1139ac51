#pragma once
// A player that makes no sound, for programs that run the engine without an
// audio device of their own (the board snapshot, benchmarks).
#include "services/audio/audio_player.h"

namespace kds {

class SilentAudioPlayer final : public AudioPlayer {
public:
    Task<> setup() override { co_return; }
    Task<> stop() override { co_return; }
    Task<> play(const std::string&, double) override { co_return; }
    std::optional<std::string> localFileOf(const std::string&) override { return std::nullopt; }
};

} // namespace kds
