#pragma once
// Pixel checks of open popups. Whether a popup hides what lies beneath it:
// the window is grabbed twice, the second time with a loud probe colour laid
// over every item below the popups' overlay; inside the popup (less its
// rounded corners) the two pictures must agree pixel for pixel. And the
// contrast of two colours as the accessibility guidelines compute it.
#include <QColor>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>

namespace kds::test {

// The popup's own item: the parent of its content and background.
inline QQuickItem* popupItemOf(QObject* popup) {
    auto* content = popup ? popup->property("contentItem").value<QQuickItem*>() : nullptr;
    return content ? content->parentItem() : nullptr;
}

// The popup whose content item is `content` (a popup is no item itself).
inline QObject* popupOfContent(QQuickItem* content) {
    return content && content->parentItem() ? content->parentItem()->parent() : nullptr;
}

// The popup's area in the window's logical pixels.
inline QRect popupArea(QObject* popup) {
    QQuickItem* item = popupItemOf(popup);
    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect() : QRect();
}

// The number of pixels inside the popup, `inset` pixels in from its edges,
// that change when the probe lies beneath it: 0 for an opaque popup; -1 when
// the popup is not shown or the probe cannot be made.
inline int pixelsShowingThroughOnce(QQuickWindow& window, QObject* popup, int inset) {
    QQuickItem* item = popupItemOf(popup);
    QQmlEngine* engine = qmlEngine(popup);
    if (!item || !item->isVisible() || !engine) return -1;
    // Just under the overlay that holds the popups, over everything else.
    double overlayZ = 1e6;
    for (QQuickItem* child : window.contentItem()->childItems()) {
        if (child->inherits("QQuickOverlay")) overlayZ = child->z();
    }
    // A popup may still be settling (a list scrolling its current entry into
    // view) after it reports open: wait until two grabs agree, so only the
    // probe can change what the second picture shows.
    QImage plain = window.grabWindow();
    [[maybe_unused]] const bool settled = QTest::qWaitFor([&] {
        QImage again = window.grabWindow();
        const bool same = again == plain;
        plain = std::move(again);
        return same;
    }, 3000);
    QQmlComponent component(engine);
    component.setData("import QtQuick\nRectangle { color: \"#FF00FF\" }", QUrl());
    std::unique_ptr<QQuickItem> probe(qobject_cast<QQuickItem*>(component.create()));
    if (!probe) return -1;
    probe->setParentItem(window.contentItem());
    probe->setZ(overlayZ - 1);
    probe->setSize(window.size());
    const QImage probed = window.grabWindow();
    probe.reset();

    const double ratio = plain.devicePixelRatio();
    const QRect logical = popupArea(popup).adjusted(inset, inset, -inset, -inset);
    const QRect area = QRect(QPoint(std::floor(logical.left() * ratio), std::floor(logical.top() * ratio)),
                             QPoint(std::ceil(logical.right() * ratio), std::ceil(logical.bottom() * ratio)))
                           .intersected(plain.rect());
    if (area.isEmpty() || probed.size() != plain.size()) return -1;
    int changed = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb a = plain.pixel(x, y);
            const QRgb b = probed.pixel(x, y);
            // Antialiased text edges may come out one step apart between grabs.
            if (std::abs(qRed(a) - qRed(b)) > 4 || std::abs(qGreen(a) - qGreen(b)) > 4 ||
                std::abs(qBlue(a) - qBlue(b)) > 4) {
                ++changed;
            }
        }
    }
    return changed;
}

// The software renderer now and then draws a text's antialiased edges a
// little differently between two grabs. What lies beneath a translucent
// popup shows through on every grab, so the fewest of three tries counts.
inline int pixelsShowingThrough(QQuickWindow& window, QObject* popup, int inset = 12) {
    int fewest = pixelsShowingThroughOnce(window, popup, inset);
    for (int attempt = 1; attempt < 3 && fewest > 0; ++attempt) {
        fewest = std::min(fewest, pixelsShowingThroughOnce(window, popup, inset));
    }
    return fewest;
}

// `top` (with its alpha) laid over the opaque `bottom`.
inline QColor over(const QColor& top, const QColor& bottom) {
    const double a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a), top.greenF() * a + bottom.greenF() * (1 - a),
                            top.blueF() * a + bottom.blueF() * (1 - a));
}

inline double relativeLuminance(const QColor& color) {
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// Text of colour `text` over the opaque `background`: 1 (none) to 21.
inline double contrastRatio(const QColor& text, const QColor& background) {
    const double a = relativeLuminance(over(text, background));
    const double b = relativeLuminance(background);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

} // namespace kds::test
