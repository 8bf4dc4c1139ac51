#pragma once
// The keypad of the quantity dialog: the entry as typed, what it is worth and
// whether Save may take it. QML creates one per dialog (Kds.Dialogs) and binds
// the entry box and the Save button to it; the keys call pressDigit,
// backspace and clear.
//
// The entry starts as the starting value; until the first key press a digit
// replaces it rather than extending it. A digit that would take the entry past
// maxQuantity is refused and changes nothing, so the entry never exceeds the
// maximum and never has a leading zero except the single digit "0".
#include <QObject>
#include <QSizeF>
#include <QString>

namespace kds {

class QuantityOverrideState : public QObject {
    Q_OBJECT
    // Setting the starting value starts the entry over (as reset() does).
    Q_PROPERTY(qint64 initialQuantity READ initialQuantity WRITE setInitialQuantity NOTIFY initialQuantityChanged)
    Q_PROPERTY(qint64 maxQuantity READ maxQuantity WRITE setMaxQuantity NOTIFY maxQuantityChanged)
    Q_PROPERTY(QString input READ input NOTIFY entryChanged)
    Q_PROPERTY(bool edited READ edited NOTIFY entryChanged)
    Q_PROPERTY(qint64 value READ value NOTIFY entryChanged)
    Q_PROPERTY(bool isValid READ isValid NOTIFY validityChanged)
    // The entry, or "0" while it is empty.
    Q_PROPERTY(QString displayText READ displayText NOTIFY entryChanged)

public:
    // Below this content height the dialog uses its compact sizes.
    static constexpr qreal kCompactBelowContentHeight = 540;
    // Space kept between the dialog and the window's edges, and its largest size.
    static constexpr qreal kWindowMargin = 24;
    static constexpr qreal kMaxWidth = 430;
    static constexpr qreal kMaxHeight = 640;

    explicit QuantityOverrideState(QObject* parent = nullptr);

    qint64 initialQuantity() const { return _initialQuantity; }
    void setInitialQuantity(qint64 quantity);
    qint64 maxQuantity() const { return _maxQuantity; }
    void setMaxQuantity(qint64 quantity);

    const QString& input() const { return _input; }
    bool edited() const { return _edited; }
    // The entry read as an integer; 0 when empty or unreadable.
    qint64 value() const;
    // The entry is not negative and at most maxQuantity.
    bool isValid() const;
    QString displayText() const { return _input.isEmpty() ? QStringLiteral("0") : _input; }

    // The entry back to the starting value, not yet edited.
    Q_INVOKABLE void reset();
    // d is one decimal digit, 0 to 9; anything else is ignored.
    Q_INVOKABLE void pressDigit(int d);
    Q_INVOKABLE void backspace();
    Q_INVOKABLE void clear();

    Q_INVOKABLE static bool isCompact(qreal contentHeight) { return contentHeight < kCompactBelowContentHeight; }
    // The dialog's size in a window of the given size.
    Q_INVOKABLE static QSizeF dialogSize(const QSizeF& windowSize);
    Q_INVOKABLE static qreal dialogWidth(qreal windowWidth);
    Q_INVOKABLE static qreal dialogHeight(qreal windowHeight);

signals:
    void initialQuantityChanged();
    void maxQuantityChanged();
    void entryChanged();
    void validityChanged();

private:
    void _setEntry(QString input, bool edited);
    void _notifyValidity(bool wasValid);

    qint64 _initialQuantity = 0;
    qint64 _maxQuantity = 0;
    QString _input = QStringLiteral("0");
    bool _edited = false;
};

} // namespace kds
