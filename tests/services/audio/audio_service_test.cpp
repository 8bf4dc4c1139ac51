/*
 * Checks the audio service against a fake player that records each request in a log owned by the
 * fixture, so tests compare plain strings instead of listening for sound. The fixture hands the
 * service a factory; the service builds its player from it during init, and later play calls end
 * up in the log. Flags in the same log make setup or playback fail, and captured log lines show
 * what was reported. The last tests use the packaged sound files and the service's default player.
 */
#include <gtest/gtest.h>

#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "services/audio/audio_service.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

using namespace kds;
using kds::test::runTask;

namespace {

// What the service asked of its player, as "stop" and "play <asset> <volume>".
struct PlayerLog {
    std::vector<std::string> calls;
    // Counts factory calls, including those whose player then fails its setup.
    int created = 0;
    bool failSetup = false;
    bool failPlay = false;
    // Empty means the player knows no file on disk for the sound.
    std::optional<std::string> localFile;
};

// Keeps only a reference to the log, so the log must outlive the service that owns the player. The
// fixture's member does, because each service is local to a test body.
class FakePlayer final : public AudioPlayer {
public:
    explicit FakePlayer(PlayerLog& log) : _log(log) {}
    Task<> setup() override {
        if (_log.failSetup) throw StateError("no audio output device");
        co_return;
    }
    Task<> stop() override {
        _log.calls.push_back("stop");
        co_return;
    }
    Task<> play(const std::string& asset, double volume) override {
        // Throws before recording, so a failed play leaves no "play" entry and plays() lists only
        // sounds that started.
        if (_log.failPlay) throw StateError("decoder gone");
        // Two decimals are kept: 0.7 becomes "0.700000", cut to "0.70".
        _log.calls.push_back("play " + asset + " " + std::to_string(volume).substr(0, 4));
        co_return;
    }
    std::optional<std::string> localFileOf(const std::string&) override { return _log.localFile; }

private:
    PlayerLog& _log;
};

class AudioServiceTest : public ::testing::Test {
protected:
    AudioPlayerFactory factory() {
        return [this] {
            ++log.created;
            return std::make_unique<FakePlayer>(log);
        };
    }
    std::vector<std::string> plays() const {
        std::vector<std::string> out;
        for (const auto& call : log.calls) {
            // Takes the asset between the two spaces: "play audio/late.wav 0.35" gives
            // "audio/late.wav". An asset name with a space in it would be cut short.
            if (call.starts_with("play ")) out.push_back(call.substr(5, call.find(' ', 5) - 5));
        }
        return out;
    }
    void playAll(AudioService& audio) {
        runTask(audio.playNewOrder());
        runTask(audio.playWarning());
        runTask(audio.playLate());
        runTask(audio.playCancel());
    }

    PlayerLog log;
    test::LogCapture logged;
};

} // namespace

TEST_F(AudioServiceTest, SilentUntilInitAndInitRunsOnce) {
    AudioService audio(factory());
    playAll(audio);
    EXPECT_TRUE(log.calls.empty());
    EXPECT_EQ(log.created, 0);

    runTask(audio.init());
    runTask(audio.init());
    EXPECT_EQ(log.created, 1);
    EXPECT_TRUE(audio.isPlaybackAvailable());
    runTask(audio.playNewOrder());
    // Whatever plays is stopped first, then the sound starts at 0.7.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"stop", "play audio/new_order.wav 0.70"}));
    EXPECT_TRUE(logged.lines().empty());
}

TEST_F(AudioServiceTest, InitLoadsOffTheLoopFirstAndALaterCallWaitsForThePreparation) {
    const auto loopThread = std::this_thread::get_id();
    std::atomic<bool> loaded = false;
    // Needs no atomic, as it is read only after both init tasks have finished.
    std::thread::id loaderThread;
    bool loadedBeforeFactory = false;
    bool factoryOnLoop = false;
    AudioService audio(
        [&] {
            loadedBeforeFactory = loaded.load();
            factoryOnLoop = std::this_thread::get_id() == loopThread;
            // Builds the fixture's factory and calls it at once, so this player is counted in
            // log.created too.
            return factory()();
        },
        [&] {
            loaderThread = std::this_thread::get_id();
            loaded = true;
        });

    auto first = audio.init();
    // Starts at -1 so that "not ended yet" differs from "ended before a player was created", which
    // would give 0.
    int createdWhenSecondEnded = -1;
    // The coroutine reads its captures from this closure, so the closure needs a name that lives
    // until the task has finished.
    auto second = [&]() -> Task<> {
        co_await audio.init();
        createdWhenSecondEnded = log.created;
    };
    auto waiting = second();
    // The first call is loading off the loop; the second waits for it.
    EXPECT_EQ(createdWhenSecondEnded, -1);
    runTask(std::move(first));
    runTask(std::move(waiting));

    EXPECT_EQ(createdWhenSecondEnded, 1);
    EXPECT_EQ(log.created, 1);
    EXPECT_NE(loaderThread, loopThread);
    EXPECT_TRUE(loadedBeforeFactory);
    EXPECT_TRUE(factoryOnLoop);
    EXPECT_TRUE(audio.isPlaybackAvailable());
}

