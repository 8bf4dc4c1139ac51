/*
 * Exercises the code that registers Lato and Noto CJK faces with Qt and builds QFont objects from
 * theme text styles. Registration is handed the CJK folders, the families already known and, in
 * one test, the folder of an installed Lato; its result reports which source was taken and how
 * many files failed. Tests then build fonts and ask Qt which face it really matched or drew with.
 * The font database is shared by the whole process, so faces added by one test stay for the next.
 * Tests that need a GUI application or system fonts skip themselves when these are absent.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/temp_dir.h"
#include "ui/themes/app_fonts.h"
#include "ui/themes/app_theme.h"

using namespace kds;

namespace {

const QString kSystemCjkFolder = QStringLiteral("/usr/share/fonts/opentype/noto");

// The cast gives null both when there is no application object and when it is a plain
// QCoreApplication, so either case leads to a skip.
bool haveGui() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// Looks for the file on disk, not for a family in the font database, because the tests hand this
// folder to the registration themselves.
bool haveSystemCjk() { return QFile::exists(kSystemCjkFolder + "/NotoSansCJK-Regular.ttc"); }

QString folderOf(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// The family of the face that draws the first glyph of `text` in `font`.
QString drawingFamily(const QFont& font, const QString& text) {
    // Qt picks the real face only while shaping text, so the text is laid out first. Glyph runs
    // are split by face, which makes the first run's raw font the one that fallback chose. A line
    // may only be created between beginLayout and endLayout. With no runs the empty name fails the
    // caller's comparison.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const auto runs = layout.glyphRuns();
    return runs.isEmpty() ? QString() : runs.first().rawFont().familyName();
}

// Every Lato weight in one picture.
QImage drawEveryWeight() {
    QImage picture(640, 360, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels; without the fill two pictures of the same text
    // could differ.
    picture.fill(Qt::white);
    QPainter painter(&picture);
    // y is the text baseline: six weights at steps of 54 give 40, 94, 148, 202, 256 and 310, all
    // inside the 360 pixel height.
    int y = 40;
    for (int weight : {400, 500, 600, 700, 800, 900}) {
        painter.setFont(appFont(28, weight));
        painter.drawText(10, y, QStringLiteral("Kung Pao 12:34 x2 Wählen"));
        y += 54;
    }
    return picture;
}

} // namespace

class AppFontsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip raised in SetUp also keeps the test body from running, so the bodies can use
        // fonts without checking again.
        if (!haveGui()) GTEST_SKIP() << "needs QT_QPA_PLATFORM=offscreen";
    }
};

// Uses the plain TEST macro, so the name mapping is checked even without a GUI application. Roboto
// has no mapping of its own here and comes back unchanged.
TEST(AppFontFamiliesTest, ThemeNamesMapOntoInstalledFamilies) {
    EXPECT_EQ(installedFontFamily("Lato"), "Lato");
    EXPECT_EQ(installedFontFamily("NotoSansSC"), "Noto Sans CJK SC");
    EXPECT_EQ(installedFontFamily("NotoSansTC"), "Noto Sans CJK TC");
    EXPECT_EQ(installedFontFamily("Roboto"), "Roboto");

    const QStringList folders = defaultCjkFontFolders();
    // An assertion rather than an expectation, since the next lines index into the list.
    ASSERT_EQ(folders.size(), 2);
    EXPECT_TRUE(folders[0].endsWith("/share/velkokds_clover/fonts")) << folders[0].toStdString();
    EXPECT_EQ(folders[1], kSystemCjkFolder);
}

TEST(AppFontFamiliesTest, StyleFontCarriesFamiliesSizeAndWeight) {
    const KdsThemeData theme = AppTheme::darkTheme();
    const QFont title = fontForTextStyle(theme.textTheme.titleMedium);
    // The theme's short names arrive here already mapped to installed family names, with
    // Simplified ahead of Traditional. That order decides which face draws a character that both
    // contain.
    EXPECT_EQ(title.families(), QStringList({"Lato", "Noto Sans CJK SC", "Noto Sans CJK TC"}));
    EXPECT_EQ(title.family(), "Lato");
    EXPECT_EQ(title.pixelSize(), 14);
    EXPECT_EQ(title.weight(), 600);

    const QFont custom = appFont(15.5, 900, 0.6);
    EXPECT_EQ(custom.families(), title.families());
    // Sizes are rounded to whole pixels: 15.5 becomes 16. Further down 0.2 would round to 0, which
    // QFont does not accept as a pixel size, so 1 is the lower limit.
    EXPECT_EQ(custom.pixelSize(), 16);
    EXPECT_EQ(custom.weight(), 900);
    EXPECT_NEAR(custom.letterSpacing(), 0.6, 1.0 / 64); // stored in 1/64 pixel steps
    EXPECT_EQ(custom.letterSpacingType(), QFont::AbsoluteSpacing);
    EXPECT_EQ(appFont(0.2, 400).pixelSize(), 1);
}

// Kept first: in a process of its own (as CTest runs it) no face is added yet.
// An installed Lato that is file for file the compiled-in one is used as it
// is, and every weight draws exactly as with the compiled-in faces.
TEST_F(AppFontsTest, InstalledLatoIsUsedInsteadOfAddingTheSameFaces) {
    // Passing the database's own family list is what lets the registration recognise an installed
    // Lato; the empty folder list keeps CJK files out of this test.
    const AppFontRegistration installed = registerApplicationFonts(QStringList(), QFontDatabase::families());
    if (!installed.latoKnown) GTEST_SKIP() << "fonts-lato is not installed";
    EXPECT_EQ(installed.latoFamilies, QStringList{"Lato"});
    EXPECT_EQ(installed.failedFiles, 0);
    // Qt numbers added application fonts from 0, so an empty answer for id 0 shows that nothing
    // has been added so far.
    EXPECT_TRUE(QFontDatabase::applicationFontFamilies(0).isEmpty()) << "no face was added";
    for (int weight : {400, 500, 600, 700, 800, 900}) {
        // QFontInfo describes the face that was matched, not the one requested, so a missing
        // weight would show up here as a neighbouring one.
        const QFontInfo info(appFont(20, weight));
        EXPECT_EQ(info.family(), "Lato") << weight;
        EXPECT_EQ(info.weight(), weight) << info.styleName().toStdString();
    }
    // Has to be drawn before the next registration, which changes the database for the whole
    // process.
    const QImage withInstalledFaces = drawEveryWeight();

    // With no known families given, the installed Lato is not considered and the compiled-in faces
    // are added. The two assertions confirm this, so that the picture comparison really covers two
    // different sources.
    const AppFontRegistration compiledIn = registerApplicationFonts(QStringList());
    ASSERT_FALSE(compiledIn.latoKnown);
    ASSERT_FALSE(QFontDatabase::applicationFontFamilies(0).isEmpty());
    EXPECT_TRUE(drawEveryWeight() == withInstalledFaces);
}

// Only the very same six files stand in for the compiled-in faces.
TEST_F(AppFontsTest, InstalledLatoMustMatchTheCompiledInFilesOneForOne) {
    const QDir installed(installedLatoFolder());
    if (!installed.exists("Lato-Regular.ttf")) GTEST_SKIP() << "fonts-lato is not installed";
    const QStringList faces{"Regular", "Medium", "Semibold", "Bold", "Heavy", "Black"};
    // Fills a directory with the six faces and then applies one change to it. Each case needs its
    // own directory, because copy_file throws when the target already exists.
    const auto folderWith = [&](const test::TempDir& dir, const std::function<void(const std::filesystem::path&)>& change) {
        for (const QString& face : faces) {
            const auto name = ("Lato-" + face + ".ttf").toStdString();
            std::filesystem::copy_file(installed.filePath(QString::fromStdString(name)).toStdString(), dir.path() / name);
        }
        change(dir.path());
        return folderOf(dir.path());
    };
    // Flipping the lowest bit always yields a different byte while the file size stays the same,
    // so only a look at the content can notice it. The seekp is needed because reading moved the
    // position on by one, and a stream must be repositioned between a read and a write.
    const auto flipByte = [](const std::filesystem::path& file, std::streamoff at) {
        std::fstream font(file, std::ios::in | std::ios::out | std::ios::binary);
        font.seekg(at);
        const char byte = static_cast<char>(font.get() ^ 0x01);
        font.seekp(at);
        font.put(byte);
    };
    test::TempDir copies, missing, shorter, otherTable;
    struct Case {
        const char* name;
        QString folder;
        QStringList known;
        bool latoKnown;
    };
    const QStringList lato{"Lato", "Noto Sans CJK SC"};
    // The folders are prepared while this table is being initialised. The first two rows are
    // accepted; each later row breaks one condition: the family is listed, the folder is given,
    // all faces exist, sizes agree, table checksums agree.
    const Case cases[] = {
        {"the installed folder", installed.path(), lato, true},
        {"copies of the six files", folderWith(copies, [](auto) {}), lato, true},
        {"Lato not listed by the font database", installed.path(), {"Noto Sans CJK SC"}, false},
        {"no installed folder", QString(), lato, false},
        {"one face missing", folderWith(missing, [](const auto& dir) { std::filesystem::remove(dir / "Lato-Heavy.ttf"); }),
         lato, false},
        {"one file shorter",
         folderWith(shorter, [](const auto& dir) {
             std::filesystem::resize_file(dir / "Lato-Bold.ttf", std::filesystem::file_size(dir / "Lato-Bold.ttf") - 1);
         }),
         lato, false},
        // The first table record's checksum (after the 12-byte header and the 4-byte tag).
        {"another table checksum", folderWith(otherTable, [&](const auto& dir) { flipByte(dir / "Lato-Medium.ttf", 16); }),
         lato, false},
    };
    for (const Case& c : cases) {
        const AppFontRegistration result = registerApplicationFonts(QStringList(), c.known, c.folder);
        // A rejected folder is not an error: Lato is still available afterwards and failedFiles
        // stays 0, so latoKnown alone tells the outcomes apart.
        EXPECT_EQ(result.latoKnown, c.latoKnown) << c.name;
        EXPECT_TRUE(result.latoFamilies.contains("Lato")) << c.name;
        EXPECT_EQ(result.failedFiles, 0) << c.name;
    }
}

TEST_F(AppFontsTest, CompiledInLatoRegistersEveryWeight) {
    const AppFontRegistration result = registerApplicationFonts(QStringList());
    EXPECT_TRUE(result.latoFamilies.contains("Lato")) << result.latoFamilies.join(",").toStdString();
    EXPECT_EQ(result.failedFiles, 0);
    // No CJK folders were offered, so none can be reported as the source.
    EXPECT_TRUE(result.cjkFolder.isEmpty());
    EXPECT_TRUE(QFontDatabase::families().contains("Lato"));

    for (int weight : {400, 500, 600, 700, 800, 900}) {
        const QFontInfo info(appFont(20, weight));
        EXPECT_EQ(info.family(), "Lato") << weight;
        EXPECT_EQ(info.weight(), weight) << info.styleName().toStdString();
    }

    // A second registration adds no further copies.
    const int before = static_cast<int>(QFontDatabase::families().size());
    const AppFontRegistration again = registerApplicationFonts(QStringList());
    EXPECT_EQ(again.latoFamilies, result.latoFamilies);
    EXPECT_EQ(static_cast<int>(QFontDatabase::families().size()), before);
}

TEST_F(AppFontsTest, CjkFacesComeFromTheFirstFolderThatLoads) {
    if (!haveSystemCjk()) GTEST_SKIP() << "fonts-noto-cjk is not installed";
    test::TempDir missing;
    test::TempDir broken;
    test::TempDir good;
    {
        std::ofstream junk(broken.path() / "NotoSansCJK-Regular.ttc", std::ios::binary);
        junk << "not a font";
    }
    // A link gives the folder a loadable collection without copying the large file. The result
    // must name this folder as it was passed in, not the link's target.
    std::filesystem::create_symlink(kSystemCjkFolder.toStdString() + "/NotoSansCJK-Regular.ttc",
                                    good.path() / "NotoSansCJK-Regular.ttc");

    // Tried in order: the absent folder is passed over without counting as a failure, the junk
    // file counts as the one failure, and the third folder loads. The system folder would load
    // too, so finding the third one reported shows that the search stops at the first success.
    const QStringList folders{folderOf(missing.path() / "absent"), folderOf(broken.path()), folderOf(good.path()),
                              kSystemCjkFolder};
    const AppFontRegistration result = registerApplicationFonts(folders);
    EXPECT_EQ(result.cjkFolder, folderOf(good.path()));
    EXPECT_EQ(result.failedFiles, 1);
    // Both families come out of the single collection file.
    EXPECT_TRUE(result.cjkFamilies.contains("Noto Sans CJK SC")) << result.cjkFamilies.join(",").toStdString();
    EXPECT_TRUE(result.cjkFamilies.contains("Noto Sans CJK TC"));
}

TEST_F(AppFontsTest, ChineseTextFallsBackToSimplifiedThenLatinStaysLato) {
    if (!haveSystemCjk()) GTEST_SKIP() << "fonts-noto-cjk is not installed";
    registerApplicationFonts(QStringList{kSystemCjkFolder});
    const QFont body = fontForTextStyle(AppTheme::lightTheme().textTheme.bodyLarge);
    // Lato has the Latin letters and is first in the family list, so no fallback takes place. It
    // lacks the Chinese characters below, which go to the next family that has them, the
    // Simplified one.
    EXPECT_EQ(drawingFamily(body, "Kung Pao"), "Lato");
    EXPECT_EQ(drawingFamily(body, QString::fromUtf8("宫保鸡丁")), "Noto Sans CJK SC");
}

// At start-up the families the font database already lists decide whether the
// CJK files are read at all: both installed families known means no file is
// opened (a folder with a refused file shows whether one was).
TEST_F(AppFontsTest, KnownCjkFamiliesAreNotReadAgain) {
    test::TempDir broken;
    {
        std::ofstream junk(broken.path() / "NotoSansCJK-Regular.ttc", std::ios::binary);
        junk << "not a font";
    }
    const QStringList folders{folderOf(broken.path())};
    struct Case {
        const char* name;
        QStringList known;
        bool skipped;
    };
    // One known family is not enough, since the other would still have to be loaded. The last row
    // lists Traditional first to show that the order of the known families does not matter.
    const Case cases[] = {
        {"nothing known", {}, false},
        {"only the simplified family", {"Lato", "Noto Sans CJK SC"}, false},
        {"only the traditional family", {"Noto Sans CJK TC"}, false},
        {"both families", {"Lato", "Noto Sans CJK TC", "Noto Sans CJK SC"}, true},
    };
    for (const Case& c : cases) {
        const AppFontRegistration result = registerApplicationFonts(folders, c.known);
        EXPECT_EQ(result.cjkKnown, c.skipped) << c.name;
        EXPECT_EQ(result.failedFiles, c.skipped ? 0 : 1) << c.name;
        // Empty in every row, for two reasons: either no folder was read, or the only one offered
        // held a refused file.
        EXPECT_TRUE(result.cjkFolder.isEmpty()) << c.name;
        EXPECT_EQ(result.cjkFamilies, c.skipped ? QStringList({"Noto Sans CJK SC", "Noto Sans CJK TC"}) : QStringList())
            << c.name;
        EXPECT_TRUE(result.latoFamilies.contains("Lato")) << c.name;
    }
}

TEST_F(AppFontsTest, ChineseTextDrawsWithTheSystemFacesWhenTheyWereNotReadAgain) {
    if (!haveSystemCjk()) GTEST_SKIP() << "fonts-noto-cjk is not installed";
    // Real folders are offered as well, yet cjkKnown must be true because the database already
    // lists both families. The drawing checks then show that those listed faces serve the fallback
    // without being added again.
    const AppFontRegistration result = registerApplicationFonts(defaultCjkFontFolders(), QFontDatabase::families());
    EXPECT_TRUE(result.cjkKnown);
    const QFont body = fontForTextStyle(AppTheme::darkTheme().textTheme.bodyLarge);
    EXPECT_EQ(drawingFamily(body, "Kung Pao"), "Lato");
    EXPECT_EQ(drawingFamily(body, QString::fromUtf8("宫保鸡丁")), "Noto Sans CJK SC");
}
