#pragma once
// The two looks of the interface. Both share the accent colours and the text
// sizes and weights; they differ in surfaces and text colours. Colours are
// ARGB; "grey" is 0xFF9E9E9E.
//
// Text styles (pixel size; the weight is the same in each group):
//   display   32 / 28 / 24   700
//   headline  22 / 20 / 18   600
//   title     16 / 14 / 12   600
//   body      16 / 14 / 12   400
//   label     14 / 12 / 10   500
// Every style names the family "Lato" with "NotoSansSC" and then "NotoSansTC"
// as fallbacks for characters Lato lacks (Chinese text); ui/themes/app_fonts.h
// maps these names onto the installed font families.
#include <QColor>
#include <QString>
#include <QStringList>

namespace kds {

struct KdsTextStyle {
    QColor color;
    int fontWeight = 400; // 100..900
    double fontSize = 14; // logical pixels
    double letterSpacing = 0;
    // Line height as a multiple of the font size; 0 leaves the font's own.
    double height = 0;
    QString fontFamily;
    QStringList fontFamilyFallback;

    bool operator==(const KdsTextStyle&) const = default;
};

struct KdsTextTheme {
    KdsTextStyle displayLarge, displayMedium, displaySmall;
    KdsTextStyle headlineLarge, headlineMedium, headlineSmall;
    KdsTextStyle titleLarge, titleMedium, titleSmall;
    KdsTextStyle bodyLarge, bodyMedium, bodySmall;
    KdsTextStyle labelLarge, labelMedium, labelSmall;

    // The style of the given name ("titleMedium"); none for an unknown name.
    const KdsTextStyle* byName(const QString& name) const;
    // The fifteen names in the order above.
    static const QStringList& styleNames();
};

struct KdsColorScheme {
    QColor primary, onPrimary;
    QColor secondary, onSecondary;
    QColor error, onError;
    QColor surface, onSurface;
    QColor background;
};

struct KdsThemeData {
    bool isDark = true;
    KdsColorScheme colorScheme;
    QColor scaffoldBackground; // screen background
    QColor appBarBackground, appBarForeground;
    double appBarElevation = 0; // the top bar lies flat
    QColor textColor;           // text and icons on the screen background
    QColor iconColor;
    QColor cardColor;
    QColor dialogBackground, dialogText;
    QColor snackBarBackground, snackBarText;
    bool snackBarFloating = true;
    QColor raisedButtonBackground, raisedButtonText;
    QColor textButtonText;
    QColor inputFill;
    QColor borderColor;
    double borderWidth = 1;
    QColor focusedBorderColor;
    double focusedBorderWidth = 2;
    QColor dividerColor;
    QColor switchThumbOn, switchTrackOn, switchThumbOff, switchTrackOff;
    QColor sliderActiveTrack, sliderThumb, sliderInactiveTrack;
    KdsTextTheme textTheme;
};

class AppTheme {
public:
    // Each call builds the theme anew; there is no shared state.
    static KdsThemeData darkTheme();
    static KdsThemeData lightTheme();

private:
    static KdsTextTheme _textTheme(const QColor& color);
    static KdsTextStyle _baseText(const QColor& color, int weight, double size);
};

} // namespace kds
