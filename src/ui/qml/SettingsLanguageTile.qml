import QtQuick
import QtQuick.Templates as T
import Kds.Settings 1.0

// The interface language row: icon, title, the current language's native
// name and the help line, an arrow; a tap opens the language dialog, whose
// choice goes to the settings state (the whole interface follows).
T.AbstractButton {
    id: tile
    objectName: "app-language-setting"

    property var strings: languageScope.strings
    readonly property string currentCode: settingsProvider.uiLanguageCode

    width: parent ? parent.width : 0
    implicitHeight: texts.implicitHeight + 16
    onClicked: languageDialog.open()

    contentItem: Item {
        SettingsIcon {
            id: icon
            anchors.verticalCenter: parent.verticalCenter
            width: 24
            height: 24
            name: "language"
            color: appTheme.icon
        }
        Column {
            id: texts
            anchors.left: icon.right
            anchors.leftMargin: 16
            anchors.right: arrow.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            Text {
                width: parent.width
                text: tile.strings.tr("clover.appLanguage", "App language")
                font: appTheme.bodyLargeFont
                color: appTheme.text
            }
            Text {
                objectName: "app-language-subtitle"
                width: parent.width
                text: SettingsRules.nativeLanguageName(tile.currentCode) + "\n"
                      + tile.strings.tr("clover.languageHelp", "Changes app text only. Clover item names stay unchanged.")
                font: appTheme.bodySmallFont
                color: Qt.rgba(appTheme.onSurface.r, appTheme.onSurface.g, appTheme.onSurface.b, 0.6)
                wrapMode: Text.Wrap
            }
        }
        SettingsIcon {
            id: arrow
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 24
            height: 24
            name: "chevron_right"
            color: appTheme.icon
        }
    }

    SettingsLanguageDialog {
        id: languageDialog
        currentCode: tile.currentCode
        onChosen: (code) => settingsProvider.requestAppLanguage(code)
    }
}
