#pragma once
// A small ESC/POS command generator for kitchen tickets. It keeps the current
// text style and emits a style command only when the style changes.
//
// Bytes it writes (hexadecimal):
//   ESC @            1B 40          initialise; the style becomes plain
//   ESC a n          1B 61 n        align, n = 30 left, 31 centre, 32 right
//   ESC E n          1B 45 n        emphasis, n = 01 on, 00 off
//   GS ! n           1D 21 n        size, n = (width-1)*16 + (height-1)
//   ESC $ 0 0        1B 24 00 00    absolute print position 0
//   FS .             1C 2E          cancel Chinese character mode
//   FS &             1C 26          select Chinese character mode
//   FS C n           1C 43 n        Chinese code system, n = 00 or 01
//   ESC SP n         1B 20 n        right-side character spacing
//   ESC t n          1B 74 n        select character code table
//   ESC d n          1B 64 n        print and feed n lines
//   GS V 0           1D 56 30       full cut
//   GS v 0 m         1D 76 30 00 xL xH yL yH d...   raster image, xL/xH the
//                    bytes per row, yL/yH the rows, MSB the leftmost dot
//   LF               0A
#include <QByteArray>
#include <QString>

#include <cstdint>

namespace kds {

enum class EscPosAlign { left = 0, center = 1, right = 2 };

struct EscPosStyle {
    bool bold = false;
    EscPosAlign align = EscPosAlign::left;
    int width = 1;  // 1..8
    int height = 1; // 1..8

    bool operator==(const EscPosStyle&) const = default;
};

class EscPosGenerator {
public:
    const QByteArray& bytes() const { return _bytes; }
    const EscPosStyle& style() const { return _style; }

    // ESC @; the current style becomes plain.
    void initialize();
    void raw(const QByteArray& bytes) { _bytes += bytes; }
    // The commands of the style fields that differ from the current style,
    // in the order alignment, emphasis, size; the style becomes current.
    void applyStyle(const EscPosStyle& style);
    // One text line: ESC $ 0 0, the style changes, FS ., the text bytes and
    // linesAfter + 1 LF.
    void textLine(const QByteArray& text, const EscPosStyle& style, int linesAfter);
    void feed(int lines);
    void fullCut();
    // GS v 0 with m = 0 and the packed rows.
    void rasterImage(int bytesPerRow, int rows, const QByteArray& packed);

    // Latin-1 bytes of a text: U+2019 and U+00B4 become ', U+00BB ", U+00A0 a
    // space and U+2022 a full stop; characters beyond Latin-1 become '?'.
    static QByteArray latin1(const QString& text);

private:
    QByteArray _bytes;
    EscPosStyle _style;
};

} // namespace kds
