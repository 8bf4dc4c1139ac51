import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Templates as T
import Kds.Settings 1.0

// The interface language: six options by their native names, a check mark
// on the current one. Choosing an option emits chosen(code) and closes;
// closing otherwise changes nothing.
Popup {
    id: dialog

    property string currentCode: "en"
    property var strings: languageScope.strings

    signal chosen(string code)

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(360, parent ? parent.width - 48 : 360)
    modal: true
    // Dims what is behind, as every dialog of the system does.
    T.Overlay.modal: KdsDialogBackdrop {}
    focus: true
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    padding: 0
    topPadding: 20
    bottomPadding: 12

    background: Rectangle {
        radius: 12
        color: appTheme.dialogBackground
    }

    contentItem: Column {
        objectName: "app-language-dialog"
        spacing: 4

        Text {
            x: 24
            width: parent.width - 48
            bottomPadding: 8
            text: dialog.strings.tr("clover.appLanguage", "App language")
            font: appTheme.titleLargeFont
            color: appTheme.dialogText
        }
        Repeater {
            model: SettingsRules.choices("appLanguage")

            T.AbstractButton {
                id: option
                objectName: modelData.objectName
                width: parent.width
                implicitHeight: 48
                onClicked: {
                    dialog.close();
                    dialog.chosen(modelData.value);
                }
                background: Rectangle {
                    color: option.pressed ? Qt.rgba(appTheme.primary.r, appTheme.primary.g, appTheme.primary.b, 0.12)
                                          : "transparent"
                }
                contentItem: Item {
                    Text {
                        x: 24
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.labelFallback
                        font: appTheme.bodyLargeFont
                        color: appTheme.dialogText
                    }
                    SettingsIcon {
                        objectName: modelData.objectName + "-check"
                        visible: modelData.value === dialog.currentCode
                        anchors.right: parent.right
                        anchors.rightMargin: 24
                        anchors.verticalCenter: parent.verticalCenter
                        width: 22
                        height: 22
                        name: "check_circle"
                        color: appTheme.primary
                    }
                }
            }
        }
    }
}
