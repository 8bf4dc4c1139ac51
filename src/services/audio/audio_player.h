#pragma once
// The one sound player behind AudioService: plays a packaged sound asset
// (a path such as "audio/new_order.wav") at a volume, cutting off nothing by
// itself; AudioService stops it before each sound. Injectable so tests can see
// what was asked for without an audio device.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/task.h"

namespace kds {

class AudioPlayer {
public:
    virtual ~AudioPlayer() = default;
    // Prepares playback; throws when the platform cannot play (no output device).
    virtual Task<> setup() = 0;
    virtual Task<> stop() = 0;
    // volume 0.0..1.0; completes once playback was started.
    virtual Task<> play(const std::string& asset, double volume) = 0;
    // The file the player plays the asset from, when it knows one.
    virtual std::optional<std::string> localFileOf(const std::string& asset) = 0;
};

using AudioPlayerFactory = std::function<std::unique_ptr<AudioPlayer>()>;

} // namespace kds
