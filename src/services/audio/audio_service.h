#pragma once
// The display's four alert sounds, packaged as Qt resources under ":/audio/".
//
//   sound      asset                 switch needed besides soundEnabled
//   new order  "audio/new_order.wav" newOrderSoundEnabled
//   warning    "audio/warning.wav"   warningLateSoundEnabled
//   late       "audio/late.wav"      warningLateSoundEnabled
//   cancel     "audio/cancel.wav"    none
//
// One player; each sound stops whatever is playing first. Nothing plays before
// init() has prepared the player or after it failed to. No operation fails
// towards its caller: failures are logged as one line.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/completion.h"
#include "core/async/task.h"
#include "services/audio/audio_player.h"

namespace kds {

inline constexpr const char* kNewOrderSound = "audio/new_order.wav";
inline constexpr const char* kWarningSound = "audio/warning.wav";
inline constexpr const char* kLateSound = "audio/late.wav";
inline constexpr const char* kCancelSound = "audio/cancel.wav";

// What the sound switches of the settings carry to the service. The bump
// switch is accepted and not used: there is no bump sound.
struct SoundPreferences {
    bool bumpSoundEnabled = true;
    bool newOrderSoundEnabled = true;
    bool warningLateSoundEnabled = true;
};

class AudioService {
public:
    // Plays through the Qt Multimedia player; its library (and Qt
    // Multimedia with it) is loaded on a worker thread, so the event loop
    // keeps running meanwhile.
    AudioService();
    // Plays through the players `factory` makes (called once, by init, on
    // the event loop). `loadOffLoop`, when given, runs first on a worker
    // thread: what it loads is then at hand for the factory; what it throws
    // is dropped (the factory reports the same failure).
    explicit AudioService(AudioPlayerFactory factory, std::function<void()> loadOffLoop = {});
    AudioService(const AudioService&) = delete;
    AudioService& operator=(const AudioService&) = delete;
    ~AudioService();

    // The master switch; no sound plays while it is off. Set directly.
    bool soundEnabled = true;

    // Creates and prepares the player on the first call; later calls do
    // nothing but wait until that preparation has ended. A failed
    // preparation is logged and leaves the service silent.
    Task<> init();

    // Kept limited to 0.0..1.0 (0.7 at first).
    void setVolume(double volume);
    double volume() const { return _volume; }

    // Takes the switches by name:
    //   audio.setSoundPreferences({.bumpSoundEnabled = s.bumpSoundEnabled(),
    //                              .newOrderSoundEnabled = s.newOrderSoundEnabled(),
    //                              .warningLateSoundEnabled = s.warningLateSoundEnabled()});
    void setSoundPreferences(const SoundPreferences& preferences);
    bool newOrderSoundEnabled() const { return _newOrderSoundEnabled; }
    bool warningLateSoundEnabled() const { return _warningLateSoundEnabled; }

    bool isInitialised() const { return _initialised; }
    bool isPlaybackAvailable() const { return _playbackAvailable; }

    // Each completes once its sound was handed to the player or skipped.
    Task<> playNewOrder();
    Task<> playWarning();
    Task<> playLate();
    Task<> playCancel();

private:
    Task<> _play(std::string asset);
    Task<std::string> _buildDiagnostics(std::string asset);

    AudioPlayerFactory _factory;
    std::function<void()> _loadOffLoop;
    // Completed when the first init() has ended, whatever its outcome.
    Completion<> _prepared;
    std::unique_ptr<AudioPlayer> _player;
    double _volume = 0.7;
    bool _newOrderSoundEnabled = true;
    bool _warningLateSoundEnabled = true;
    bool _initialised = false;
    bool _playbackAvailable = false;
};

// "asset=<asset>[ cachePath=<path>][ cacheExists=<true|false>][ cacheSizeBytes=<n>]"
std::string buildAudioDiagnostics(const std::string& asset, std::optional<bool> cacheExists,
                                  const std::optional<std::string>& cachePath,
                                  std::optional<std::int64_t> cacheSizeBytes);

} // namespace kds
