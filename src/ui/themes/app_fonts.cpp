/*
 * Puts the Lato and CJK faces into Qt's font database and builds QFonts that name them.
 * registerApplicationFonts decides for each of the two groups whether the installed faces will do,
 * adds files through addFontFile where they will not, and sums the outcome up in one log line.
 * addFontFile remembers accepted files for the whole process. appFont and fontForTextStyle do not
 * consult that outcome: they only write family names obtained from installedFontFamily, so those
 * names have to match the families the loaded or installed files provide.
 */
#include "ui/themes/app_fonts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>

#include <QHash>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <span>

#include "core/log.h"

namespace kds {

namespace {

// The last part of each path is also the file name looked up in the installed Lato folder, so it
// must be spelled as the installed file is.
constexpr const char* kLatoResources[] = {":/fonts/Lato-Regular.ttf",  ":/fonts/Lato-Medium.ttf",
                                          ":/fonts/Lato-Semibold.ttf", ":/fonts/Lato-Bold.ttf",
                                          ":/fonts/Lato-Heavy.ttf",    ":/fonts/Lato-Black.ttf"};

// The font database hands out a new id for every add, even of a file it
// already holds; keep what was added per file so a second call adds nothing.
std::mutex registeredMutex;
// Callers must hold registeredMutex for as long as they use the returned reference.
QHash<QString, QStringList>& registeredFiles() {
    static QHash<QString, QStringList> files;
    return files;
}

// The families of one font file, added once; none when the database refuses it.
std::optional<QStringList> addFontFile(const QString& path) {
    // The lock spans both lookup and insert; otherwise two threads could each find the path
    // missing and add the file twice.
    std::lock_guard lock(registeredMutex);
    auto& files = registeredFiles();
    if (auto found = files.find(path); found != files.end()) return *found;
    const int id = QFontDatabase::addApplicationFont(path);
    // A negative id means the file was refused. It is not remembered, so a later call tries the
    // path again.
    if (id < 0) return std::nullopt;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    files.insert(path, families);
    return families;
}

// Keeps the order of first appearance: when the Regular and Bold files both report "Lato", the
// list holds it once.
void addUnique(QStringList& into, const QStringList& families) {
    for (const QString& family : families) {
        if (!into.contains(family)) into.append(family);
    }
}

// The sfnt header and table directory: the version, the table count and one
// record (tag, checksum, offset, length) per table.
constexpr qint64 kSfntHeaderSize = 12;
constexpr qint64 kSfntTableRecordSize = 16;

// Reads from the device's current position, so the file must be freshly opened. An empty result
// means the file ended before its header or directory was complete.
QByteArray sfntDirectory(QIODevice& font) {
    QByteArray header = font.read(kSfntHeaderSize);
    if (header.size() != kSfntHeaderSize) return {};
    // The table count is a big-endian 16-bit number. The unsigned casts keep a byte of 0x80 or
    // more from turning negative. Bytes 0x00 0x12 give 18 tables, hence 18 * 16 = 288 bytes of
    // records and 300 with the header.
    const int tables = (static_cast<unsigned char>(header[4]) << 8) | static_cast<unsigned char>(header[5]);
    const QByteArray records = font.read(tables * kSfntTableRecordSize);
    if (records.size() != tables * kSfntTableRecordSize) return {};
    return header + records;
}

// Whether `installed` is the compiled-in face `resource`: the same size and
// the same table directory, whose checksums cover every table's bytes. Only
// the two directories are read.
bool sameFontFile(const QString& resource, const QString& installed) {
    QFile compiledIn(resource);
    QFile system(installed);
    if (!compiledIn.open(QIODevice::ReadOnly) || !system.open(QIODevice::ReadOnly)) return false;
    if (compiledIn.size() != system.size()) return false;
    const QByteArray directory = sfntDirectory(compiledIn);
    // Two files that are both cut short would each give an empty directory and compare equal; the
    // isEmpty test rules that out.
    return !directory.isEmpty() && directory == sfntDirectory(system);
}

// The compiled-in Lato faces are all installed already, file for file.
bool latoInstalled(const QStringList& knownFamilies, const QString& latoFolder) {
    // An empty folder name would make QDir look in the current directory, so it counts as not
    // installed. The family test avoids opening files when Lato is not listed at all.
    if (latoFolder.isEmpty() || !knownFamilies.contains(QStringLiteral("Lato"))) return false;
    // Stops at the first face that is missing or differs. One mismatch is enough for all six
    // compiled-in faces to be added.
    return std::all_of(std::begin(kLatoResources), std::end(kLatoResources), [&](const char* resource) {
        const QString name = QFileInfo(QString::fromLatin1(resource)).fileName();
        return sameFontFile(QString::fromLatin1(resource), QDir(latoFolder).filePath(name));
    });
}

QStringList installedFamilies() {
    // The order is the order of preference: Latin text takes Lato, and a Han character found in
    // both CJK families takes the SC form.
    return {installedFontFamily(QStringLiteral("Lato")), installedFontFamily(QStringLiteral("NotoSansSC")),
            installedFontFamily(QStringLiteral("NotoSansTC"))};
}

} // namespace

QString installedFontFamily(const QString& themeFamily) {
    if (themeFamily == QLatin1String("NotoSansSC")) return QStringLiteral("Noto Sans CJK SC");
    if (themeFamily == QLatin1String("NotoSansTC")) return QStringLiteral("Noto Sans CJK TC");
    return themeFamily;
}

QStringList defaultCjkFontFolders() {
    QStringList folders;
    const QString executableFolder = QCoreApplication::applicationDirPath();
    if (!executableFolder.isEmpty()) {
        // cleanPath folds the "..": an executable in /opt/kds/bin gives
        // /opt/kds/share/velkokds_clover/fonts.
        folders.append(QDir::cleanPath(executableFolder + QStringLiteral("/../share/velkokds_clover/fonts")));
    }
    folders.append(QStringLiteral("/usr/share/fonts/opentype/noto"));
    return folders;
}

QString installedLatoFolder() { return QStringLiteral("/usr/share/fonts/truetype/lato"); }

AppFontRegistration registerApplicationFonts(const QStringList& cjkFolders, const QStringList& knownFamilies,
                                             const QString& latoFolder) {
    AppFontRegistration result;
    // Parsing the files again would only add a second copy of the same faces.
    result.latoKnown = latoInstalled(knownFamilies, latoFolder);
    if (result.latoKnown) result.latoFamilies = QStringList{installedFontFamily(QStringLiteral("Lato"))};
    // When Lato is known the span is empty, so the loop adds nothing and counts no failure.
    for (const char* resource : result.latoKnown ? std::span<const char* const>() : std::span(kLatoResources)) {
        auto families = addFontFile(QString::fromLatin1(resource));
        if (families) {
            addUnique(result.latoFamilies, *families);
        } else {
            ++result.failedFiles;
        }
    }

    const QStringList cjkInstalled{installedFontFamily(QStringLiteral("NotoSansSC")),
                                   installedFontFamily(QStringLiteral("NotoSansTC"))};
    // Both families must be listed. If only one is, the folders are searched as if neither were.
    result.cjkKnown = std::all_of(cjkInstalled.begin(), cjkInstalled.end(),
                                  [&](const QString& family) { return knownFamilies.contains(family); });
    if (result.cjkKnown) result.cjkFamilies = cjkInstalled;

    // A folder whose files the database refuses does not stop the search.
    for (const QString& folder : result.cjkKnown ? QStringList() : cjkFolders) {
        QStringList families;
        for (const char* name : kCjkFontFiles) {
            const QString path = QDir(folder).filePath(QString::fromLatin1(name));
            // An absent file is skipped without counting as a failure; failedFiles counts files
            // that are there but refused.
            if (!QFileInfo(path).isFile()) continue;
            if (auto added = addFontFile(path)) {
                addUnique(families, *added);
            } else {
                ++result.failedFiles;
            }
        }
        // One loaded face settles the folder: with only the Regular file present, the search still
        // ends here and later folders are not opened. On a second registration addFontFile returns
        // the remembered families, so the same folder is chosen again.
        if (families.isEmpty()) continue;
        result.cjkFolder = folder;
        result.cjkFamilies = families;
        break;
    }

    // Typical results are "AppFonts: Lato installed, CJK installed" and "AppFonts: Lato 1
    // families, CJK not found, 2 files refused". The Lato number counts distinct families, not
    // files.
    std::string line = "AppFonts: Lato " +
                       (result.latoKnown ? std::string("installed") : std::to_string(result.latoFamilies.size()) + " families") +
                       ", CJK ";
    if (result.cjkKnown) {
        line += "installed";
    } else {
        line += result.cjkFolder.isEmpty() ? std::string("not found") : result.cjkFolder.toStdString();
    }
    if (result.failedFiles > 0) line += ", " + std::to_string(result.failedFiles) + " files refused";
    // cjkFolder is also empty when the CJK families were already known, so that case must be
    // excluded before an empty folder counts as an error.
    if (result.failedFiles > 0 || (result.cjkFolder.isEmpty() && !result.cjkKnown)) {
        logError(line);
    } else {
        logLine(line);
    }
    return result;
}

QFont appFont(double pixelSize, int weight, double letterSpacing) {
    QFont font;
    font.setFamilies(installedFamilies());
    // QFont accepts only pixel sizes above 0, hence the lower bound: 13.5 rounds to 14, while 0.3
    // rounds to 0 and is raised to 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
    // QFont weights run from 1 to 1000, so a weight of 0 becomes 1.
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)));
    font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

QFont fontForTextStyle(const KdsTextStyle& style) {
    QFont font = appFont(style.fontSize, style.fontWeight, style.letterSpacing);
    QStringList families{installedFontFamily(style.fontFamily)};
    for (const QString& fallback : style.fontFamilyFallback) families.append(installedFontFamily(fallback));
    // Replaces the whole family list set by appFont with the style's own order; size, weight and
    // letter spacing stay.
    font.setFamilies(families);
    return font;
}

} // namespace kds
