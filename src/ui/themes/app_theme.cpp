/*
 * Builds the dark and light themes as plain values. Each theme starts from sharedAccents(), which
 * sets the colours common to both, then adds its own surfaces, text colours and switched-on switch
 * colours. Last, _textTheme() makes the fifteen text styles in the theme's text colour, each
 * through _baseText(). Lookup by style name works by position, so the name list and the pointer
 * array in byName() must keep the same order.
 */
#include "ui/themes/app_theme.h"

namespace kds {

namespace {

// fromRgba() takes the top byte as alpha, so the leading FF makes each of these opaque; fromRgb()
// would ignore that byte.
const QColor kPrimary = QColor::fromRgba(0xFFE11D48);
const QColor kSecondary = QColor::fromRgba(0xFF10B981);
const QColor kError = QColor::fromRgba(0xFFEF4444);
const QColor kGrey = QColor::fromRgba(0xFF9E9E9E);
const QColor kBlack = QColor::fromRgba(0xFF000000);
const QColor kWhite = QColor::fromRgba(0xFFFFFFFF);

// Takes the colour by value, so the constant passed in keeps its own alpha. The range is 0 to 255:
// 77 gives about 30 % opacity and 128 about 50 %.
QColor withAlpha(QColor color, int alpha) {
    color.setAlpha(alpha);
    return color;
}

// What both themes share; the caller fills in surfaces and text.
KdsThemeData sharedAccents() {
    // Left unset here are onPrimary, onError, the surfaces, the text colours and the switched-on
    // switch colours. A theme that skips one of them ends up with an invalid QColor, not a default
    // shade.
    KdsThemeData theme;
    theme.colorScheme.primary = kPrimary;
    theme.colorScheme.secondary = kSecondary;
    theme.colorScheme.onSecondary = kBlack;
    theme.colorScheme.error = kError;
    theme.raisedButtonBackground = kPrimary;
    // White in both themes, although the dark theme's onPrimary is black: button text does not
    // follow that role.
    theme.raisedButtonText = kWhite;
    theme.textButtonText = kPrimary;
    theme.focusedBorderColor = kPrimary;
    theme.switchThumbOff = kGrey;
    theme.switchTrackOff = withAlpha(kGrey, 77);
    theme.sliderActiveTrack = kPrimary;
    theme.sliderThumb = kPrimary;
    theme.sliderInactiveTrack = kGrey;
    return theme;
}

} // namespace

const QStringList& KdsTextTheme::styleNames() {
    // Built on the first call and then shared, so the returned reference stays valid until the
    // program exits.
    static const QStringList names{
        "displayLarge", "displayMedium", "displaySmall", "headlineLarge", "headlineMedium",
        "headlineSmall", "titleLarge",   "titleMedium",  "titleSmall",    "bodyLarge",
        "bodyMedium",   "bodySmall",     "labelLarge",   "labelMedium",   "labelSmall"};
    return names;
}

const KdsTextStyle* KdsTextTheme::byName(const QString& name) const {
    // Must list the styles in exactly the order of styleNames(). For example "titleMedium" is at
    // index 7 in both; a style added to only one list would shift later names onto the wrong style
    // or past the end of the array.
    const KdsTextStyle* styles[] = {&displayLarge, &displayMedium, &displaySmall, &headlineLarge, &headlineMedium,
                                    &headlineSmall, &titleLarge,   &titleMedium,  &titleSmall,    &bodyLarge,
                                    &bodyMedium,   &bodySmall,     &labelLarge,   &labelMedium,   &labelSmall};
    const qsizetype index = styleNames().indexOf(name);
    // indexOf() gives -1 for a name not in the list, and the match is case-sensitive. The pointer
    // leads into this object, so it must not be kept longer than the text theme itself.
    return index < 0 ? nullptr : styles[index];
}

// Letter spacing and line height keep their defaults of 0, so every style built here uses the
// font's own line height.
KdsTextStyle AppTheme::_baseText(const QColor& color, int weight, double size) {
    KdsTextStyle style;
    style.color = color;
    style.fontWeight = weight;
    style.fontSize = size;
    style.fontFamily = QStringLiteral("Lato");
    style.fontFamilyFallback = {QStringLiteral("NotoSansSC"), QStringLiteral("NotoSansTC")};
    return style;
}

KdsTextTheme AppTheme::_textTheme(const QColor& color) {
    // The colour is the only thing that varies between calls. AppThemeObject relies on this when
    // it makes one set of fonts serve both themes.
    KdsTextTheme t;
    t.displayLarge = _baseText(color, 700, 32);
    t.displayMedium = _baseText(color, 700, 28);
    t.displaySmall = _baseText(color, 700, 24);
    t.headlineLarge = _baseText(color, 600, 22);
    t.headlineMedium = _baseText(color, 600, 20);
    t.headlineSmall = _baseText(color, 600, 18);
    t.titleLarge = _baseText(color, 600, 16);
    t.titleMedium = _baseText(color, 600, 14);
    t.titleSmall = _baseText(color, 600, 12);
    t.bodyLarge = _baseText(color, 400, 16);
    t.bodyMedium = _baseText(color, 400, 14);
    t.bodySmall = _baseText(color, 400, 12);
    t.labelLarge = _baseText(color, 500, 14);
    t.labelMedium = _baseText(color, 500, 12);
    t.labelSmall = _baseText(color, 500, 10);
    return t;
}

KdsThemeData AppTheme::darkTheme() {
    const QColor text = QColor::fromRgba(0xFFF9FAFB);
    const QColor screen = QColor::fromRgba(0xFF111827);
    const QColor raised = QColor::fromRgba(0xFF374151);
    const QColor line = QColor::fromRgba(0xFF4B5563);
    const QColor blue = QColor::fromRgba(0xFF2563EB);

    // Comes first because it returns a whole theme; the assignments below fill in that copy.
    KdsThemeData theme = sharedAccents();
    theme.isDark = true;
    theme.colorScheme.onPrimary = kBlack;
    theme.colorScheme.onError = kBlack;
    theme.colorScheme.surface = QColor::fromRgba(0xFF1F2937);
    theme.colorScheme.onSurface = kWhite;
    theme.colorScheme.background = QColor::fromRgba(0xFF121212);
    theme.scaffoldBackground = screen;
    theme.appBarBackground = screen;
    theme.appBarForeground = text;
    theme.textColor = text;
    theme.iconColor = text;
    // Cards, dialogs and snack bars share one raised shade, lighter than the screen behind them.
    theme.cardColor = raised;
    theme.dialogBackground = raised;
    theme.dialogText = text;
    theme.snackBarBackground = raised;
    theme.snackBarText = text;
    // Same shade as the screen, so an input field looks sunken when it lies on a card or dialog.
    theme.inputFill = screen;
    theme.borderColor = line;
    theme.dividerColor = line;
    // Switched-on switches are blue here, while the light theme uses the primary colour; the
    // half-transparent track takes the thumb's colour in both.
    theme.switchThumbOn = blue;
    theme.switchTrackOn = withAlpha(blue, 128);
    theme.textTheme = _textTheme(text);
    return theme;
}

KdsThemeData AppTheme::lightTheme() {
    const QColor text = QColor::fromRgba(0xFF111827);
    const QColor screen = QColor::fromRgba(0xFFF3F4F6);
    const QColor line = QColor::fromRgba(0xFFE5E7EB);

    KdsThemeData theme = sharedAccents();
    // Needed because KdsThemeData starts out with isDark true.
    theme.isDark = false;
    theme.colorScheme.onPrimary = kWhite;
    theme.colorScheme.onError = kWhite;
    theme.colorScheme.surface = kWhite;
    theme.colorScheme.onSurface = kBlack;
    theme.colorScheme.background = kWhite;
    theme.scaffoldBackground = screen;
    theme.appBarBackground = screen;
    theme.appBarForeground = text;
    theme.textColor = text;
    theme.iconColor = text;
    // White stands out against the light grey screen, so raised surfaces and input fields share it
    // here.
    theme.cardColor = kWhite;
    theme.dialogBackground = kWhite;
    theme.dialogText = text;
    theme.snackBarBackground = kWhite;
    theme.snackBarText = text;
    theme.inputFill = kWhite;
    theme.borderColor = line;
    theme.dividerColor = line;
    theme.switchThumbOn = kPrimary;
    theme.switchTrackOn = withAlpha(kPrimary, 128);
    theme.textTheme = _textTheme(text);
    return theme;
}

} // namespace kds
