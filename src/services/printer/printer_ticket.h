#pragma once
// The kitchen ticket as ESC/POS bytes (see escpos_generator.h for the bytes of
// each command), built whole in memory:
//   ESC @
//   title      bold, centred, 2x2: "<label>  -  #<number>" or "Eat Here  -  #<number>"
//   LF
//   info       plain: "Printed: HH:MM:SS KDS: <station>" cut to the paper's columns
//   rule       48 (80 mm) or 32 "-"
//   per item   FS . ESC SP 0, "<qty> x <name>[ - <remark>]" bold 2x2 (one
//              extra LF when it has modifiers or notes), FS . ESC SP 0,
//              modifiers "!! " / "! " / "- " and notes "* ", normal width,
//              double height (normal in raster mode for a wide line)
//   closing    when notes, rush or priority: rule, "** RUSH ORDER **" or
//              "** PRIORITY **" bold centred 2x2, "Notes: <notes>"
//   end        ESC d 5, FS ., GS V 0 with cutting; ESC d 1 without
// A line holding a character above U+00FF is printed by chinesePrintMode:
// kanji (FS &, FS C n, GBK, LF, FS .), codePage (ESC t n once per ticket, then
// the GBK text line) or raster (the line drawn as a bitmap, GS v 0).
// Texts come from tickets and the point of sale: in every printed text a TAB
// becomes a space and a line break (CR LF, CR or LF) starts a new printed line
// in the same style (a space in the title and the info line), then the other
// C0 control characters and DEL are removed before it is encoded, so that no
// item name can cut the paper, open the drawer or switch the printer's mode.
#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

#include "core/async/task.h"
#include "core/utils/kds_date_time.h"
#include "data/models/kds_settings.h"
#include "data/models/order.h"
#include "data/models/order_item.h"
#include "services/printer/escpos_generator.h"

namespace kds {

Task<QByteArray> buildPrinterTicket(Order order, std::optional<std::vector<OrderItem>> itemsOverride,
                                    KDSSettings settings, KdsDateTime now);

// The pieces of the ticket, named as the ticket layout names them;
// buildPrinterTicket puts them together.
class PrinterTicket {
public:
    static constexpr const char* rasterFontFamilies[] = {"Microsoft YaHei", "SimSun", "PingFang SC",
                                                         "Noto Sans CJK SC", "Arial Unicode MS"};

    static int columnsFor(std::int64_t paperWidth) { return paperWidth == 80 ? 48 : 32; }
    static int rasterWidthFor(std::int64_t paperWidth) { return paperWidth == 80 ? 576 : 384; }
    static int rasterBaseFontSizeFor(std::int64_t paperWidth) { return paperWidth == 80 ? 24 : 22; }

private:
    friend Task<QByteArray> buildPrinterTicket(Order order, std::optional<std::vector<OrderItem>> itemsOverride,
                                               KDSSettings settings, KdsDateTime now);
    friend class PrinterTicketTestPeer;
    // Writes the lines of one ticket (see the .cpp).
    class Writer;

    // All-digit numbers padded with "0" to 4 digits, others as they stand.
    static std::string _formatOrderNumber(const std::string& number);
    static std::string _buildHeaderText(const Order& order);
    static QString _buildInfoLine(const QString& time, const QString& stationName, std::int64_t paperWidth);
    static bool _containsNonLatin1(const QString& text);
    // The printed lines of a text: TAB as a space, split at each line break
    // (a break at the very end adds no empty line), other C0 controls and DEL
    // removed; never empty.
    static QStringList _printableLines(const QString& text);
    // The same on one line: the lines joined by a space.
    static QString _printableText(const QString& text);
    static int _textScale(const EscPosStyle& style);
    // The fallback families in order, the base size times the scale, bold when emphasised.
    static QFont _rasterFont(const EscPosStyle& style, std::int64_t paperWidth);
    // The line drawn black on white, W dots wide and as high as its layout.
    static QImage _rasterizeLine(const QString& text, const EscPosStyle& style, std::int64_t paperWidth);
    static QByteArray _encodeRasterData(const QImage& image);
};

} // namespace kds
