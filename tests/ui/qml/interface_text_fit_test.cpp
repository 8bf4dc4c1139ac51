// The rail's and the settings side list's texts in all six interface
// languages at the standard display size, in a 1280 x 720 and a 1920 x 1080
// window: no text is elided, none needs more width than its item has (the
// rail's labels would otherwise be shrunk to fit), and none has a smaller
// font than the same text in English.
#include <QTextLayout>

#include <algorithm>
#include <map>
#include <string>

#include "ui/qml/interface_qml_test_fixture.h"
#include "ui/screens/settings/settings_screen_controller.h"

namespace kds::test {
namespace {

struct WindowSize {
    int width;
    int height;
};
constexpr WindowSize kWindowSizes[] = {{1280, 720}, {1920, 1080}};

// The widest line of the item's text laid out in its font at full size.
double naturalWidth(QQuickItem* text) {
    const QFont font = text->property("font").value<QFont>();
    double widest = 0;
    for (const QString& line : text->property("text").toString().split(QLatin1Char('\n'))) {
        QTextLayout layout(line, font);
        layout.beginLayout();
        QTextLine laid = layout.createLine();
        if (laid.isValid()) {
            laid.setLineWidth(1e6);
            widest = std::max(widest, laid.naturalTextWidth());
        }
        layout.endLayout();
    }
    return widest;
}

class InterfaceTextFitTest : public InterfaceQmlTest {
protected:
    // Checks one text item in the current language; `key` names it across
    // languages (its element key and the state it was seen in).
    void check(const std::string& language, const std::string& key, QQuickItem* text) {
        if (text == nullptr) {
            ADD_FAILURE() << language << ": no " << key;
            return;
        }
        const QString shown = text->property("text").toString();
        const int pixelSize = text->property("font").value<QFont>().pixelSize();
        const double needed = naturalWidth(text);
        EXPECT_FALSE(text->property("truncated").toBool()) << language << " " << key << " elided: " << shown.toStdString();
        EXPECT_LE(needed, text->width()) << language << " " << key << " \"" << shown.toStdString() << "\" needs "
                                         << needed << " of " << text->width();
        if (language == "en") {
            englishSize[key] = pixelSize;
        } else {
            EXPECT_GE(pixelSize, englishSize[key]) << language << " " << key << " " << shown.toStdString();
        }
    }

    std::map<std::string, int> englishSize;
};

TEST_F(InterfaceTextFitTest, RailLabelsFitAtFullSizeInEveryLanguage) {
    runTask(settingsProvider->setDisplaySize(KdsDisplaySize::standard));
    for (const WindowSize size : kWindowSizes) {
        ASSERT_TRUE(loadApplicationWindow(" LeftSidebar { objectName: \"rail\"; height: parent.height }", size.width,
                                          size.height));
        QQuickItem* rail = find("rail");
        ASSERT_NE(rail, nullptr);
        for (const char* language : kInterfaceLanguages) {
            setLanguage(language);
            for (const bool barsShown : {true, false}) {
                rail->setProperty("showSummary", barsShown);
                rail->setProperty("showSearch", barsShown);
                settle();
                const std::string state = std::to_string(size.width) + (barsShown ? " shown " : " hidden ");
                for (const char* name : {"sidebar-open-label", "sidebar-average-label", "rail-button-filter-label",
                                         "rail-button-recall-label", "rail-button-summary-label",
                                         "rail-button-search-label", "rail-button-settings-label"}) {
                    check(language, state + name, find(name));
                }
            }
        }
    }
}

TEST_F(InterfaceTextFitTest, SideListLabelsFitSelectedOrNotInEveryLanguage) {
    runTask(settingsProvider->setDisplaySize(KdsDisplaySize::standard));
    const char* const sections[] = {"station-network", "display", "orders", "timing", "sound", "printer",
                                    "screen-communication", "system-maintenance"};
    for (const WindowSize size : kWindowSizes) {
        ASSERT_TRUE(loadApplicationWindow(" SettingsScreen { anchors.fill: parent }", size.width, size.height));
        auto* controller = window->findChild<SettingsScreenController*>();
        ASSERT_NE(controller, nullptr);
        for (const char* language : kInterfaceLanguages) {
            setLanguage(language);
            for (const char* selected : sections) {
                controller->selectSectionById(QString::fromLatin1(selected));
                settle();
                const std::string state = std::to_string(size.width) + " ";
                check(language, state + "title", find("kds-settings-sidebar-title"));
                for (const char* section : sections) {
                    const std::string name = std::string("kds-settings-nav-") + section + "-label";
                    const bool isSelected = std::string(section) == selected;
                    check(language, state + name + (isSelected ? " selected" : ""), find(name.c_str()));
                }
            }
        }
    }
}

} // namespace
} // namespace kds::test
