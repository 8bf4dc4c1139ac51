#pragma once
// CardFormat in QML: the few values of the order card that QML cannot work
// out itself with the card's own rules, as one singleton of "Kds.Card".
#include <QObject>
#include <QString>
#include <QVariant>

#include "ui/widgets/order_card/card_text_measurer.h"

namespace kds {

class CardFormat : public QObject {
    Q_OBJECT

public:
    explicit CardFormat(QObject* parent = nullptr) : QObject(parent) {}

    // The type bar's elapsed-time label from startMs to endMs, or to nowMs
    // while endMs is null or undefined (all milliseconds since the epoch).
    Q_INVOKABLE QString timerLabel(double startMs, const QVariant& endMs, double nowMs) const;

    // Room for the timer label in a type bar row of rowWidth: the chip takes
    // at most 48 % of the row, less its inner padding of 6 and 10.
    Q_INVOKABLE double timerTextRoom(double rowWidth) const { return timerChipTextRoom(rowWidth); }

    // The timer chip's height in a row of rowWidth: the taller of "99d+" and
    // "00:00" (15 px weight 700), scaled down as the narrower of the two would
    // be to fit the room, plus its padding of 4 above and below.
    Q_INVOKABLE double timerChipHeight(double rowWidth) const;
};

} // namespace kds
