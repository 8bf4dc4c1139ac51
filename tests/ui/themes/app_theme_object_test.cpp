/*
 * Checks the theme object that QML reads: its colours, fonts and text styles, and the dark switch
 * that changes them. Values are mostly read by property name through Qt's meta-object system, the
 * same route a QML binding takes. The last test runs a real QML item against the object to see
 * that bindings follow the switch.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>

#include <memory>

#include "ui/themes/app_theme_object.h"

using namespace kds;

namespace {
QRgb colour(const QObject& object, const char* name) { return object.property(name).value<QColor>().rgba(); }
} // namespace

TEST(AppThemeObjectTest, DarkSwitchSelectsThemeAndNotifiesOnChange) {
    AppThemeObject theme;
    EXPECT_TRUE(theme.dark());
    QSignalSpy spy(&theme, &AppThemeObject::darkChanged);

    struct Row {
        const char* property;
        QRgb dark, light;
    };
    // Roles that differ between the themes show that the switch took effect; primary is the same
    // in both and must survive it.
    const Row rows[] = {
        {"background", 0xFF111827, 0xFFF3F4F6}, {"text", 0xFFF9FAFB, 0xFF111827},
        {"card", 0xFF374151, 0xFFFFFFFF},       {"onPrimary", 0xFF000000, 0xFFFFFFFF},
        {"switchThumbOn", 0xFF2563EB, 0xFFE11D48}, {"border", 0xFF4B5563, 0xFFE5E7EB},
        {"primary", 0xFFE11D48, 0xFFE11D48},    {"schemeBackground", 0xFF121212, 0xFFFFFFFF},
    };
    for (const Row& row : rows) EXPECT_EQ(colour(theme, row.property), row.dark) << row.property;

    // The object starts dark, so this sets the value it already has and must not emit the signal.
    theme.setDark(true);
    EXPECT_EQ(spy.count(), 0);
    // setProperty returns false if the property is unknown or not writable. It makes the one real
    // change; the setDark(false) after it repeats the value, so the count stops at 1.
    ASSERT_TRUE(theme.setProperty("dark", false));
    theme.setDark(false);
    EXPECT_EQ(spy.count(), 1);
    for (const Row& row : rows) EXPECT_EQ(colour(theme, row.property), row.light) << row.property;
    EXPECT_EQ(theme.property("focusedBorderWidth").toDouble(), 2);
}

TEST(AppThemeObjectTest, FontsAndStylesForQml) {
    AppThemeObject theme;
    const QFont display = theme.property("displayLargeFont").value<QFont>();
    EXPECT_EQ(display.pixelSize(), 32);
    EXPECT_EQ(display.weight(), 700);
    EXPECT_EQ(display.families(), QStringList({"Lato", "Noto Sans CJK SC", "Noto Sans CJK TC"}));
    EXPECT_EQ(theme.fontFamilies(), display.families());
    EXPECT_EQ(theme.property("labelSmallFont").value<QFont>().pixelSize(), 10);

    theme.setDark(false);
    // Switching the theme changes colours only, so the font must compare equal to the one read
    // while dark.
    EXPECT_EQ(theme.property("displayLargeFont").value<QFont>(), display);

    const QVariantMap title = theme.textStyle("titleSmall");
    EXPECT_EQ(title.value("fontFamily").toString(), "Lato");
    EXPECT_EQ(title.value("pixelSize").toDouble(), 12);
    EXPECT_EQ(title.value("weight").toInt(), 600);
    EXPECT_EQ(title.value("letterSpacing").toDouble(), 0);
    // The light text colour, because the switch above was already made when the style was read.
    EXPECT_EQ(title.value("color").value<QColor>().rgba(), 0xFF111827u);
    EXPECT_TRUE(theme.textStyle("nope").isEmpty());

    // Weight and spacing given here replace the style's own, while the size of 12 still comes from
    // the style. Without them the style's weight of 600 applies, and an unknown name yields a
    // usable 14 pixel font rather than an error.
    const QFont bolder = theme.styleFont("titleSmall", 700, 1.0);
    EXPECT_EQ(bolder.pixelSize(), 12);
    EXPECT_EQ(bolder.weight(), 700);
    EXPECT_NEAR(bolder.letterSpacing(), 1.0, 1.0 / 64);
    EXPECT_EQ(theme.styleFont("titleSmall").weight(), 600);
    EXPECT_EQ(theme.styleFont("nope").pixelSize(), 14);
}

TEST(AppThemeObjectTest, QmlBindingsFollowTheSwitch) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        GTEST_SKIP() << "needs QT_QPA_PLATFORM=offscreen";
    }
    // Declared before the engine and therefore destroyed after it: a context property is not owned
    // by the context, and bindings may refer to it until the engine is gone.
    AppThemeObject theme;
    QQmlEngine engine;
    engine.rootContext()->setContextProperty("appTheme", &theme);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        Text {
            text: "x"
            color: appTheme.text
            font: appTheme.styleFont("titleMedium", 700, 0.5)
            property font title: appTheme.titleMediumFont
        })",
                      QUrl("qrc:/ui/qml/AppThemeObjectTestHost.qml"));
    // The caller owns the created item. Declared last, it is deleted before the component and
    // engine it depends on.
    std::unique_ptr<QObject> text(component.create());
    ASSERT_TRUE(text) << component.errorString().toStdString();

    EXPECT_EQ(colour(*text, "color"), 0xFFF9FAFBu);
    const QFont font = text->property("font").value<QFont>();
    EXPECT_EQ(font.families(), theme.fontFamilies());
    EXPECT_EQ(font.pixelSize(), 14);
    EXPECT_EQ(font.weight(), 700);
    EXPECT_EQ(text->property("title").value<QFont>().weight(), 600);

    theme.setDark(false);
    // Nothing is set on the item itself; the colour can only change because the binding is
    // evaluated again when the theme notifies.
    EXPECT_EQ(colour(*text, "color"), 0xFF111827u);
}
