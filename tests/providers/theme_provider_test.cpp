/*
 * Reads the theme mode through both the getter and the Qt property, and counts change signals with
 * a spy.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "providers/theme_provider.h"

using namespace kds;

TEST(ThemeProviderTest, StartsDarkAndNotifiesOnlyOnChange) {
    ThemeProvider theme;
    EXPECT_TRUE(theme.isDarkMode());
    EXPECT_TRUE(theme.property("isDarkMode").toBool());
    QSignalSpy spy(&theme, &ThemeProvider::isDarkModeChanged);

    theme.setDarkMode(true);
    EXPECT_EQ(spy.count(), 0);
    theme.setDarkMode(false);
    theme.setDarkMode(false);
    EXPECT_FALSE(theme.isDarkMode());
    EXPECT_EQ(spy.count(), 1);
    // Calling by name works only while the method is registered with the meta-object system.
    QMetaObject::invokeMethod(&theme, "setDarkMode", Q_ARG(bool, true));
    EXPECT_TRUE(theme.isDarkMode());
    EXPECT_EQ(spy.count(), 2);
}
