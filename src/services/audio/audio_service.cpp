/*
 * Prepares one player and sends the alert sounds through it. init() loads the player's library on
 * a worker thread, then makes and sets up the player. The play methods check their switches and
 * pass an asset to _play(), which stops the player, starts the sound and logs diagnostics if that
 * fails. An alert requested before the setup has succeeded is dropped, not queued.
 */
#include "services/audio/audio_service.h"

#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cmath>
#include <exception>

#include "core/errors.h"
#include "core/log.h"
#include "core/async/off_loop.h"
#include "services/audio/qt_audio_player.h"

namespace kds {

AudioService::AudioService() : AudioService([] { return makeQtAudioPlayer(); }, [] { loadQtAudioPlayer(); }) {}

AudioService::AudioService(AudioPlayerFactory factory, std::function<void()> loadOffLoop)
    : _factory(std::move(factory)), _loadOffLoop(std::move(loadOffLoop)) {}

AudioService::~AudioService() = default;

Task<> AudioService::init() {
    if (_initialised) {
        // The first call may still be preparing; the caller waits for it.
        if (!_prepared.isCompleted()) {
            try {
                co_await _prepared.result();
            } catch (...) {
                // Only a service that goes away mid-preparation gets here.
            }
        }
        co_return;
    }
    // Marked first, so a second call while the setup runs only waits.
    _initialised = true;
    std::exception_ptr failure;
    try {
        if (_loadOffLoop) {
            // What the load throws is dropped: the factory reports the same failure.
            auto loading = runOffLoop([load = _loadOffLoop] {
                try {
                    load();
                } catch (...) {
                }
            });
            co_await std::move(loading);
        }
        _player = _factory ? _factory() : nullptr;
        // A factory that returns no player takes the same path as one that throws.
        if (!_player) throw StateError("no audio player");
        auto setup = _player->setup();
        co_await std::move(setup);
        // Set only after the setup has ended: _player already exists while it runs, and this flag
        // keeps _play() from using it too early.
        _playbackAvailable = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        _playbackAvailable = false;
        logError("AudioService: packaged audio setup failed: " + detail::describeException(failure));
    }
    // Reached after success and failure alike, so waiting callers always go on. _initialised stays
    // true, so a failed setup is not tried again.
    _prepared.complete();
}

void AudioService::setVolume(double volume) {
    // NaN is outside every range; it would reach the player as is.
    _volume = std::isnan(volume) ? 0.0 : std::clamp(volume, 0.0, 1.0);
}

void AudioService::setSoundPreferences(const SoundPreferences& preferences) {
    _newOrderSoundEnabled = preferences.newOrderSoundEnabled;
    _warningLateSoundEnabled = preferences.warningLateSoundEnabled;
}

Task<> AudioService::playNewOrder() {
    if (!soundEnabled || !_newOrderSoundEnabled) co_return;
    co_await _play(kNewOrderSound);
}

Task<> AudioService::playWarning() {
    if (!soundEnabled || !_warningLateSoundEnabled) co_return;
    co_await _play(kWarningSound);
}

Task<> AudioService::playLate() {
    if (!soundEnabled || !_warningLateSoundEnabled) co_return;
    co_await _play(kLateSound);
}

Task<> AudioService::playCancel() {
    if (!soundEnabled) co_return;
    co_await _play(kCancelSound);
}

// The asset is taken by value, so the coroutine owns the text while it is suspended.
Task<> AudioService::_play(std::string asset) {
    if (!_playbackAvailable || !_player) co_return;
    // Kept until after the handler, because co_await is not allowed in a catch block and the
    // diagnostics are awaited.
    std::exception_ptr failure;
    try {
        auto stopping = _player->stop();
        co_await std::move(stopping);
        // The volume is read after the stop has finished, so a change made meanwhile still counts
        // for this sound.
        auto playing = _player->play(asset, _volume);
        co_await std::move(playing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    logError("AudioService: Failed to play " + asset + ": " + detail::describeException(failure));
    auto diagnostics = _buildDiagnostics(asset);
    logError("AudioService: " + co_await std::move(diagnostics));
}

Task<std::string> AudioService::_buildDiagnostics(std::string asset) {
    std::optional<std::string> path;
    std::optional<bool> exists;
    std::optional<std::int64_t> size;
    if (_playbackAvailable && _player) {
        try {
            path = _player->localFileOf(asset);
            if (path) {
                const QFileInfo info(QString::fromStdString(*path));
                exists = info.exists();
                // Only an existing file gets a size; QFileInfo reports 0 for a missing one, which
                // would look like an empty file.
                if (*exists) size = static_cast<std::int64_t>(info.size());
            }
        } catch (...) {
            // Whatever could not be learned stays unknown.
        }
    }
    co_return buildAudioDiagnostics(asset, exists, path, size);
}

std::string buildAudioDiagnostics(const std::string& asset, std::optional<bool> cacheExists,
                                  const std::optional<std::string>& cachePath,
                                  std::optional<std::int64_t> cacheSizeBytes) {
    std::string line = "asset=" + asset;
    if (cachePath) line += " cachePath=" + *cachePath;
    if (cacheExists) line += std::string(" cacheExists=") + (*cacheExists ? "true" : "false");
    if (cacheSizeBytes) line += " cacheSizeBytes=" + std::to_string(*cacheSizeBytes);
    return line;
}

} // namespace kds
