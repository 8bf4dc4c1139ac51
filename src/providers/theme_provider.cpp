/*
 * Stores the dark-mode flag before emitting, so slots reading it see the new value.
 */
#include "providers/theme_provider.h"

namespace kds {

ThemeProvider::ThemeProvider(QObject* parent) : QObject(parent) {}

void ThemeProvider::setDarkMode(bool value) {
    if (value == _isDarkMode) return;
    _isDarkMode = value;
    emit isDarkModeChanged();
}

} // namespace kds
