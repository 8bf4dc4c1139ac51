// The settings page's information rows as QML: the station card shows one
// address, the System panel the program's own version and build number, and
// each row's label and value stand on one baseline in every language
// (Chinese and Japanese labels come from the taller CJK font).
#include <QQmlContext>
#include <QTextLayout>

#include <string>
#include <vector>

#include "ui/qml/interface_qml_test_fixture.h"
#include "ui/screens/settings/settings_screen_controller.h"

namespace kds::test {
namespace {

// The first line's baseline of a Text or TextEdit in scene coordinates, from
// the item's own font, text and width.
double firstBaseline(QQuickItem* text) {
    const QFont font = text->property("font").value<QFont>();
    const QString shown = text->property("text").toString().section(QLatin1Char('\n'), 0, 0);
    QTextLayout layout(shown, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(text->width());
    layout.endLayout();
    return text->mapToScene(QPointF(0, text->property("topPadding").toDouble())).y() + line.ascent();
}

class SettingsInfoRowsTest : public InterfaceQmlTest {
protected:
    // A panel over a controller whose loaders give these results.
    bool loadPanel(const char* panel, std::vector<QString> addresses, SettingsScreenMetadata metadata) {
        controller = std::make_unique<SettingsScreenController>();
        controller->setSettingsProvider(settingsProvider.get());
        controller->setLoaders(
            [addresses]() -> Task<std::vector<QString>> { co_return addresses; },
            [metadata]() -> Task<SettingsScreenMetadata> { co_return metadata; });
        runTask(controller->init());
        return loadWith(panel);
    }
    // A panel over the standard controller, as the page makes it.
    bool loadPanelOverStandardController(const char* panel) {
        controller = std::make_unique<SettingsScreenController>();
        controller->setSettingsProvider(settingsProvider.get());
        controller->start();
        if (!QTest::qWaitFor([&] { return !controller->isDetectingIp(); }, 5000)) return false;
        return loadWith(panel);
    }
    bool loadWith(const char* panel) {
        const QByteArray body = QByteArray(" Flickable { anchors.fill: parent; contentHeight: 2000\n  ") + panel +
                                " { objectName: \"panel\"; width: 720; controller: testController } }";
        return loadApplicationWindowWith(body, 1280, 720, [this](QQmlContext* context) {
            context->setContextProperty("testController", controller.get());
        });
    }
    QString text(const char* name) const {
        QQuickItem* item = find(name);
        return item ? item->property("text").toString() : QStringLiteral("<no %1>").arg(name);
    }

    std::unique_ptr<SettingsScreenController> controller;
};

TEST_F(SettingsInfoRowsTest, StationCardShowsOneAddressTheIPv4One) {
    ASSERT_TRUE(loadPanel("SettingsStationPanel", {"192.168.1.4", "10.0.0.8", "2001:db8::4"}, {"1.0.0", "5"}));
    EXPECT_EQ(text("settings-device-ip-value"), "192.168.1.4");
}

TEST_F(SettingsInfoRowsTest, SystemPanelShowsTheProgramsVersionAndBuild) {
    ASSERT_TRUE(loadPanelOverStandardController("SettingsSystemPanel"));
    EXPECT_EQ(text("settings-app-version-value"), "1.0.0");
    EXPECT_EQ(text("settings-build-number-value"), "5");
}

TEST_F(SettingsInfoRowsTest, LabelAndValueShareOneBaselineInEveryLanguage) {
    for (const char* language : kInterfaceLanguages) {
        setLanguage(language);
        for (const char* panel : {"SettingsSystemPanel", "SettingsStationPanel"}) {
            ASSERT_TRUE(loadPanel(panel, {"192.168.1.4"}, {"1.0.0", "5"})) << panel;
            for (const char* tile : {"settings-app-version", "settings-build-number", "settings-station-name",
                                     "settings-device-ip", "settings-device-id"}) {
                QQuickItem* label = find((std::string(tile) + "-label").c_str());
                QQuickItem* value = find((std::string(tile) + "-value").c_str());
                if (!label && !value) continue; // the other panel's row
                ASSERT_NE(label, nullptr) << tile;
                ASSERT_NE(value, nullptr) << tile;
                EXPECT_NEAR(firstBaseline(label), firstBaseline(value), 1.0)
                    << language << " " << tile << ": \"" << label->property("text").toString().toStdString()
                    << "\" / \"" << value->property("text").toString().toStdString() << "\"";
            }
            window.reset();
            qml.reset();
            drainEvents();
        }
    }
}

} // namespace
} // namespace kds::test
