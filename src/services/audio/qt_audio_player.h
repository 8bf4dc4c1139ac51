#pragma once
// The production AudioPlayer: Qt Multimedia sound effects over the packaged
// WAV resources (asset "audio/x.wav" is the resource ":/audio/x.wav"). Setup
// fails when the system has no audio output device.
//
// The player lives in the library `app_audio` beside `app` (entry
// kdsCreateAudioPlayer), so that Qt Multimedia and the sound system are loaded
// only when a player is made, never at start-up. Throws StateError when the
// library cannot be loaded.
#include <memory>

#include "services/audio/audio_player.h"

namespace kds {

inline constexpr const char* kCreateAudioPlayerSymbol = "kdsCreateAudioPlayer";

std::unique_ptr<AudioPlayer> makeQtAudioPlayer();

// Loads `app_audio` (and with it Qt Multimedia) without making a player, so
// that a later makeQtAudioPlayer() finds it loaded. Safe on any thread;
// throws StateError like makeQtAudioPlayer().
void loadQtAudioPlayer();

} // namespace kds
