#pragma once
// The theme as QML reads it: the colours and text-style fonts of the dark or
// the light theme, whichever `dark` selects. Both themes are built once; every
// property notifies through darkChanged. QML binds `font: appTheme.titleMediumFont`
// (QML cannot set a font's fallback families itself) and `color: appTheme.text`.
//
// Property names: the colour-scheme roles (primary, onPrimary, secondary,
// onSecondary, error, onError, surface, onSurface, schemeBackground), the screen
// `background`, and the widget colours of KdsThemeData; one "<style>Font" per
// text style. The fonts need the application fonts registered first
// (ui/themes/app_fonts.h) to show Lato rather than a system font.
#include <QColor>
#include <QFont>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "ui/themes/app_theme.h"

namespace kds {

class AppThemeObject : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(QStringList fontFamilies READ fontFamilies CONSTANT)
    Q_PROPERTY(QColor primary READ primary NOTIFY darkChanged)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY darkChanged)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY darkChanged)
    Q_PROPERTY(QColor onSecondary READ onSecondary NOTIFY darkChanged)
    Q_PROPERTY(QColor error READ error NOTIFY darkChanged)
    Q_PROPERTY(QColor onError READ onError NOTIFY darkChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY darkChanged)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY darkChanged)
    Q_PROPERTY(QColor schemeBackground READ schemeBackground NOTIFY darkChanged)
    Q_PROPERTY(QColor background READ background NOTIFY darkChanged)
    Q_PROPERTY(QColor appBarBackground READ appBarBackground NOTIFY darkChanged)
    Q_PROPERTY(QColor appBarForeground READ appBarForeground NOTIFY darkChanged)
    Q_PROPERTY(QColor text READ text NOTIFY darkChanged)
    Q_PROPERTY(QColor icon READ icon NOTIFY darkChanged)
    Q_PROPERTY(QColor card READ card NOTIFY darkChanged)
    Q_PROPERTY(QColor dialogBackground READ dialogBackground NOTIFY darkChanged)
    Q_PROPERTY(QColor dialogText READ dialogText NOTIFY darkChanged)
    Q_PROPERTY(QColor snackBarBackground READ snackBarBackground NOTIFY darkChanged)
    Q_PROPERTY(QColor snackBarText READ snackBarText NOTIFY darkChanged)
    Q_PROPERTY(QColor raisedButtonBackground READ raisedButtonBackground NOTIFY darkChanged)
    Q_PROPERTY(QColor raisedButtonText READ raisedButtonText NOTIFY darkChanged)
    Q_PROPERTY(QColor textButtonText READ textButtonText NOTIFY darkChanged)
    Q_PROPERTY(QColor inputFill READ inputFill NOTIFY darkChanged)
    Q_PROPERTY(QColor border READ border NOTIFY darkChanged)
    Q_PROPERTY(QColor focusedBorder READ focusedBorder NOTIFY darkChanged)
    Q_PROPERTY(QColor divider READ divider NOTIFY darkChanged)
    Q_PROPERTY(QColor switchThumbOn READ switchThumbOn NOTIFY darkChanged)
    Q_PROPERTY(QColor switchTrackOn READ switchTrackOn NOTIFY darkChanged)
    Q_PROPERTY(QColor switchThumbOff READ switchThumbOff NOTIFY darkChanged)
    Q_PROPERTY(QColor switchTrackOff READ switchTrackOff NOTIFY darkChanged)
    Q_PROPERTY(QColor sliderActiveTrack READ sliderActiveTrack NOTIFY darkChanged)
    Q_PROPERTY(QColor sliderThumb READ sliderThumb NOTIFY darkChanged)
    Q_PROPERTY(QColor sliderInactiveTrack READ sliderInactiveTrack NOTIFY darkChanged)
    Q_PROPERTY(qreal borderWidth READ borderWidth NOTIFY darkChanged)
    Q_PROPERTY(qreal focusedBorderWidth READ focusedBorderWidth NOTIFY darkChanged)
    Q_PROPERTY(qreal appBarElevation READ appBarElevation NOTIFY darkChanged)
    Q_PROPERTY(QFont displayLargeFont READ displayLargeFont NOTIFY darkChanged)
    Q_PROPERTY(QFont displayMediumFont READ displayMediumFont NOTIFY darkChanged)
    Q_PROPERTY(QFont displaySmallFont READ displaySmallFont NOTIFY darkChanged)
    Q_PROPERTY(QFont headlineLargeFont READ headlineLargeFont NOTIFY darkChanged)
    Q_PROPERTY(QFont headlineMediumFont READ headlineMediumFont NOTIFY darkChanged)
    Q_PROPERTY(QFont headlineSmallFont READ headlineSmallFont NOTIFY darkChanged)
    Q_PROPERTY(QFont titleLargeFont READ titleLargeFont NOTIFY darkChanged)
    Q_PROPERTY(QFont titleMediumFont READ titleMediumFont NOTIFY darkChanged)
    Q_PROPERTY(QFont titleSmallFont READ titleSmallFont NOTIFY darkChanged)
    Q_PROPERTY(QFont bodyLargeFont READ bodyLargeFont NOTIFY darkChanged)
    Q_PROPERTY(QFont bodyMediumFont READ bodyMediumFont NOTIFY darkChanged)
    Q_PROPERTY(QFont bodySmallFont READ bodySmallFont NOTIFY darkChanged)
    Q_PROPERTY(QFont labelLargeFont READ labelLargeFont NOTIFY darkChanged)
    Q_PROPERTY(QFont labelMediumFont READ labelMediumFont NOTIFY darkChanged)
    Q_PROPERTY(QFont labelSmallFont READ labelSmallFont NOTIFY darkChanged)

