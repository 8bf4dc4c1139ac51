/*
 * Pins the bytes of a printed ticket by turning them into readable tokens such as "ESC E 1" or
 * "T:text" and comparing those with expected sequences. Small builders make orders, items and
 * settings with usual values that a test then overrides, and textLine() with operator+ assembles
 * the expected tokens. Some tests compare a whole ticket; others call single steps through
 * PrinterTicketTestPeer. Chinese text is covered in its three print modes: character mode, code
 * page and bitmap. The print time and the time zone are fixed, so the output is the same on every
 * run.
 */
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QStringEncoder>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/time/fake_clock.h"
#include "services/printer/printer_connection.h"
#include "services/printer/printer_service.h"
#include "services/printer/printer_ticket.h"
#include "services/printer/printer_ticket_test_peer.h"
#include "support/run_task.h"
#include "support/time_zone.h"
#include "ui/themes/app_fonts.h"
#include "escpos_test_reader.h"

using namespace kds;
using kds::test::escPosTokens;
using kds::test::runTask;
using Tokens = std::vector<std::string>;

namespace {

// 13:45:30 UTC.
const KdsDateTime kNow = KdsDateTime::fromMillisSinceEpoch(1'700'055'930'000);

// Remark printing is switched on here, so a test that wants no remarks has to turn it off.
KDSSettings settings(const std::function<void(KDSSettings::Fields&)>& change = [](auto&) {}) {
    return KDSSettings::defaults().copyWith([&](KDSSettings::Fields& f) {
        f.printerEnabled = true;
        f.printKitchenRemark = true;
        change(f);
    });
}

// Inference is off so that the type stays the one the test passes, whatever the text says.
Modifier modifier(std::string text, ModifierType type) {
    return Modifier(Modifier::Fields{.id = text, .text = text, .type = type, .inferTypeFromText = false});
}

// Order number "7" and table "12" are the source of "Table 12  -  #0007" in the expected titles;
// change runs last and may replace either.
Order dineInOrder(std::vector<OrderItem> items, const std::function<void(Order::Fields&)>& change = [](auto&) {}) {
    return Order("o1", "7", OrderType::dineIn, std::move(items), kNow).copyWith([&](Order::Fields& f) {
        f.tableNumber = "12";
        change(f);
    });
}

OrderItem item(std::string name, std::int64_t quantity, const std::function<void(OrderItem::Fields&)>& change = [](auto&) {}) {
    OrderItem::Fields fields{.id = name, .name = name, .quantity = quantity};
    change(fields);
    return OrderItem(std::move(fields));
}

// The empty second argument means no item override, so the order's own items are printed.
Tokens ticketOf(const Order& order, const KDSSettings& record) {
    return escPosTokens(runTask(buildPrinterTicket(order, std::nullopt, record, kNow)));
}

// Text line with the generator's sequence.
Tokens textLine(Tokens styleChanges, const std::string& text, int linesAfter = 0) {
    // Each text line starts by setting the print position back to the left edge; the style
    // commands come next, then FS . and the text.
    Tokens out{"ESC $ 0 0"};
    out.insert(out.end(), styleChanges.begin(), styleChanges.end());
    out.push_back("FS .");
    out.push_back("T:" + text);
    // The loop runs once more than linesAfter: 0 gives the single LF that ends the line, 1 adds a
    // blank line.
    for (int i = 0; i <= linesAfter; ++i) out.push_back("LF");
    return out;
}

// Lets an expected ticket be written as a sum of pieces in print order; the left side is taken by
// value and extended.
Tokens operator+(Tokens a, const Tokens& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Expected both before and after each item's name line: Chinese character mode off and extra
// character spacing back to 0.
const Tokens kItemFence{"FS .", "ESC SP 0"};

// Looks the codec up by name, so it depends on a Qt build that knows GBK. The Kanji test pins the
// bytes of one word so that a failing encoder cannot go unnoticed on both sides of a comparison.
std::string gbkOf(const char* utf8) {
    QStringEncoder encoder("GBK");
    return QByteArray(encoder.encode(QString::fromUtf8(utf8))).toStdString();
}

// An item named in Chinese in the second language, with a Chinese and a Latin modifier.
Order chineseTeaOrder() {
    return dineInOrder({item("Tea", 1, [](auto& f) {
        f.nameSecondary = "宫保鸡丁";
        f.modifiers = {modifier("少辣", ModifierType::normal), modifier("Ice", ModifierType::normal)};
    })});
}

// The secondary language mode is what makes nameSecondary print in place of the item's name.
KDSSettings secondaryNamesIn(ChinesePrintMode mode) {
    return settings([mode](auto& f) {
        f.languageMode = LanguageMode::secondary;
        f.chinesePrintMode = mode;
    });
}

class PrinterTicketTest : public ::testing::Test {
protected:
    // The ticket shows local time, so without a fixed zone "13:45:30" would depend on the machine.
    test::ScopedTimeZone utc{"UTC"};
};

} // namespace

TEST_F(PrinterTicketTest, EightyMillimetreTicketCommandByCommand) {
    const Order order = dineInOrder(
        {item("Burger", 2,
              [](auto& f) {
                  // Remarks are trimmed before they join the name, giving "2 x Burger - well
                  // done". Cola's blank remark adds neither text nor a dash.
                  f.kitchenRemark = "  well done ";
                  f.modifiers = {modifier("Extra cheese", ModifierType::addition),
                                 modifier("Peanut allergy", ModifierType::alert),
                                 modifier("Spicy", ModifierType::warning), modifier("No onion", ModifierType::removal)};
                  f.notes = {Modifier("n1", "Cut in half")};
              }),
         item("Cola", 1, [](auto& f) { f.kitchenRemark = "   "; })},
        [](auto& f) {
            // With both flags set, a single banner is expected, the one for rush.
            f.isRush = true;
            f.isPriority = true;
            // Unlike a remark, the order's note keeps its leading space, which is why two spaces
            // follow "Notes:" below.
            f.notes = " Table by window";
        });
    // A line lists just the style commands that differ from the line before: "! Spicy" has none
    // because bold is still on from the alert above it. In GS ! 17 the value is 16 + 1, double
    // width and double height; GS ! 1 is double height alone. A name line has an extra LF when
    // modifiers or notes follow, so Burger gets one and Cola does not.
    const Tokens expected =
        Tokens{"ESC @"} + textLine({"ESC a 49", "ESC E 1", "GS ! 17"}, "Table 12  -  #0007") + Tokens{"LF"} +
        textLine({"ESC a 48", "ESC E 0", "GS ! 0"}, "Printed: 13:45:30 KDS: Kitchen") + textLine({}, std::string(48, '-')) +
        kItemFence + textLine({"ESC E 1", "GS ! 17"}, "2 x Burger - well done", 1) + kItemFence +
        textLine({"ESC E 0", "GS ! 1"}, "- Extra cheese") + textLine({"ESC E 1"}, "!! Peanut allergy") +
        textLine({}, "! Spicy") + textLine({"ESC E 0"}, "- No onion") + textLine({"ESC E 1"}, "* Cut in half") +
        kItemFence + textLine({"GS ! 17"}, "1 x Cola") + kItemFence +
        textLine({"ESC E 0", "GS ! 0"}, std::string(48, '-')) +
        textLine({"ESC a 49", "ESC E 1", "GS ! 17"}, "** RUSH ORDER **") +
        textLine({"ESC a 48", "ESC E 0", "GS ! 0"}, "Notes:  Table by window") + Tokens{"ESC d 5", "FS .", "GS V 48"};
    EXPECT_EQ(ticketOf(order, settings()), expected);
}

TEST_F(PrinterTicketTest, FiftyEightMillimetreTicketWithoutCutAndWithoutRemarks) {
    const Order order = dineInOrder({item("Burger", 2, [](auto& f) { f.kitchenRemark = "well done"; })},
                                    [](auto& f) { f.tableNumber = "Patio"; });
    const auto record = settings([](auto& f) {
        f.paperWidth = 58;
        f.cutPaperAfterPrint = false;
        f.printKitchenRemark = false;
        f.stationName = "Cold Kitchen";
    });
    // The narrow paper holds 32 characters. "Printed: 13:45:30 KDS: " takes 23 of them, which
    // leaves 9 for the station: "Cold Kitchen" becomes "Cold K" plus three dots. Without a cut the
    // ticket ends with a one-line feed, and neither FS . nor GS V follows.
    const Tokens expected =
        Tokens{"ESC @"} + textLine({"ESC a 49", "ESC E 1", "GS ! 17"}, "Patio  -  #0007") + Tokens{"LF"} +
        textLine({"ESC a 48", "ESC E 0", "GS ! 0"}, "Printed: 13:45:30 KDS: Cold K...") +
        textLine({}, std::string(32, '-')) + kItemFence + textLine({"ESC E 1", "GS ! 17"}, "2 x Burger") + kItemFence +
        Tokens{"ESC d 1"};
    EXPECT_EQ(ticketOf(order, record), expected);
}

TEST_F(PrinterTicketTest, HeaderAndInfoLineRules) {
    const auto header = [](const std::function<void(Order::Fields&)>& change) {
        return PrinterTicketTestPeer::buildHeaderText(dineInOrder({}, change));
    };
    // A numeric table gets the word "Table" and any other name stands alone, trimmed. Order number
    // 7 is padded to four digits, while "A12" and "12345" stay as they are.
    EXPECT_EQ(header([](auto&) {}), "Table 12  -  #0007");
    EXPECT_EQ(header([](auto& f) { f.tableNumber = " Patio "; }), "Patio  -  #0007");
    EXPECT_EQ(header([](auto& f) { f.tableNumber.reset(); }), "DINE-IN  -  #0007");
    EXPECT_EQ(header([](auto& f) { f.orderNumber = "A12"; }), "Table 12  -  #A12");
    EXPECT_EQ(header([](auto& f) { f.orderNumber = "12345"; }), "Table 12  -  #12345");
    // The table is still 12 here: for a pickup order the type wins over the table.
    EXPECT_EQ(header([](auto& f) { f.type = OrderType::pickup; }), "PICKUP  -  #0007");
    EXPECT_EQ(header([](auto& f) { f.tableNumber = "TEMP"; }), "Eat Here  -  #0007");

    const QString time = QStringLiteral("13:45:30");
    struct Case {
        std::int64_t paper;
        int nameLength;
        int expectedNameLength; // of the name part, "..." included
    };
    // The name limit is what the fixed 23 characters leave: 48 - 23 = 25 on 80 mm and 32 - 23 = 9
    // on 58 mm. 76 mm paper gets the narrow limit. Each limit is tried at its exact length and one
    // above.
    for (const Case c : {Case{80, 25, 25}, Case{80, 26, 25}, Case{58, 9, 9}, Case{58, 10, 9}, Case{76, 10, 9}}) {
        const QString line = PrinterTicketTestPeer::buildInfoLine(time, QString(c.nameLength, QLatin1Char('n')), c.paper);
        EXPECT_EQ(line.size(), 23 + c.expectedNameLength) << c.paper << " " << c.nameLength;
        // The dots appear exactly when the name was shortened.
        EXPECT_EQ(line.endsWith(QStringLiteral("...")), c.nameLength != c.expectedNameLength);
    }
}

TEST_F(PrinterTicketTest, ControlCharactersNeverReachThePrinter) {
    // An item name carrying a cut (GS V), a drawer kick (ESC p) and a mode switch (FS &).
    static const char raw[] = "Fries\x1d\x56\x30\x1b\x70\x00\x19\x1c&\x7f\t!";
    // The length is passed explicitly because the text contains a NUL, at which a plain C string
    // would end. The last byte of the array is its terminator and is left out.
    const Order order = dineInOrder({item(std::string(raw, sizeof(raw) - 1), 1, [](auto& f) {
        f.modifiers = {modifier("Salt\r\n", ModifierType::normal)};
    })});
    const Tokens tokens = ticketOf(order, settings());
    // Only the control bytes go. The printable bytes that followed them, "V0", "p" and "&", stay
    // as harmless text, and the tab turns into a space.
    EXPECT_NE(std::find(tokens.begin(), tokens.end(), "T:1 x FriesV0p& !"), tokens.end());
    // The trailing CR LF of the modifier is dropped and leaves nothing behind on the line.
    EXPECT_NE(std::find(tokens.begin(), tokens.end(), "T:- Salt"), tokens.end());
    EXPECT_EQ(std::count(tokens.begin(), tokens.end(), "GS V 48"), 1); // only the real cut
    EXPECT_EQ(std::count(tokens.begin(), tokens.end(), "FS &"), 0);
    for (const auto& token : tokens) EXPECT_NE(token[0], '?') << token;
}

TEST_F(PrinterTicketTest, LineBreaksPrintAsNewLinesAndTabsAsSpaces) {
    const Order order = dineInOrder(
        {item("Burger", 1,
              [](auto& f) {
                  // CR LF counts as one break, so the remark continues on a second line that needs
                  // no new style commands.
                  f.kitchenRemark = "no bun\r\nextra\tpickles";
                  // A lone CR breaks the line too, while the bell character vanishes.
                  f.modifiers = {modifier("Peanut\rallergy\x07", ModifierType::alert)};
                  // The empty line in the middle is kept and prints as a bare LF; the break at the
                  // end adds no line.
                  f.notes = {Modifier("n1", "Cut\n\nin half\n")};
              })},
        [](auto& f) {
            f.tableNumber = "Patio\n2";
            f.notes = "No peanuts - severe allergy\nBirthday table";
        });
    const auto record = settings([](auto& f) { f.stationName = "Hot\r\nLine"; });
    // A title and the info line keep one line: their breaks print as spaces.
    const Tokens expected =
        Tokens{"ESC @"} + textLine({"ESC a 49", "ESC E 1", "GS ! 17"}, "Patio 2  -  #0007") + Tokens{"LF"} +
        textLine({"ESC a 48", "ESC E 0", "GS ! 0"}, "Printed: 13:45:30 KDS: Hot Line") + textLine({}, std::string(48, '-')) +
        kItemFence + textLine({"ESC E 1", "GS ! 17"}, "1 x Burger - no bun") + textLine({}, "extra pickles", 1) +
        kItemFence + textLine({"GS ! 1"}, "!! Peanut") + textLine({}, "allergy") + textLine({}, "* Cut") +
        Tokens{"ESC $ 0 0", "FS .", "LF"} + textLine({}, "in half") + textLine({"ESC E 0", "GS ! 0"}, std::string(48, '-')) +
        textLine({}, "Notes: No peanuts - severe allergy") + textLine({}, "Birthday table") +
        Tokens{"ESC d 5", "FS .", "GS V 48"};
    EXPECT_EQ(ticketOf(order, record), expected);

    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    // CR LF is one break, but LF CR and CR CR are two, hence the empty line between a and b. One
    // trailing break is dropped, yet the result holds at least one line even for empty input.
    for (const Case& c : {Case{"a\r\nb", {"a", "b"}}, Case{"a\n\rb", {"a", "", "b"}}, Case{"a\r\rb", {"a", "", "b"}},
                          Case{"\ta\x1b\x7f", {" a"}}, Case{"\n", {""}}, Case{"", {""}}, Case{"a\n", {"a"}}}) {
        std::vector<std::string> lines;
        for (const QString& line : PrinterTicketTestPeer::printableLines(QString::fromLatin1(c.text))) {
            lines.push_back(line.toStdString());
        }
        // The input is shown in hex on failure because most of its special characters are
        // invisible.
        EXPECT_EQ(lines, c.lines) << QByteArray(c.text).toHex().toStdString();
    }

    // A wide line is printed line by line in Chinese character mode too.
    const Order wide = dineInOrder({item("Tea", 1, [](auto& f) { f.nameSecondary = "宫保\n鸡丁"; })});
    const Tokens kanji = ticketOf(wide, settings([](auto& f) { f.languageMode = LanguageMode::secondary; }));
    // Each part enters and leaves Chinese character mode by itself, while bold and size are sent
    // once because both parts share them.
    const Tokens lines = Tokens{"ESC E 1", "GS ! 17", "FS &", "FS C 0", "T:1 x " + gbkOf("宫保"), "LF", "FS .",
                                "FS &", "FS C 0", "T:" + gbkOf("鸡丁"), "LF", "FS ."};
    EXPECT_NE(std::search(kanji.begin(), kanji.end(), lines.begin(), lines.end()), kanji.end());
}

TEST_F(PrinterTicketTest, KanjiModeWritesGbkInChineseCharacterMode) {
    const Order order = dineInOrder({item("Tea", 1, [](auto& f) {
        f.nameSecondary = "宫保鸡丁";
        f.modifiers = {modifier("少辣", ModifierType::normal)};
    })});
    const auto record = settings([](auto& f) { f.languageMode = LanguageMode::secondary; });
    // Wide lines have no ESC $ position command. The name's extra LF comes before FS ., so the
    // blank line is still fed in Chinese character mode.
    const Tokens expected =
        Tokens{"ESC @"} + textLine({"ESC a 49", "ESC E 1", "GS ! 17"}, "Table 12  -  #0007") + Tokens{"LF"} +
        textLine({"ESC a 48", "ESC E 0", "GS ! 0"}, "Printed: 13:45:30 KDS: Kitchen") + textLine({}, std::string(48, '-')) +
        kItemFence + Tokens{"ESC E 1", "GS ! 17", "FS &", "FS C 0", "T:1 x " + gbkOf("宫保鸡丁"), "LF", "LF", "FS ."} +
        kItemFence + Tokens{"ESC E 0", "GS ! 1", "FS &", "FS C 0", "T:- " + gbkOf("少辣"), "LF", "FS ."} +
        Tokens{"ESC d 5", "FS .", "GS V 48"};
    EXPECT_EQ(ticketOf(order, record), expected);
    // Four characters at two bytes each. These literal bytes check gbkOf() itself, on which the
    // other expectations rely.
    EXPECT_EQ(gbkOf("宫保鸡丁"), std::string("\xb9\xac\xb1\xa3\xbc\xa6\xb6\xa1"));

    const auto one = ticketOf(order, settings([](auto& f) {
        f.languageMode = LanguageMode::secondary;
        f.chineseCodePage = 1;
    }));
    // One selection for each wide line, the name and the modifier, and none left with the default
    // 0.
    EXPECT_EQ(std::count(one.begin(), one.end(), "FS C 1"), 2);
    EXPECT_EQ(std::count(one.begin(), one.end(), "FS C 0"), 0);
}

TEST_F(PrinterTicketTest, CodePageModeSelectsTheTableOnceBeforeTheFirstWideLine) {
    const Order order = chineseTeaOrder();
    const auto record = secondaryNamesIn(ChinesePrintMode::codePage);
    const Tokens tokens = ticketOf(order, record);
    const auto select = std::find(tokens.begin(), tokens.end(), "ESC t 30");
    ASSERT_NE(select, tokens.end());
    // The ticket has two wide lines but one selection: the table stays in force for the second.
    EXPECT_EQ(std::count(tokens.begin(), tokens.end(), "ESC t 30"), 1);
    // Latin-1 lines before it carry no table selection; the wide line follows it as a text line.
    const Tokens wide = Tokens{"ESC t 30"} + textLine({"ESC E 1", "GS ! 17"}, "1 x " + gbkOf("宫保鸡丁"), 1);
    EXPECT_TRUE(std::equal(wide.begin(), wide.end(), select)) << "after the selection";
    // What remains after the selection and the name line. Comparing it whole shows that "- Ice"
    // and the end of the ticket bring no further table or mode command.
    const Tokens rest(select + static_cast<long>(wide.size()), tokens.end());
    const Tokens expectedRest = kItemFence + textLine({"ESC E 0", "GS ! 1"}, "- " + gbkOf("少辣")) + textLine({}, "- Ice") +
                                Tokens{"ESC d 5", "FS .", "GS V 48"};
    EXPECT_EQ(rest, expectedRest);
    EXPECT_EQ(std::find(tokens.begin(), tokens.end(), "FS &"), tokens.end());
}

TEST_F(PrinterTicketTest, RasterModeDrawsWideLinesAsBitmaps) {
    const Order order = chineseTeaOrder();
    const auto record = secondaryNamesIn(ChinesePrintMode::raster);
    const Tokens tokens = ticketOf(order, record);
    std::vector<std::string> images;
    for (const auto& token : tokens) {
        if (token.rfind("GS v", 0) == 0) images.push_back(token);
    }
    ASSERT_EQ(images.size(), 2u);
    // The 15 characters end after the row width and leave out the height, which depends on the
    // font. 72 bytes of 8 dots make a row of 576 dots.
    for (const auto& image : images) EXPECT_EQ(image.substr(0, 15), "GS v 48 0 x=72 ") << image;
    // The item line's bitmap is followed by ESC d 1 and no LF; the modifier's by nothing.
    const auto first = std::find(tokens.begin(), tokens.end(), images[0]);
    EXPECT_EQ(*(first + 1), "ESC d 1");
    EXPECT_EQ(*(first + 2), "FS .");
    // The search starts past the first image, so that two equal image tokens would not be taken
    // for one.
    const auto second = std::find(first + 1, tokens.end(), images[1]);
    EXPECT_EQ(*(second + 1), "ESC $ 0 0"); // the next text line ("- Ice"), double height
    EXPECT_EQ(std::find(tokens.begin(), tokens.end(), "FS &"), tokens.end());

    // 58 mm paper: 48 bytes a row.
    const auto narrow = ticketOf(order, settings([](auto& f) {
        f.languageMode = LanguageMode::secondary;
        f.chinesePrintMode = ChinesePrintMode::raster;
        f.paperWidth = 58;
    }));
    EXPECT_NE(std::find_if(narrow.begin(), narrow.end(), [](const std::string& t) { return t.rfind("GS v 48 0 x=48 ", 0) == 0; }),
              narrow.end());
}

TEST_F(PrinterTicketTest, RasterLineIsInkedAndPackedMostSignificantBitFirst) {
    // The packaged CJK faces, as the application registers them at start.
    const auto fonts = registerApplicationFonts();
    const QFont font = PrinterTicketTestPeer::rasterFont(EscPosStyle{true, EscPosAlign::left, 2, 2}, 80);
    EXPECT_EQ(font.pixelSize(), 48);
    EXPECT_EQ(font.weight(), QFont::Bold);
    // QFontInfo reports the face that was really found, whereas QFont would just repeat the
    // requested name.
    EXPECT_TRUE(QFontInfo(font).family().startsWith(QStringLiteral("Noto Sans CJK"))) << QFontInfo(font).family().toStdString();
    EXPECT_EQ(PrinterTicketTestPeer::rasterFont(EscPosStyle{}, 58).pixelSize(), 22);
    const QImage image = PrinterTicketTestPeer::rasterizeLine(QStringLiteral("宫保鸡丁"), EscPosStyle{true, EscPosAlign::left, 2, 2}, 80);
    // The image spans the full 576 dots of the paper however short the text is.
    ASSERT_EQ(image.width(), 576);
    EXPECT_GT(image.height(), 40); // 48-pixel font at double size
    const QByteArray packed = PrinterTicketTestPeer::encodeRasterData(image);
    // 576 dots packed eight to a byte give 72 bytes for each pixel row.
    ASSERT_EQ(packed.size(), 72 * image.height());
    EXPECT_GT(packed.count('\0'), 0);
    EXPECT_LT(packed.count('\0'), packed.size()); // something was drawn

    // Ten pixels need two bytes a row, the last six bits unused. In row 0, pixel 0 is the top bit
    // of the first byte, 0x80, and pixel 9 the second bit of the next, 0x40. Row 1 has just the
    // light and the transparent pixel, so it packs to 00 00, and the result is 80 40 00 00.
    QImage pattern(10, 2, QImage::Format_RGBA8888);
    pattern.fill(Qt::white);
    pattern.setPixelColor(0, 0, Qt::black);
    pattern.setPixelColor(9, 0, QColor(100, 100, 100));        // dark enough
    pattern.setPixelColor(1, 1, QColor(170, 170, 170));        // too light
    pattern.setPixelColor(2, 1, QColor(0, 0, 0, 60));          // too transparent
    EXPECT_EQ(PrinterTicketTestPeer::encodeRasterData(pattern).toHex(), QByteArray("80400000"));
}

TEST_F(PrinterTicketTest, WideLineTestCountsEveryCodePointAboveLatin1) {
    // U+2019 and U+2022 count as wide even though latin1() below has a plain replacement for each
    // of them.
    EXPECT_TRUE(PrinterTicketTestPeer::containsNonLatin1(QStringLiteral("Chef\u2019s special")));
    EXPECT_TRUE(PrinterTicketTestPeer::containsNonLatin1(QStringLiteral("\u2022 dot")));
    EXPECT_FALSE(PrinterTicketTestPeer::containsNonLatin1(QStringLiteral("Crème brûlée \u00bb")));
    // Typographic characters become their nearest plain ones, two of them from inside Latin-1
    // itself: U+00B4 turns into an apostrophe and U+00BB into a double quote. An ordinary accented
    // letter such as é keeps its Latin-1 byte.
    EXPECT_EQ(EscPosGenerator::latin1(QStringLiteral("a\u2019b\u00b4c\u00bbd\u00a0e\u2022f\u00e9")),
              QByteArray("a'b'c\"d e.f\xe9"));
}
