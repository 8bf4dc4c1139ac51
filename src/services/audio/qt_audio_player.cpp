/*
 * Plays the alert sounds through one QSoundEffect per asset, kept in a map for the player's life.
 * Setup requires an output device and fills the map; play finds its effect there, or loads it on
 * demand, and starts it without waiting for the sound to end. Failures reach the caller as
 * StateError.
 */
#include "services/audio/qt_audio_player.h"

#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

#include <map>

#include "core/errors.h"
#include "services/audio/audio_service.h"

namespace kds {

namespace {

QString resourcePathOf(const std::string& asset) { return QStringLiteral(":/") + QString::fromStdString(asset); }

class QtAudioPlayer final : public AudioPlayer {
public:
    Task<> setup() override {
        if (QMediaDevices::audioOutputs().isEmpty()) throw StateError("no audio output device");
        // Loading every sound up front keeps the first alert from waiting on
        // the decoder; a finished effect stays loaded and plays again.
        for (const char* asset : {kNewOrderSound, kWarningSound, kLateSound, kCancelSound}) _effectFor(asset);
        co_return;
    }

    Task<> stop() override {
        // Stopped effects stay in the map, loaded for the next play.
        for (auto& [asset, effect] : _effects) effect->stop();
        co_return;
    }

    Task<> play(const std::string& asset, double volume) override {
        auto& effect = _effectFor(asset);
        // Qt may finish loading after setSource returns, so a file it cannot decode shows up here
        // rather than in _effectFor.
        if (effect.status() == QSoundEffect::Error) throw StateError("cannot load " + asset);
        effect.setVolume(static_cast<float>(volume));
        effect.play();
        co_return;
    }

    std::optional<std::string> localFileOf(const std::string& asset) override {
        return resourcePathOf(asset).toStdString();
    }

private:
    QSoundEffect& _effectFor(const std::string& asset) {
        auto found = _effects.find(asset);
        if (found != _effects.end()) return *found->second;
        const auto path = resourcePathOf(asset);
        // Checked before the effect is made, so a missing asset leaves no entry behind.
        if (!QFile::exists(path)) throw StateError("missing sound " + asset);
        auto effect = std::make_unique<QSoundEffect>();
        effect->setAudioDevice(QMediaDevices::defaultAudioOutput());
        // ":/audio/x.wav" becomes the URL "qrc:/audio/x.wav".
        effect->setSource(QUrl(QStringLiteral("qrc") + path));
        return *_effects.emplace(asset, std::move(effect)).first->second;
    }

    std::map<std::string, std::unique_ptr<QSoundEffect>> _effects;
};

} // namespace

} // namespace kds

// The library's one entry; the caller owns the player.
extern "C" Q_DECL_EXPORT kds::AudioPlayer* kdsCreateAudioPlayer() { return new kds::QtAudioPlayer(); }
