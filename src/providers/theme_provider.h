#pragma once
// The dark-mode flag the application root picks its theme by. Dark at every
// start: it is not seeded from the stored settings, whose own flag the
// dark-mode switch sets beside this one.
#include <QObject>

namespace kds {

class ThemeProvider : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isDarkMode READ isDarkMode NOTIFY isDarkModeChanged)

public:
    explicit ThemeProvider(QObject* parent = nullptr);

    bool isDarkMode() const { return _isDarkMode; }
    // Notifies only when the value changes.
    Q_INVOKABLE void setDarkMode(bool value);

signals:
    void isDarkModeChanged();

private:
    bool _isDarkMode = true;
};

} // namespace kds
