/*
 * Pins down the values of the dark and light themes: colours, border widths, and the size, weight
 * and families of the text styles. Colours are table-driven, each row pairing a getter with the
 * expected value per theme, so one loop covers both. The text styles are looked up by name, and
 * the two themes are compared style by style to show that only the text colour separates them. The
 * themes are plain values, built anew by each call.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ui/themes/app_theme.h"

using namespace kds;

namespace {

// One colour role with its expected value in each theme. The getter lets a single loop reach
// fields at different depths, such as those inside colorScheme and those directly on the theme,
// and role labels the failure message.
struct ColourCase {
    const char* role;
    std::function<QColor(const KdsThemeData&)> read;
    QRgb dark;
    QRgb light;
};

// Values are written as 0xAARRGGBB, dark before light. Most are opaque; the switch tracks are not:
// 0x80 is 128 of 255, about half, and 0x4D is 77 of 255, about 30 percent. The track for the on
// state has the same red, green and blue as its thumb, so a change to one usually calls for a
// change to the other.
const ColourCase kColours[] = {
    {"primary", [](const KdsThemeData& t) { return t.colorScheme.primary; }, 0xFFE11D48, 0xFFE11D48},
    {"onPrimary", [](const KdsThemeData& t) { return t.colorScheme.onPrimary; }, 0xFF000000, 0xFFFFFFFF},
    {"secondary", [](const KdsThemeData& t) { return t.colorScheme.secondary; }, 0xFF10B981, 0xFF10B981},
    {"onSecondary", [](const KdsThemeData& t) { return t.colorScheme.onSecondary; }, 0xFF000000, 0xFF000000},
    {"error", [](const KdsThemeData& t) { return t.colorScheme.error; }, 0xFFEF4444, 0xFFEF4444},
    {"onError", [](const KdsThemeData& t) { return t.colorScheme.onError; }, 0xFF000000, 0xFFFFFFFF},
    {"surface", [](const KdsThemeData& t) { return t.colorScheme.surface; }, 0xFF1F2937, 0xFFFFFFFF},
    {"onSurface", [](const KdsThemeData& t) { return t.colorScheme.onSurface; }, 0xFFFFFFFF, 0xFF000000},
    {"scheme background", [](const KdsThemeData& t) { return t.colorScheme.background; }, 0xFF121212, 0xFFFFFFFF},
    {"screen", [](const KdsThemeData& t) { return t.scaffoldBackground; }, 0xFF111827, 0xFFF3F4F6},
    {"top bar", [](const KdsThemeData& t) { return t.appBarBackground; }, 0xFF111827, 0xFFF3F4F6},
    {"top bar text", [](const KdsThemeData& t) { return t.appBarForeground; }, 0xFFF9FAFB, 0xFF111827},
    {"text", [](const KdsThemeData& t) { return t.textColor; }, 0xFFF9FAFB, 0xFF111827},
    {"icon", [](const KdsThemeData& t) { return t.iconColor; }, 0xFFF9FAFB, 0xFF111827},
    {"card", [](const KdsThemeData& t) { return t.cardColor; }, 0xFF374151, 0xFFFFFFFF},
    {"dialog", [](const KdsThemeData& t) { return t.dialogBackground; }, 0xFF374151, 0xFFFFFFFF},
    {"dialog text", [](const KdsThemeData& t) { return t.dialogText; }, 0xFFF9FAFB, 0xFF111827},
    {"message", [](const KdsThemeData& t) { return t.snackBarBackground; }, 0xFF374151, 0xFFFFFFFF},
    {"message text", [](const KdsThemeData& t) { return t.snackBarText; }, 0xFFF9FAFB, 0xFF111827},
    {"raised button", [](const KdsThemeData& t) { return t.raisedButtonBackground; }, 0xFFE11D48, 0xFFE11D48},
    {"raised button text", [](const KdsThemeData& t) { return t.raisedButtonText; }, 0xFFFFFFFF, 0xFFFFFFFF},
    {"text button", [](const KdsThemeData& t) { return t.textButtonText; }, 0xFFE11D48, 0xFFE11D48},
    {"input fill", [](const KdsThemeData& t) { return t.inputFill; }, 0xFF111827, 0xFFFFFFFF},
    {"border", [](const KdsThemeData& t) { return t.borderColor; }, 0xFF4B5563, 0xFFE5E7EB},
    {"divider", [](const KdsThemeData& t) { return t.dividerColor; }, 0xFF4B5563, 0xFFE5E7EB},
    {"focused border", [](const KdsThemeData& t) { return t.focusedBorderColor; }, 0xFFE11D48, 0xFFE11D48},
    {"switch thumb on", [](const KdsThemeData& t) { return t.switchThumbOn; }, 0xFF2563EB, 0xFFE11D48},
    {"switch track on", [](const KdsThemeData& t) { return t.switchTrackOn; }, 0x802563EB, 0x80E11D48},
    {"switch thumb off", [](const KdsThemeData& t) { return t.switchThumbOff; }, 0xFF9E9E9E, 0xFF9E9E9E},
    {"switch track off", [](const KdsThemeData& t) { return t.switchTrackOff; }, 0x4D9E9E9E, 0x4D9E9E9E},
    {"slider active", [](const KdsThemeData& t) { return t.sliderActiveTrack; }, 0xFFE11D48, 0xFFE11D48},
    {"slider thumb", [](const KdsThemeData& t) { return t.sliderThumb; }, 0xFFE11D48, 0xFFE11D48},
    {"slider inactive", [](const KdsThemeData& t) { return t.sliderInactiveTrack; }, 0xFF9E9E9E, 0xFF9E9E9E},
};

// Collects the styles in the order of styleNames(), so the same index means the same style in two
// themes. The pointers lead into the theme passed in, which must outlive the result; a temporary
// theme would leave them dangling.
std::vector<const KdsTextStyle*> allStyles(const KdsTextTheme& t) {
    std::vector<const KdsTextStyle*> styles;
    for (const QString& name : KdsTextTheme::styleNames()) styles.push_back(t.byName(name));
    return styles;
}

} // namespace

TEST(AppThemeTest, ColoursOfBothThemes) {
    const KdsThemeData dark = AppTheme::darkTheme();
    const KdsThemeData light = AppTheme::lightTheme();
    EXPECT_TRUE(dark.isDark);
    EXPECT_FALSE(light.isDark);
    for (const ColourCase& c : kColours) {
        // Comparing rgba() values includes the alpha channel, which matters for the
        // half-transparent switch tracks, and matches the 8-bit form of the table.
        EXPECT_EQ(c.read(dark).rgba(), c.dark) << "dark " << c.role;
        EXPECT_EQ(c.read(light).rgba(), c.light) << "light " << c.role;
    }
    // These values are the same in both themes, so they are checked in one loop over pointers,
    // without copying either theme.
    for (const KdsThemeData* theme : {&dark, &light}) {
        EXPECT_EQ(theme->borderWidth, 1);
        EXPECT_EQ(theme->focusedBorderWidth, 2);
        EXPECT_EQ(theme->appBarElevation, 0);
        EXPECT_TRUE(theme->snackBarFloating);
    }
}

TEST(AppThemeTest, TextStylesBySizeAndWeight) {
    struct Row {
        const char* name;
        double size;
        int weight;
    };
    // Sizes fall within each group while the weight stays fixed: 700 for display, 600 for headline
    // and title, 400 for body and 500 for label. Equal sizes occur across groups, as with
    // titleMedium, bodyMedium and labelLarge at 14, and there the weight tells them apart.
    const Row rows[] = {
        {"displayLarge", 32, 700},   {"displayMedium", 28, 700},  {"displaySmall", 24, 700},
        {"headlineLarge", 22, 600},  {"headlineMedium", 20, 600}, {"headlineSmall", 18, 600},
        {"titleLarge", 16, 600},     {"titleMedium", 14, 600},    {"titleSmall", 12, 600},
        {"bodyLarge", 16, 400},      {"bodyMedium", 14, 400},     {"bodySmall", 12, 400},
        {"labelLarge", 14, 500},     {"labelMedium", 12, 500},    {"labelSmall", 10, 500},
    };
    const KdsThemeData dark = AppTheme::darkTheme();
    // Matches the number of rows above, so a style added to the theme fails here until it gets a
    // row of its own.
    ASSERT_EQ(KdsTextTheme::styleNames().size(), 15);
    for (const Row& row : rows) {
        const KdsTextStyle* style = dark.textTheme.byName(row.name);
        // Stops the test on an unknown name, because the lines below dereference the pointer.
        ASSERT_NE(style, nullptr) << row.name;
        EXPECT_EQ(style->fontSize, row.size) << row.name;
        EXPECT_EQ(style->fontWeight, row.weight) << row.name;
        EXPECT_EQ(style->fontFamily, "Lato") << row.name;
        // The theme keeps its own short family names; they are turned into installed family names
        // only when a QFont is built.
        EXPECT_EQ(style->fontFamilyFallback, QStringList({"NotoSansSC", "NotoSansTC"})) << row.name;
        EXPECT_EQ(style->letterSpacing, 0) << row.name;
    }
    // Lookup needs the exact name: the beginning of a name is not enough, and a different capital
    // letter counts as unknown. Both give null instead of a default style.
    EXPECT_EQ(dark.textTheme.byName("headline"), nullptr);
    EXPECT_EQ(dark.textTheme.byName("TitleMedium"), nullptr);
}

TEST(AppThemeTest, ThemesDifferOnlyInTextColour) {
    const KdsThemeData dark = AppTheme::darkTheme();
    const KdsThemeData light = AppTheme::lightTheme();
    // The vectors point into the two local themes, which is why those are held in variables for
    // the whole test.
    const auto darkStyles = allStyles(dark.textTheme);
    const auto lightStyles = allStyles(light.textTheme);
    for (std::size_t i = 0; i < darkStyles.size(); ++i) {
        const QString& name = KdsTextTheme::styleNames()[static_cast<qsizetype>(i)];
        EXPECT_EQ(darkStyles[i]->color.rgba(), 0xFFF9FAFBu) << name.toStdString();
        EXPECT_EQ(lightStyles[i]->color.rgba(), 0xFF111827u) << name.toStdString();
        // Takes a copy of the light style, gives it the dark colour and compares the whole. Any
        // other difference that the style's equality operator covers then fails the test, with no
        // need to list the fields here. The const theme itself stays untouched.
        KdsTextStyle recoloured = *lightStyles[i];
        recoloured.color = darkStyles[i]->color;
        EXPECT_EQ(recoloured, *darkStyles[i]) << name.toStdString();
    }
}

TEST(AppThemeTest, EachCallBuildsAnEqualFreshTheme) {
    KdsThemeData first = AppTheme::darkTheme();
    // Changes a colour and a nested text style in the first copy. If the themes shared data, the
    // green or the size of 99 would turn up in the second one; it must still have the original
    // colour and 14.
    first.colorScheme.primary = Qt::green;
    first.textTheme.bodyMedium.fontSize = 99;
    const KdsThemeData second = AppTheme::darkTheme();
    EXPECT_EQ(second.colorScheme.primary.rgba(), 0xFFE11D48u);
    EXPECT_EQ(second.textTheme.bodyMedium.fontSize, 14);
}
