/*
 * Builds the printer's byte stream in memory by appending to one buffer; sending it is left to
 * others. The remembered style stands for what the printer has in force after those bytes, and
 * style commands are left out on the strength of it. A job therefore starts with initialize, which
 * resets both sides together. Style commands added as raw bytes are not noticed.
 */
#include "services/printer/escpos_generator.h"

namespace kds {

namespace {
constexpr char ESC = 0x1B;
constexpr char GS = 0x1D;
constexpr char FS = 0x1C;

QByteArray command(std::initializer_list<int> bytes) {
    QByteArray out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (const int b : bytes) out.append(static_cast<char>(b));
    return out;
}
} // namespace

void EscPosGenerator::initialize() {
    _bytes += command({ESC, '@'});
    _style = EscPosStyle{};
}

void EscPosGenerator::applyStyle(const EscPosStyle& style) {
    if (style.align != _style.align) _bytes += command({ESC, 'a', '0' + static_cast<int>(style.align)});
    if (style.bold != _style.bold) _bytes += command({ESC, 'E', style.bold ? 1 : 0});
    if (style.width != _style.width || style.height != _style.height) {
        // Width 2 and height 3 give 1*16 + 2 = 18.
        _bytes += command({GS, '!', (style.width - 1) * 16 + (style.height - 1)});
    }
    _style = style;
}

void EscPosGenerator::textLine(const QByteArray& text, const EscPosStyle& style, int linesAfter) {
    _bytes += command({ESC, '$', 0, 0});
    applyStyle(style);
    _bytes += command({FS, '.'});
    _bytes += text;
    _bytes += QByteArray(linesAfter + 1, '\n');
}

void EscPosGenerator::feed(int lines) { _bytes += command({ESC, 'd', lines}); }

void EscPosGenerator::fullCut() { _bytes += command({GS, 'V', '0'}); }

void EscPosGenerator::rasterImage(int bytesPerRow, int rows, const QByteArray& packed) {
    // Both sizes go out low byte first, in 16 bits: 300 rows become 44 and 1, as 300 = 256 + 44.
    _bytes += command({GS, 'v', '0', 0, bytesPerRow & 0xFF, (bytesPerRow >> 8) & 0xFF, rows & 0xFF, (rows >> 8) & 0xFF});
    _bytes += packed;
}

QByteArray EscPosGenerator::latin1(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case 0x2019:
        case 0x00B4: out.append('\''); break;
        case 0x00BB: out.append('"'); break;
        case 0x00A0: out.append(' '); break;
        case 0x2022: out.append('.'); break;
        // The loop runs over UTF-16 units, so a character stored as a surrogate pair gives two
        // question marks.
        default: out.append(c.unicode() <= 0xFF ? static_cast<char>(c.unicode()) : '?');
        }
    }
    return out;
}

} // namespace kds
