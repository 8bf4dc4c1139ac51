/*
 * Keeps the typed quantity as text and derives its number and validity on demand. Key presses,
 * backspace, clear and reset all go through _setEntry, which stores the text with the edited flag
 * and emits the change. Validity depends on both the entry and the maximum, so each place that
 * changes either one samples isValid() first and lets _notifyValidity compare afterwards.
 */
#include "ui/dialogs/quantity_override_state.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace kds {

namespace {

// The entry's worth; none when it is not a number or too large for qint64.
std::optional<qint64> readEntry(const QString& text) {
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return number;
}

} // namespace

QuantityOverrideState::QuantityOverrideState(QObject* parent) : QObject(parent) {}

void QuantityOverrideState::setInitialQuantity(qint64 quantity) {
    if (quantity != _initialQuantity) {
        _initialQuantity = quantity;
        emit initialQuantityChanged();
    }
    // Runs even when the quantity is unchanged, so setting the same value again still discards
    // typed digits.
    reset();
}

void QuantityOverrideState::setMaxQuantity(qint64 quantity) {
    if (quantity == _maxQuantity) return;
    const bool wasValid = isValid();
    // The entry is left alone: with 50 entered, lowering the maximum to 20 makes it invalid, not
    // shorter.
    _maxQuantity = quantity;
    emit maxQuantityChanged();
    _notifyValidity(wasValid);
}

qint64 QuantityOverrideState::value() const { return readEntry(_input).value_or(0); }

bool QuantityOverrideState::isValid() const {
    const qint64 current = value();
    return current >= 0 && current <= _maxQuantity;
}

void QuantityOverrideState::reset() { _setEntry(QString::number(_initialQuantity), false); }

void QuantityOverrideState::pressDigit(int d) {
    if (d < 0 || d > 9) return;
    const QString digit = QString::number(d);
    // From an untouched 12, pressing 5 gives "5" and then 3 gives "53"; on "0", 7 gives "7".
    const bool extends = _edited && !_input.isEmpty() && _input != QStringLiteral("0");
    QString candidate = extends ? _input + digit : digit;
    // A candidate too long to read is certainly beyond any maximum.
    const auto worth = readEntry(candidate);
    if (!worth || *worth > _maxQuantity) return;
    _setEntry(std::move(candidate), true);
}

void QuantityOverrideState::backspace() {
    if (_input.isEmpty()) return;
    _setEntry(_input.chopped(1), true);
}

void QuantityOverrideState::clear() { _setEntry(QString(), true); }

QSizeF QuantityOverrideState::dialogSize(const QSizeF& windowSize) {
    return {dialogWidth(windowSize.width()), dialogHeight(windowSize.height())};
}

qreal QuantityOverrideState::dialogWidth(qreal windowWidth) {
    // A 400 wide window gives 400 - 48 = 352, a 1000 wide one the cap of 430, and one narrower
    // than 48 gives 0.
    return std::max<qreal>(0, std::min(windowWidth - 2 * kWindowMargin, kMaxWidth));
}

qreal QuantityOverrideState::dialogHeight(qreal windowHeight) {
    return std::max<qreal>(0, std::min(windowHeight - 2 * kWindowMargin, kMaxHeight));
}

void QuantityOverrideState::_setEntry(QString input, bool edited) {
    // The flag counts as a change too: typing 5 over an initial 5 keeps the text, but the next
    // digit must now extend it.
    if (input == _input && edited == _edited) return;
    const bool wasValid = isValid();
    _input = std::move(input);
    _edited = edited;
    emit entryChanged();
    _notifyValidity(wasValid);
}

void QuantityOverrideState::_notifyValidity(bool wasValid) {
    if (isValid() != wasValid) emit validityChanged();
}

} // namespace kds
