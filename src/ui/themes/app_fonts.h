#pragma once
// The fonts packaged with the application and the QFont of a text style.
//
// Families: the theme names "Lato", "NotoSansSC" and "NotoSansTC"; the
// installed families are "Lato", "Noto Sans CJK SC" and "Noto Sans CJK TC".
// Lato (weights 400, 500, 600, 700, 800, 900) is compiled in under
// ":/fonts/Lato-<Weight>.ttf"; those faces are not added when the font
// database already lists "Lato" and the installed Lato folder (Debian's
// fonts-lato: /usr/share/fonts/truetype/lato) holds the very same six files,
// told by their size and their table directory (every table's checksum, offset
// and length). The CJK faces are about 20 MB each, so they are
// loaded from the first folder from which one of kCjkFontFiles loads:
//   <executable folder>/../share/velkokds_clover/fonts
//   /usr/share/fonts/opentype/noto            (Debian's fonts-noto-cjk)
// unless the font database already has both installed CJK families (fontconfig
// knows Debian's fonts-noto-cjk): parsing the files again would only add a
// second copy of the same faces. Needs a QGuiApplication.
#include <QFont>
#include <QString>
#include <QStringList>

#include "ui/themes/app_theme.h"

namespace kds {

inline constexpr const char* kCjkFontFiles[] = {"NotoSansCJK-Regular.ttc", "NotoSansCJK-Bold.ttc"};

struct AppFontRegistration {
    QStringList latoFamilies; // families the compiled-in faces added, or "Lato" when installed
    bool latoKnown = false;   // the installed Lato faces are the compiled-in ones; none was added now
    QString cjkFolder;        // where the CJK faces came from; empty when none
    QStringList cjkFamilies;  // families the CJK faces added, or the known ones
    bool cjkKnown = false;    // the CJK families were known already; no file was read
    int failedFiles = 0;      // files found but refused by the font database
};

// The installed family of a theme family name; other names as they stand.
QString installedFontFamily(const QString& themeFamily);

// The CJK search folders in order, the first beside the executable.
QStringList defaultCjkFontFolders();

// Where the system's own Lato files are installed.
QString installedLatoFolder();

// Adds the application's fonts to the font database and logs one line. Text
// falls back to the system's fonts for anything that could not be loaded.
// Registering twice adds nothing new. When `knownFamilies` (at start-up the
// database's QFontDatabase::families()) holds both installed CJK families, no
// CJK file is read; when it holds "Lato" and `latoFolder` has the compiled-in
// files, no Lato face is added.
AppFontRegistration registerApplicationFonts(const QStringList& cjkFolders = defaultCjkFontFolders(),
                                             const QStringList& knownFamilies = {},
                                             const QString& latoFolder = installedLatoFolder());

// The font of a text style: its family then its fallbacks, installed names,
// pixel size (rounded), weight and letter spacing. The line height is not part
// of a QFont.
QFont fontForTextStyle(const KdsTextStyle& style);

// A font of the application's families in any size and weight, for texts whose
// look the theme's styles do not cover.
QFont appFont(double pixelSize, int weight, double letterSpacing = 0);

} // namespace kds
