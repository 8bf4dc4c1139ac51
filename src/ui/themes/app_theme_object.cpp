/*
 * Holds both themes and one set of fonts, all built in the constructor, and hands them to QML.
 * Switching the theme only flips a flag and emits darkChanged(), after which bindings read their
 * colours again through current(). The invokable methods build their result on each call;
 * textStyle() and styleFont() look the style up in the current theme, while font() ignores the
 * theme.
 */
#include "ui/themes/app_theme_object.h"

#include "ui/themes/app_fonts.h"

namespace kds {

AppThemeObject::AppThemeObject(QObject* parent)
    : QObject(parent), _darkTheme(AppTheme::darkTheme()), _lightTheme(AppTheme::lightTheme()) {
    // The dark theme serves as the source for both, since a font carries no colour and the styles
    // differ in nothing else. If the themes ever get different sizes or weights, one set is no
    // longer enough.
    const KdsTextTheme& t = _darkTheme.textTheme;
    _fonts.displayLarge = fontForTextStyle(t.displayLarge);
    _fonts.displayMedium = fontForTextStyle(t.displayMedium);
    _fonts.displaySmall = fontForTextStyle(t.displaySmall);
    _fonts.headlineLarge = fontForTextStyle(t.headlineLarge);
    _fonts.headlineMedium = fontForTextStyle(t.headlineMedium);
    _fonts.headlineSmall = fontForTextStyle(t.headlineSmall);
    _fonts.titleLarge = fontForTextStyle(t.titleLarge);
    _fonts.titleMedium = fontForTextStyle(t.titleMedium);
    _fonts.titleSmall = fontForTextStyle(t.titleSmall);
    _fonts.bodyLarge = fontForTextStyle(t.bodyLarge);
    _fonts.bodyMedium = fontForTextStyle(t.bodyMedium);
    _fonts.bodySmall = fontForTextStyle(t.bodySmall);
    _fonts.labelLarge = fontForTextStyle(t.labelLarge);
    _fonts.labelMedium = fontForTextStyle(t.labelMedium);
    _fonts.labelSmall = fontForTextStyle(t.labelSmall);
}

void AppThemeObject::setDark(bool value) {
    if (value == _dark) return;
    // Set before the signal, because bindings read the new colours while it is being emitted.
    _dark = value;
    emit darkChanged();
}

// Any style would do, as _baseText() gives them all the same families.
QStringList AppThemeObject::fontFamilies() const { return _fonts.bodyMedium.families(); }

QVariantMap AppThemeObject::textStyle(const QString& name) const {
    const KdsTextStyle* style = current().textTheme.byName(name);
    if (style == nullptr) return {};
    // Used only for its resolved families; the size, weight and spacing below come from the style
    // itself.
    const QFont font = fontForTextStyle(*style);
    return {
        {QStringLiteral("fontFamily"), font.families().value(0)},
        {QStringLiteral("fontFamilies"), font.families()},
        {QStringLiteral("pixelSize"), style->fontSize},
        {QStringLiteral("weight"), style->fontWeight},
        {QStringLiteral("letterSpacing"), style->letterSpacing},
        {QStringLiteral("lineHeight"), style->height},
        {QStringLiteral("color"), style->color},
    };
}

QFont AppThemeObject::styleFont(const QString& name, int weight, qreal letterSpacing) const {
    const KdsTextStyle* style = current().textTheme.byName(name);
    // A copy, so the changes below never reach the stored theme.
    KdsTextStyle chosen = style != nullptr ? *style : current().textTheme.bodyMedium;
    if (weight > 0) chosen.fontWeight = weight;
    // Replaces the style's spacing even when the caller leaves the argument out, unlike weight,
    // where 0 keeps the style's own.
    chosen.letterSpacing = letterSpacing;
    return fontForTextStyle(chosen);
}

QFont AppThemeObject::font(qreal pixelSize, int weight, qreal letterSpacing) const {
    return appFont(pixelSize, weight, letterSpacing);
}

} // namespace kds
