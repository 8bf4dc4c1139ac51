#pragma once
// KdsDisplayScale for QML: the side rail and the settings screen call
// `displayScale.resolve(width, height, settings.displaySize)` on each layout.
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace kds {

class KdsDisplayScaleObject : public QObject {
    Q_OBJECT

public:
    explicit KdsDisplayScaleObject(QObject* parent = nullptr) : QObject(parent) {}

    // displaySize is the setting's stored name ("auto", "standard", "large",
    // "extra_large"); an unknown name counts as "auto" and is logged. Gives a
    // map of the six KdsDisplayMetrics fields by their names.
    Q_INVOKABLE QVariantMap resolve(qreal windowWidth, qreal windowHeight, const QString& displaySize) const;
};

} // namespace kds
