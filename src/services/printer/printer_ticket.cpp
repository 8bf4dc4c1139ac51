/*
 * Turns an order and the settings into the byte stream for an ESC/POS printer, drawing text as a
 * bitmap where the settings ask for it. buildPrinterTicket runs from top to bottom with one Writer
 * per ticket: text goes through writeLine, which strips controls and splits lines, then writeOne,
 * which picks the encoding line by line, while raw commands go to the same generator. Bytes
 * therefore come out in call order, and a printer mode set by one step lasts until a later one
 * resets it.
 */
#include "services/printer/printer_ticket.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QStringEncoder>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/errors.h"
#include "core/utils/text_normalize.h"

namespace kds {

namespace {

QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// ASCII digits only. Empty text yields false, so an empty order number is not padded to "0000".
bool isAllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

QString timeOfDay(const KdsDateTime& now) {
    // Rounds down to whole seconds before 1970 too, where plain division would round towards zero:
    // -1,500,000 microseconds divides to -1, and the negative remainder takes it to -2.
    const time_t seconds = static_cast<time_t>(now.microsSinceEpoch() / 1'000'000 -
                                               (now.microsSinceEpoch() % 1'000'000 < 0 ? 1 : 0));
    tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return QString::fromLatin1(text);
}

constexpr EscPosStyle kPlain{};
constexpr EscPosStyle kTitle{true, EscPosAlign::center, 2, 2};
constexpr EscPosStyle kItem{true, EscPosAlign::left, 2, 2};

} // namespace

// One ticket's writer: its generator state and its code-table flag.
class PrinterTicket::Writer {
public:
    // Keeps a reference, so the settings must outlive the writer; buildPrinterTicket passes its
    // own by-value copy.
    explicit Writer(const KDSSettings& settings) : _settings(settings) {}

    EscPosGenerator& generator() { return _generator; }

    // Every line of the text with the style, then linesAfter empty lines; with
    // oneLine (a title or the info line) its line breaks print as spaces.
    void writeLine(const QString& rawText, const EscPosStyle& style, int linesAfter = 0, bool oneLine = false) {
        const QStringList lines = oneLine ? QStringList{PrinterTicket::_printableText(rawText)}
                                          : PrinterTicket::_printableLines(rawText);
        // The extra feed belongs to the last printed line alone; otherwise a name with a line
        // break would get the gap in its middle too.
        for (qsizetype i = 0; i < lines.size(); ++i) writeOne(lines[i], style, i + 1 == lines.size() ? linesAfter : 0);
    }

    // Judges the whole text with its lines joined, so a single wide line makes a text of several
    // lines wide.
    bool isWide(const QString& text) const { return PrinterTicket::_containsNonLatin1(PrinterTicket::_printableText(text)); }

private:
    void writeOne(const QString& text, const EscPosStyle& style, int linesAfter) {
        // Decided line by line: a Latin-1 line takes the plain text path in each print mode, even
        // when its neighbour needs GBK or a bitmap.
        if (!PrinterTicket::_containsNonLatin1(text)) {
            _generator.textLine(EscPosGenerator::latin1(text), style, linesAfter);
            return;
        }
        switch (_settings.chinesePrintMode()) {
        case ChinesePrintMode::raster: {
            const QImage image = PrinterTicket::_rasterizeLine(text, style, _settings.paperWidth());
            // The command counts its width in bytes, rounded up: 576 dots give 72 and 384 give 48.
            // This must match the row length _encodeRasterData uses, or the rows would shift.
            if (!image.isNull()) _generator.rasterImage((image.width() + 7) / 8, image.height(), PrinterTicket::_encodeRasterData(image));
            if (linesAfter > 0) _generator.feed(linesAfter);
            return;
        }
        case ChinesePrintMode::codePage:
            // The selected table stays in force on the printer, so the flag lets the first wide
            // line send the command and later ones skip it.
            if (!_codePageSelected) {
                _generator.raw(QByteArray("\x1B\x74", 2) + QByteArray(1, static_cast<char>(_settings.chineseCodePage() & 0xFF)));
                _codePageSelected = true;
            }
            _generator.textLine(gbk(text), style, linesAfter);
            return;
        case ChinesePrintMode::kanji:
            // Kanji mode is switched on for this line and off again after its line feeds, so that
            // the next Latin-1 line is not read as double-byte text. One feed ends the line
            // itself, hence linesAfter + 1.
            _generator.applyStyle(style);
            _generator.raw(QByteArray("\x1C\x26\x1C\x43", 4) + QByteArray(1, _settings.chineseCodePage() == 1 ? '\x01' : '\x00'));
            _generator.raw(gbk(text));
            _generator.raw(QByteArray(linesAfter + 1, '\n'));
            _generator.raw(QByteArray("\x1C\x2E", 2));
            return;
        }
    }

    static QByteArray gbk(const QString& text) {
        QStringEncoder encoder("GBK");
        return encoder.encode(text);
    }

