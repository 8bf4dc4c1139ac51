// The Qt Multimedia player comes from its own library: a process that has not
// made a player yet has not loaded Qt Multimedia.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "services/audio/qt_audio_player.h"

namespace {

bool mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(library) != std::string::npos) return true;
    }
    return false;
}

TEST(QtAudioPlayer, QtMultimediaIsLoadedOnlyWithTheFirstPlayer) {
    if (!std::ifstream("/proc/self/maps")) GTEST_SKIP() << "no /proc on this system";
    EXPECT_FALSE(mapped("libQt6Multimedia"));
    const auto player = kds::makeQtAudioPlayer();
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(mapped("libQt6Multimedia"));
    EXPECT_EQ(player->localFileOf("audio/new_order.wav"), ":/audio/new_order.wav");
}

} // namespace