TEST_F(AudioServiceTest, FailedSetupLogsOneLineAndStaysSilent) {
    log.failSetup = true;
    AudioService audio(factory());
    runTask(audio.init());
    // The single log line expected below shows that a second init does not retry a failed setup.
    runTask(audio.init());
    playAll(audio);
    EXPECT_TRUE(log.calls.empty());
    EXPECT_TRUE(audio.isInitialised());
    EXPECT_FALSE(audio.isPlaybackAvailable());
    EXPECT_EQ(logged.lines(), (std::vector<std::string>{"AudioService: packaged audio setup failed: no audio output device"}));
}

TEST_F(AudioServiceTest, SwitchesGateEachSound) {
    struct Case {
        bool master, newOrder, warningLate;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {true, true, true, {kNewOrderSound, kWarningSound, kLateSound, kCancelSound}},
        {false, true, true, {}}, // the cancel sound too
        {true, false, true, {kWarningSound, kLateSound, kCancelSound}},
        {true, true, false, {kNewOrderSound, kCancelSound}},
        {true, false, false, {kCancelSound}},
    };
    for (const auto& c : cases) {
        // The log is shared by all cases, so sounds from the previous case must go before the next
        // one is compared.
        log.calls.clear();
        AudioService audio(factory());
        runTask(audio.init());
        audio.soundEnabled = c.master;
        // The bump switch reaches the service and changes nothing.
        audio.setSoundPreferences({.bumpSoundEnabled = false,
                                   .newOrderSoundEnabled = c.newOrder,
                                   .warningLateSoundEnabled = c.warningLate});
        playAll(audio);
        EXPECT_EQ(plays(), c.expected) << c.master << c.newOrder << c.warningLate;
    }
}

TEST_F(AudioServiceTest, VolumeIsClampedAndUsedAtPlayTime) {
    AudioService audio(factory());
    runTask(audio.init());
    struct Case {
        double set, kept;
    };
    // NaN compares false with both bounds, so a plain clamp would return it unchanged; the service
    // has to turn it into 0.
    for (const auto& c : {Case{1.5, 1.0}, Case{-0.2, 0.0}, Case{0.35, 0.35}, Case{std::nan(""), 0.0}}) {
        audio.setVolume(c.set);
        EXPECT_DOUBLE_EQ(audio.volume(), c.kept) << c.set;
    }
    audio.setVolume(0.35);
    runTask(audio.playLate());
    EXPECT_EQ(log.calls.back(), "play audio/late.wav 0.35");
}

TEST_F(AudioServiceTest, PlaybackFailureLogsTheAssetThenDiagnostics) {
    kds::test::TempDir dir;
    const auto cached = dir.path() / "late.wav";
    // The temporary stream closes at the end of this statement, so all 8 bytes are on disk before
    // the diagnostics measure the file.
    std::ofstream(cached, std::ios::binary) << "RIFF1234";
    log.localFile = cached.string();
    log.failPlay = true;

    AudioService audio(factory());
    runTask(audio.init());
    EXPECT_NO_THROW(runTask(audio.playLate()));
    ASSERT_EQ(logged.lines().size(), 2u);
    EXPECT_EQ(logged.lines()[0], "AudioService: Failed to play audio/late.wav: decoder gone");
    EXPECT_EQ(logged.lines()[1], "AudioService: asset=audio/late.wav cachePath=" + cached.string() +
                                " cacheExists=true cacheSizeBytes=8");

    // The service stays ready for the next sound.
    log.failPlay = false;
    runTask(audio.playCancel());
    EXPECT_EQ(plays(), (std::vector<std::string>{kCancelSound}));
}

TEST(AudioDiagnostics, LeavesOutWhatIsUnknown) {
    EXPECT_EQ(buildAudioDiagnostics("audio/x.wav", std::nullopt, std::nullopt, std::nullopt), "asset=audio/x.wav");
    // The path is printed before the exists flag, although the flag is the earlier argument.
    EXPECT_EQ(buildAudioDiagnostics("audio/x.wav", false, "/c/x.wav", std::nullopt),
              "asset=audio/x.wav cachePath=/c/x.wav cacheExists=false");
}

TEST(PackagedSounds, EveryAlertIsAPackagedWaveFile) {
    for (const char* asset : {kNewOrderSound, kWarningSound, kLateSound, kCancelSound}) {
        QFile file(QStringLiteral(":/") + QString::fromLatin1(asset));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << asset;
        // A wave file starts with "RIFF", a 4-byte size and then "WAVE", so 12 bytes are enough to
        // recognise it.
        const auto header = file.read(12);
        EXPECT_TRUE(header.startsWith("RIFF") && header.mid(8, 4) == "WAVE") << asset;
        EXPECT_GT(file.size(), 1000) << asset;
    }
}

TEST(QtAudioPlayer, WithoutAnOutputDeviceInitLogsOnceAndStaysSilent) {
    // The expected failure arises only where Qt finds no output device.
    if (!QMediaDevices::audioOutputs().isEmpty()) GTEST_SKIP() << "this machine has an audio output";
    test::LogCapture logged;
    AudioService audio;
    runTask(audio.init());
    runTask(audio.playNewOrder());
    logged.stop();
    EXPECT_FALSE(audio.isPlaybackAvailable());
    EXPECT_EQ(logged.lines(), (std::vector<std::string>{"AudioService: packaged audio setup failed: no audio output device"}));
}
