/*
 * Checks that a window size and a chosen display size give the right layout measures. The first
 * two tests call the plain resolver, once with fixed sizes and once on automatic, and compare
 * whole records with three expected rows. The last goes through the object for QML, which takes
 * the size as a stored name and returns a map, and also reads the error log.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "ui/themes/kds_display_scale.h"
#include "ui/themes/kds_display_scale_object.h"

using namespace kds;

namespace {

const KdsDisplayMetrics kStandard{90, 64, 1440, 260, 24, 16};
const KdsDisplayMetrics kLarge{112, 82, 1800, 333, 31, 20};
const KdsDisplayMetrics kExtraLarge{128, 94, 2040, 377, 35, 23};

// Joins the fields in declaration order, so a failing standard row reads 90/64/1440/260/24/16.
std::string describe(const KdsDisplayMetrics& m) {
    return std::to_string(m.railWidth) + "/" + std::to_string(m.railButtonSize) + "/" +
           std::to_string(m.settingsMaxWidth) + "/" + std::to_string(m.settingsSidebarWidth) + "/" +
           std::to_string(m.settingsGap) + "/" + std::to_string(m.settingsPadding);
}

} // namespace

TEST(KdsDisplayScaleTest, ChosenSizesGiveTheirRowWhateverTheWindow) {
    struct Row {
        KdsDisplaySize size;
        const KdsDisplayMetrics* expected;
    };
    const Row rows[] = {{KdsDisplaySize::standard, &kStandard},
                        {KdsDisplaySize::large, &kLarge},
                        {KdsDisplaySize::extraLarge, &kExtraLarge}};
    // On automatic, 2560x1440 would give extra large and 1280x720 standard, so a chosen size that
    // let the window decide would fail here.
    const double windows[][2] = {{2560, 1440}, {1280, 720}, {0, 0}, {1920, 1080}};
    for (const Row& row : rows) {
        for (const auto& window : windows) {
            const KdsDisplayMetrics got = KdsDisplayScale::resolve(window[0], window[1], row.size);
            EXPECT_EQ(got, *row.expected) << toDisplayString(row.size) << " at " << window[0] << "x" << window[1]
                                          << ": " << describe(got);
        }
    }
}

TEST(KdsDisplayScaleTest, AutoPicksBySizeOfWindow) {
    struct Row {
        double width, height;
        const KdsDisplayMetrics* expected;
    };
    // The rows sit on both sides of each limit. Extra large needs a width of 2200, or 1900 with a
    // height of 1200; large needs 1800, or 1500 with 900. So 1899x1200 misses extra large by one
    // pixel but is still large, and a height of 5000 does nothing for a width of 0.
    const Row rows[] = {
        {1920, 1080, &kLarge},      {1900, 1200, &kExtraLarge}, {2200, 600, &kExtraLarge},
        {2199, 1199, &kLarge},      {1899, 1200, &kLarge},      {1900, 1199, &kLarge},
        {1800, 0, &kLarge},         {1799, 899, &kStandard},    {1500, 900, &kLarge},
        {1500, 899, &kStandard},    {1499, 900, &kStandard},    {1280, 720, &kStandard},
        {3840, 2160, &kExtraLarge}, {0, 5000, &kStandard},
    };
    for (const Row& row : rows) {
        const KdsDisplayMetrics got = KdsDisplayScale::resolve(row.width, row.height, KdsDisplaySize::automatic);
        EXPECT_EQ(got, *row.expected) << row.width << "x" << row.height << ": " << describe(got);
    }
}

TEST(KdsDisplayScaleTest, QmlResolveReadsStoredNames) {
    KdsDisplayScaleObject scale;
    // Automatic would give this window the standard 90, so 112 shows that the name decides.
    const QVariantMap large = scale.resolve(1280, 720, "large");
    EXPECT_EQ(large.value("railWidth").toDouble(), 112);
    EXPECT_EQ(large.value("railButtonSize").toDouble(), 82);
    EXPECT_EQ(large.value("settingsMaxWidth").toDouble(), 1800);
    EXPECT_EQ(large.value("settingsSidebarWidth").toDouble(), 333);
    EXPECT_EQ(large.value("settingsGap").toDouble(), 31);
    EXPECT_EQ(large.value("settingsPadding").toDouble(), 20);
    EXPECT_EQ(large.size(), 6);
    EXPECT_EQ(scale.resolve(1280, 720, "extra_large").value("railWidth").toDouble(), 128);
    EXPECT_EQ(scale.resolve(1920, 1080, "auto").value("railWidth").toDouble(), 112);

    // A stray name must not break the layout: it resolves as auto and is logged.
    test::LogCapture log;
    const QVariantMap stray = scale.resolve(2560, 1440, "extraLarge");
    log.stop();
    EXPECT_EQ(stray.value("railWidth").toDouble(), 128);
    // Ends the test here if nothing was logged, since the next line reads the first entry.
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_EQ(log.errors()[0], "KdsDisplayScale: unknown display size extraLarge");
}
