// Runs kds_settings_snapshot and checks what its pictures must show: one per
// panel, theme and height, and the dialogs, at the window's size (times the
// display scale); the page's right margin stays the screen's colour, so no
// panel runs off the window; the full-height pictures hold the whole panel.
#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>

#include <string>

#include "support/temp_dir.h"

namespace {

QString snapshotProgram() {
#ifdef KDS_SETTINGS_SNAPSHOT_BINARY
    return QStringLiteral(KDS_SETTINGS_SNAPSHOT_BINARY);
#else
    return QDir(QCoreApplication::applicationDirPath()).filePath("../snapshot/kds_settings_snapshot");
#endif
}

const char* const kSections[] = {"station-network", "display", "orders", "timing", "sound", "printer",
                                 "screen-communication", "system-maintenance"};

bool run(const QString& outDir, const QStringList& extra) {
    QProcess process;
    process.start(snapshotProgram(), QStringList{outDir} + extra);
    if (!process.waitForFinished(120000)) return false;
    if (process.exitCode() != 0) ADD_FAILURE() << process.readAllStandardError().toStdString();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The screen's colour of each theme (the window's background).
QRgb background(const QString& theme) { return theme == "dark" ? 0xFF111827 : 0xFFF3F4F6; }

bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 6 && std::abs(qGreen(a) - qGreen(b)) <= 6 && std::abs(qBlue(a) - qBlue(b)) <= 6;
}

TEST(SettingsSnapshotTest, EveryPanelInBothThemesAtTheWindowSize) {
    kds::test::TempDir dir;
    const QString out = QString::fromStdString(dir.path());
    ASSERT_TRUE(run(out, {}));
    for (const QString theme : {"dark", "light"}) {
        for (const char* section : kSections) {
            const QString base = out + "/settings-" + section + "-" + theme;
            const QImage picture(base + ".png");
            ASSERT_FALSE(picture.isNull()) << base.toStdString();
            EXPECT_EQ(picture.size(), QSize(1280, 720)) << base.toStdString();
            const QImage full(base + "-full.png");
            ASSERT_FALSE(full.isNull()) << base.toStdString();
            EXPECT_EQ(full.width(), 1280);
            EXPECT_GE(full.height(), 720);
            // The right margin (the page's padding) is the screen's colour all the way down.
            for (int y = 80; y < full.height() - 20; y += 20) {
                ASSERT_TRUE(near(full.pixel(1276, y), background(theme)))
                    << base.toStdString() << " y " << y << " " << QColor(full.pixel(1276, y)).name().toStdString();
            }
        }
        for (const char* dialog : {"reset", "clear-orders", "language"}) {
            EXPECT_FALSE(QImage(out + "/settings-dialog-" + dialog + "-" + theme + ".png").isNull()) << dialog;
        }
        for (const char* tile : {"lane-split", "header-tap-action", "chinese-print-mode", "chinese-character-set",
                                 "chinese-code-page", "paper-width"}) {
            const QImage open(out + "/settings-dropdown-" + tile + "-" + theme + ".png");
            EXPECT_EQ(open.size(), QSize(1280, 720)) << tile;
        }
    }
    // The printer panel with every row is taller than the window, the timing panel is not.
    EXPECT_GT(QImage(out + "/settings-printer-dark-full.png").height(), 720);
    EXPECT_EQ(QImage(out + "/settings-timing-dark-full.png").height(), 720);
}

TEST(SettingsSnapshotTest, ScaledAndNarrowWindows) {
    kds::test::TempDir dir;
    const QString out = QString::fromStdString(dir.path());
    ASSERT_TRUE(run(out, {"--scale", "1.5"}));
    EXPECT_EQ(QImage(out + "/settings-display-light.png").size(), QSize(1920, 1080));

    // 1280 x 720 pixels at scale 1.5: 853 logical pixels, all panels stacked.
    kds::test::TempDir narrow;
    const QString stacked = QString::fromStdString(narrow.path());
    ASSERT_TRUE(run(stacked, {"--width", "853", "--height", "480", "--scale", "1.5"}));
    const QImage picture(stacked + "/settings-stacked-dark.png");
    EXPECT_EQ(picture.size(), QSize(1280, 720));
    const QImage full(stacked + "/settings-stacked-dark-full.png");
    EXPECT_GT(full.height(), 8 * 720) << "eight panels one under the other";
    EXPECT_TRUE(QImage(stacked + "/settings-display-dark.png").isNull()) << "no side list below 1100";
}

} // namespace
