#pragma once
// The production AudioPlayer: Qt Multimedia sound effects over the packaged
// WAV resources (asset "audio/x.wav" is the resource ":/audio/x.wav"). Setup
// fails when the system has no audio output device.
#include <memory>

#include "services/audio/audio_player.h"

namespace kds {

std::unique_ptr<AudioPlayer> makeQtAudioPlayer();

} // namespace kds
