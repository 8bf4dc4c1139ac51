#pragma once
// The statistics state: registered by the service wiring and provided by the
// application shell so the interface has a place for it. It holds nothing;
// nothing reads or changes it yet.
#include <QObject>

namespace kds {

class StatisticsProvider : public QObject {
    Q_OBJECT

public:
    explicit StatisticsProvider(QObject* parent = nullptr) : QObject(parent) {}

signals:
    void changed();
};

} // namespace kds