    const KDSSettings& _settings;
    EscPosGenerator _generator;
    bool _codePageSelected = false;
};

namespace {

// The explicit length keeps the final zero byte, the spacing value; measured as a C string, the
// command would lose it.
const QByteArray kCancelKanjiAndSpacing("\x1C\x2E\x1B\x20\x00", 5);

} // namespace

// "7" becomes "0007", while "12345" and "A7" stay as they are.
std::string PrinterTicket::_formatOrderNumber(const std::string& number) {
    if (!isAllDigits(number) || number.size() >= 4) return number;
    return std::string(4 - number.size(), '0') + number;
}

// The counter-service case comes first and ignores the table. Otherwise a dine-in order shows its
// table: "12" with order 45 gives "Table 12  -  #0045", and "Patio" gives "Patio  -  #0045". A
// blank table, or another order type, falls back to the type's display text.
std::string PrinterTicket::_buildHeaderText(const Order& order) {
    const std::string number = _formatOrderNumber(order.orderNumber());
    const std::string table = order.tableNumber() ? std::string(trimText(*order.tableNumber())) : std::string();
    if (order.isStaffCounterServiceEatHere()) return "Eat Here  -  #" + number;
    std::string label;
    if (order.type() != OrderType::dineIn || table.empty()) label = order.typeDisplay();
    else if (isAllDigits(table)) label = "Table " + table;
    else label = table;
    return label + "  -  #" + number;
}

// With an HH:MM:SS time the prefix takes 23 characters, which leaves 25 of 48 columns or 9 of 32
// for the name. On the narrow paper a 12-character name keeps its first 6 and gets "...", filling
// the line exactly. Lengths count UTF-16 units.
QString PrinterTicket::_buildInfoLine(const QString& time, const QString& stationName, std::int64_t paperWidth) {
    const QString prefix = QStringLiteral("Printed: ") + time + QStringLiteral(" KDS: ");
    const int columns = columnsFor(paperWidth);
    if (prefix.size() >= columns) return QStringLiteral("Printed: ") + time;
    const int room = columns - static_cast<int>(prefix.size());
    if (stationName.size() <= room) return prefix + stationName;
    const int keep = room > 3 ? room - 3 : room;
    return prefix + stationName.left(keep) + QStringLiteral("...");
}

// Looks at UTF-16 units; surrogates lie above 0xFF as well, so an emoji also counts as wide.
bool PrinterTicket::_containsNonLatin1(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() > 0xFF) return true;
    }
    return false;
}

// Blank lines inside the text survive: "a", CR LF, CR LF, "b" gives "a", "" and "b", whereas "a"
// with a closing LF gives just "a".
QStringList PrinterTicket::_printableLines(const QString& text) {
    QStringList lines;
    QString line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i; // CR LF is one break
            lines.append(line);
            line.clear();
            continue;
        }
        if (c == u'\t') line.append(u' ');
        else if (c >= 0x20 && c != 0x7F) line.append(QChar(c));
    }
    // A break that ends the text ends its last line; it adds no empty one.
    if (!line.isEmpty() || lines.isEmpty()) lines.append(line);
    return lines;
}

QString PrinterTicket::_printableText(const QString& text) { return _printableLines(text).join(u' '); }

// A font has one size for both directions, so the larger factor wins: width 1 with height 2 draws
// at 2. Factors outside 1 to 8 count as 1.
int PrinterTicket::_textScale(const EscPosStyle& style) {
    const auto known = [](int factor) { return factor >= 1 && factor <= 8 ? factor : 1; };
    return std::max(known(style.width), known(style.height));
}

QFont PrinterTicket::_rasterFont(const EscPosStyle& style, std::int64_t paperWidth) {
    QFont font;
    QStringList families;
    for (const char* family : rasterFontFamilies) families << QString::fromLatin1(family);
    font.setFamilies(families);
    // Sized in pixels, since one image pixel becomes one printer dot; a double-size line on 80 mm
    // paper is 48 pixels.
    font.setPixelSize(rasterBaseFontSizeFor(paperWidth) * _textScale(style));
    font.setWeight(style.bold ? QFont::Bold : QFont::Normal);
    return font;
}

QImage PrinterTicket::_rasterizeLine(const QString& text, const EscPosStyle& style, std::int64_t paperWidth) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        throw StateError("Drawing a ticket line needs the graphical application");
    }
    const int width = rasterWidthFor(paperWidth);
    const QFont font = _rasterFont(style, paperWidth);
    const Qt::Alignment horizontal = style.align == EscPosAlign::center ? Qt::AlignHCenter
                                     : style.align == EscPosAlign::right ? Qt::AlignRight
                                                                         : Qt::AlignLeft;
    const int flags = Qt::TextWordWrap | Qt::AlignTop | horizontal;
    // Measured in a box of the paper's width and practically unlimited height, so a long text
    // wraps instead of being cut. Drawing below uses the same flags and font, so it breaks at the
    // same places.
    const QRectF bounds = QFontMetricsF(font).boundingRect(QRectF(0, 0, width, 1e6), flags, text);
    // Rounded up so the last pixel row is not lost, and at least 1, because an image of zero
    // height would be null.
    const int height = std::max(1, static_cast<int>(std::ceil(bounds.height())));
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(0, 0, width, height), flags, text);
    painter.end();
    return image;
}

