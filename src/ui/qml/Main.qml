import QtQuick
import QtQuick.Controls.Material

// The application window: theme, language and the stack of screens. The
// colours glide over 200 ms when the theme switches between dark and light.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    title: "VelkoKDS Clover"
    x: 10
    y: 10
    width: 1280
    height: 720
    visible: true

    // The language code alone, without a country.
    locale: Qt.locale(languageScope.languageCode)

    property color screenColor: appTheme.background
    property color textColor: appTheme.text
    property color surfaceColor: appTheme.surface
    Behavior on screenColor { ColorAnimation { duration: 200 } }
    Behavior on textColor { ColorAnimation { duration: 200 } }
    Behavior on surfaceColor { ColorAnimation { duration: 200 } }

    Material.theme: appTheme.dark ? Material.Dark : Material.Light
    Material.accent: appTheme.primary
    Material.primary: appTheme.primary
    Material.background: surfaceColor
    Material.foreground: textColor
    color: screenColor
    font: appTheme.bodyMediumFont

    // The home screen, and above every screen the update prompt's host.
    Item {
        id: screens
        objectName: "app-screens"
        anchors.fill: parent

        // The main screen is the one root page; the settings page is pushed
        // above it as a full page and popped to go back.
        StackView {
            id: pageStack
            objectName: "page-stack"
            anchors.fill: parent
            initialItem: home
            // The page on top gets the keys.
            onCurrentItemChanged: if (currentItem) currentItem.forceActiveFocus()

            MainScreen {
                id: home
                onSettingsRequested: window.openSettingsPage()
            }
        }

        KdsAppUpdatePromptHost {
        }
    }

    function openSettingsPage() {
        if (pageStack.depth > 1)
            return;
        const component = Qt.createComponent("SettingsScreen.qml");
        if (component.status !== Component.Ready) {
            console.log("Main: settings page unavailable: " + component.errorString());
            return;
        }
        pageStack.push(component);
    }
}
