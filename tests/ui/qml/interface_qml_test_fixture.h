#pragma once
// The board fixture with everything the settings page needs as well (the
// screens and theme states, the settings page's QML types), so a test can
// load the rail, the settings page or any one panel in any interface
// language.
#include <QQuickItem>
#include <QTest>

#include <functional>
#include <memory>

#include "app/app_entry.h"
#include "l10n/app_strings.h"
#include "providers/screens_provider.h"
#include "providers/theme_provider.h"
#include "ui/qml/board_qml_test_fixture.h"

namespace kds::test {

inline constexpr const char* kInterfaceLanguages[] = {"en", "fr", "es", "pt", "ja", "zh"};

class InterfaceQmlTest : public BoardQmlTest {
protected:
    void SetUp() override {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) prepareInterface();
        BoardQmlTest::SetUp();
        if (IsSkipped() || !provider) return;
        screensProvider = std::make_unique<ScreensProvider>(*screenComm);
        runTask(settingsProvider->init());
        start();
    }
    void TearDown() override {
        window.reset();
        qml.reset();
        drainEvents();
        setLanguage("en");
        screensProvider.reset();
        BoardQmlTest::TearDown();
    }

    void setLanguage(const char* code) {
        languageScope.setLanguageCode(QString::fromLatin1(code));
        AppStrings::setCurrentLanguage(code);
        drainEvents();
    }

    // An application window of the given size holding `body`; false with a
    // failure recorded.
    bool loadApplicationWindow(const QByteArray& body, int width, int height) {
        return loadApplicationWindowWith(body, width, height, {});
    }
    // The same, with more context properties set by `publish` first.
    bool loadApplicationWindowWith(const QByteArray& body, int width, int height,
                                   const std::function<void(QQmlContext*)>& publish) {
        qml = std::make_unique<QQmlEngine>();
        auto* context = qml->rootContext();
        if (publish) publish(context);
        context->setContextProperty("ordersProvider", provider.get());
        context->setContextProperty("settingsProvider", settingsProvider.get());
        context->setContextProperty("screensProvider", screensProvider.get());
        context->setContextProperty("themeProvider", &themeProvider);
        context->setContextProperty("appTheme", &theme);
        context->setContextProperty("languageScope", &languageScope);
        context->setContextProperty("boardClock", boardClock.get());
        context->setContextProperty("displayScale", &displayScale);
        QQmlComponent component(qml.get());
        component.setData("import QtQuick\nimport QtQuick.Controls.Material\nApplicationWindow {\n width: " +
                              QByteArray::number(width) + "; height: " + QByteArray::number(height) +
                              "; visible: true\n font: appTheme.bodyMediumFont\n" + body + "\n}",
                          QUrl("qrc:/ui/qml/InterfaceQmlTestHost.qml"));
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        if (!window) {
            ADD_FAILURE() << component.errorString().toStdString();
            return false;
        }
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
        return true;
    }

    void settle() {
        drainEvents();
        if (window) window->grabWindow();
        drainEvents();
    }

    std::unique_ptr<ScreensProvider> screensProvider;
    ThemeProvider themeProvider;
};

} // namespace kds::test