QByteArray PrinterTicket::_encodeRasterData(const QImage& source) {
    // Fixes the byte order to red, green, blue, alpha, which the pixel indexes below rely on.
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888);
    const int bytesPerRow = (image.width() + 7) / 8;
    QByteArray out(static_cast<qsizetype>(bytesPerRow) * image.height(), '\0');
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const uchar* pixel = row + 4 * x;
            const long luminance = std::lround(0.299 * pixel[0] + 0.587 * pixel[1] + 0.114 * pixel[2]);
            // Dark, sufficiently opaque pixels print: the grey edge of a smoothed letter at 128
            // becomes a dot, one at 200 stays white.
            if (pixel[3] > 63 && luminance < 160) {
                // The leftmost dot is the highest bit: x = 10 falls in byte 1 of its row with mask
                // 0x20. Unused bits at the end of a row stay 0, which is white.
                out[static_cast<qsizetype>(y) * bytesPerRow + x / 8] |= static_cast<char>(0x80 >> (x % 8));
            }
        }
    }
    return out;
}

Task<QByteArray> buildPrinterTicket(Order order, std::optional<std::vector<OrderItem>> itemsOverride,
                                    KDSSettings settings, KdsDateTime now) {
    PrinterTicket::Writer writer(settings);
    auto& out = writer.generator();
    const int columns = PrinterTicket::columnsFor(settings.paperWidth());
    const bool raster = settings.chinesePrintMode() == ChinesePrintMode::raster;
    const LanguageMode language = settings.languageMode();
    const QString rule(columns, QLatin1Char('-'));

    out.initialize();
    writer.writeLine(fromUtf8(PrinterTicket::_buildHeaderText(order)), kTitle, 0, /*oneLine=*/true);
    out.raw(QByteArray("\n"));
    // Cut to the paper after its controls are gone, so the cut counts what prints.
    const QString stationName = PrinterTicket::_printableText(fromUtf8(settings.stationName()));
    writer.writeLine(PrinterTicket::_buildInfoLine(timeOfDay(now), stationName, settings.paperWidth()), kPlain, 0,
                     /*oneLine=*/true);
    writer.writeLine(rule, kPlain);

    // The override replaces only the item lines; title, notes and rush marks still come from the
    // order.
    const std::vector<OrderItem>& items = itemsOverride ? *itemsOverride : order.items();
    for (const auto& item : items) {
        // Starts each item with kanji mode off and no extra character spacing, whatever the lines
        // before it left set. It is repeated before the details for the same reason.
        out.raw(kCancelKanjiAndSpacing);
        QString line = QString::number(item.quantity()) + QStringLiteral(" x ") + fromUtf8(item.displayName(language));
        if (settings.printKitchenRemark() && item.kitchenRemark()) {
            const auto remark = trimText(*item.kitchenRemark());
            if (!remark.empty()) line += QStringLiteral(" - ") + fromUtf8(std::string(remark));
        }
        const bool hasDetails = !item.modifiers().empty() || !item.notes().empty();
        writer.writeLine(line, kItem, hasDetails ? 1 : 0);
        out.raw(kCancelKanjiAndSpacing);
        // Details are normally double height at single width. A bitmap line cannot be stretched
        // one way, since _textScale would double its width too, so wide text in raster mode stays
        // at normal size.
        const auto detailStyle = [&](bool bold, const QString& text) {
            return EscPosStyle{bold, EscPosAlign::left, 1, raster && writer.isWide(text) ? 1 : 2};
        };
        for (const auto& modifier : item.modifiers()) {
            const ModifierType type = modifier.type();
            const char* prefix = type == ModifierType::alert ? "!! " : type == ModifierType::warning ? "! " : "- ";
            const QString text = QString::fromLatin1(prefix) + fromUtf8(modifier.displayText(language));
            writer.writeLine(text, detailStyle(type == ModifierType::alert || type == ModifierType::warning, text));
        }
        for (const auto& note : item.notes()) {
            const QString text = QStringLiteral("* ") + fromUtf8(note.displayText(language));
            writer.writeLine(text, detailStyle(true, text));
        }
    }

    const bool hasNotes = order.notes() && !order.notes()->empty();
    if (hasNotes || order.isPriority() || order.isRush()) {
        writer.writeLine(rule, kPlain);
        // An order that is both rush and priority prints the rush mark alone.
        if (order.isRush() || order.isPriority()) {
            writer.writeLine(QStringLiteral("** ") + QString::fromLatin1(order.isRush() ? "RUSH ORDER" : "PRIORITY") +
                                 QStringLiteral(" **"),
                             kTitle);
        }
        if (hasNotes) writer.writeLine(QStringLiteral("Notes: ") + fromUtf8(*order.notes()), kPlain);
    }

    if (settings.cutPaperAfterPrint()) {
        // The feed carries the last printed line past the cutter, and kanji mode is switched off
        // before the cut command goes out.
        out.feed(5);
        out.raw(QByteArray("\x1C\x2E", 2));
        out.fullCut();
    } else {
        out.feed(1);
    }
    co_return out.bytes();
}

} // namespace kds
