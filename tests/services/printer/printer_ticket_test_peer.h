/*
 * Passes calls straight through to static functions of PrinterTicket, so a test can check one step
 * without building a whole ticket. Four of them deal with text and three with bitmaps, where the
 * image from rasterizeLine() can go on into encodeRasterData().
 */
#pragma once
// The ticket's pieces one by one, for the tests that pin each of them.
#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

#include "services/printer/printer_ticket.h"

namespace kds {

// Keep these as plain forwards: any logic added here would be tested in place of the ticket's own.
class PrinterTicketTestPeer {
public:
    static std::string buildHeaderText(const Order& order) { return PrinterTicket::_buildHeaderText(order); }
    static QString buildInfoLine(const QString& time, const QString& stationName, std::int64_t paperWidth) {
        return PrinterTicket::_buildInfoLine(time, stationName, paperWidth);
    }
    static bool containsNonLatin1(const QString& text) { return PrinterTicket::_containsNonLatin1(text); }
    static QStringList printableLines(const QString& text) { return PrinterTicket::_printableLines(text); }
    static QFont rasterFont(const EscPosStyle& style, std::int64_t paperWidth) {
        return PrinterTicket::_rasterFont(style, paperWidth);
    }
    static QImage rasterizeLine(const QString& text, const EscPosStyle& style, std::int64_t paperWidth) {
        return PrinterTicket::_rasterizeLine(text, style, paperWidth);
    }
    static QByteArray encodeRasterData(const QImage& image) { return PrinterTicket::_encodeRasterData(image); }
};

} // namespace kds