public:
    explicit AppThemeObject(QObject* parent = nullptr);

    bool dark() const { return _dark; }
    // Notifies only when the value changes.
    void setDark(bool value);
    const KdsThemeData& current() const { return _dark ? _darkTheme : _lightTheme; }

    // The installed families every style uses, in fallback order.
    QStringList fontFamilies() const;

    // One style of the current theme: fontFamily, fontFamilies, pixelSize,
    // weight, letterSpacing, lineHeight (0: the font's own) and color; an
    // empty map for an unknown style name.
    Q_INVOKABLE QVariantMap textStyle(const QString& name) const;
    // The font of a style with another weight and letter spacing (weight 0
    // keeps the style's); the body-medium font for an unknown style name.
    Q_INVOKABLE QFont styleFont(const QString& name, int weight = 0, qreal letterSpacing = 0) const;
    // The application's families at any pixel size and weight.
    Q_INVOKABLE QFont font(qreal pixelSize, int weight = 400, qreal letterSpacing = 0) const;

    QColor primary() const { return current().colorScheme.primary; }
    QColor onPrimary() const { return current().colorScheme.onPrimary; }
    QColor secondary() const { return current().colorScheme.secondary; }
    QColor onSecondary() const { return current().colorScheme.onSecondary; }
    QColor error() const { return current().colorScheme.error; }
    QColor onError() const { return current().colorScheme.onError; }
    QColor surface() const { return current().colorScheme.surface; }
    QColor onSurface() const { return current().colorScheme.onSurface; }
    QColor schemeBackground() const { return current().colorScheme.background; }
    QColor background() const { return current().scaffoldBackground; }
    QColor appBarBackground() const { return current().appBarBackground; }
    QColor appBarForeground() const { return current().appBarForeground; }
    QColor text() const { return current().textColor; }
    QColor icon() const { return current().iconColor; }
    QColor card() const { return current().cardColor; }
    QColor dialogBackground() const { return current().dialogBackground; }
    QColor dialogText() const { return current().dialogText; }
    QColor snackBarBackground() const { return current().snackBarBackground; }
    QColor snackBarText() const { return current().snackBarText; }
    QColor raisedButtonBackground() const { return current().raisedButtonBackground; }
    QColor raisedButtonText() const { return current().raisedButtonText; }
    QColor textButtonText() const { return current().textButtonText; }
    QColor inputFill() const { return current().inputFill; }
    QColor border() const { return current().borderColor; }
    QColor focusedBorder() const { return current().focusedBorderColor; }
    QColor divider() const { return current().dividerColor; }
    QColor switchThumbOn() const { return current().switchThumbOn; }
    QColor switchTrackOn() const { return current().switchTrackOn; }
    QColor switchThumbOff() const { return current().switchThumbOff; }
    QColor switchTrackOff() const { return current().switchTrackOff; }
    QColor sliderActiveTrack() const { return current().sliderActiveTrack; }
    QColor sliderThumb() const { return current().sliderThumb; }
    QColor sliderInactiveTrack() const { return current().sliderInactiveTrack; }
    qreal borderWidth() const { return current().borderWidth; }
    qreal focusedBorderWidth() const { return current().focusedBorderWidth; }
    qreal appBarElevation() const { return current().appBarElevation; }
    QFont displayLargeFont() const { return _fonts.displayLarge; }
    QFont displayMediumFont() const { return _fonts.displayMedium; }
    QFont displaySmallFont() const { return _fonts.displaySmall; }
    QFont headlineLargeFont() const { return _fonts.headlineLarge; }
    QFont headlineMediumFont() const { return _fonts.headlineMedium; }
    QFont headlineSmallFont() const { return _fonts.headlineSmall; }
    QFont titleLargeFont() const { return _fonts.titleLarge; }
    QFont titleMediumFont() const { return _fonts.titleMedium; }
    QFont titleSmallFont() const { return _fonts.titleSmall; }
    QFont bodyLargeFont() const { return _fonts.bodyLarge; }
    QFont bodyMediumFont() const { return _fonts.bodyMedium; }
    QFont bodySmallFont() const { return _fonts.bodySmall; }
    QFont labelLargeFont() const { return _fonts.labelLarge; }
    QFont labelMediumFont() const { return _fonts.labelMedium; }
    QFont labelSmallFont() const { return _fonts.labelSmall; }

signals:
    void darkChanged();

private:
    struct Fonts {
        QFont displayLarge, displayMedium, displaySmall, headlineLarge, headlineMedium, headlineSmall, titleLarge, titleMedium, titleSmall, bodyLarge, bodyMedium, bodySmall, labelLarge, labelMedium, labelSmall;
    };

    bool _dark = true;
    KdsThemeData _darkTheme;
    KdsThemeData _lightTheme;
    // The sizes and weights are the same in both themes.
    Fonts _fonts;
};

} // namespace kds
