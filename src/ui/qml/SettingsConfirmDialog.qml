import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Templates as T

// A modal question with Cancel and one confirming action. `key` names the
// dialog's controls: "<key>-dialog", "<key>-cancel", "<key>-confirm". A tap
// outside or Escape closes it like Cancel: without any action.
Popup {
    id: dialog

    property string key
    property string title
    property string message
    property string confirmText
    property var strings: languageScope.strings

    signal confirmed()

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(440, parent ? parent.width - 48 : 440)
    modal: true
    // Dims what is behind, as every dialog of the system does.
    T.Overlay.modal: KdsDialogBackdrop {}
    focus: true
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    padding: 24

    background: Rectangle {
        radius: 12
        color: appTheme.dialogBackground
    }

    contentItem: ColumnLayout {
        objectName: dialog.key + "-dialog"
        spacing: 16

        Text {
            Layout.fillWidth: true
            text: dialog.title
            font: appTheme.titleLargeFont
            color: appTheme.dialogText
            wrapMode: Text.Wrap
        }
        Text {
            Layout.fillWidth: true
            text: dialog.message
            font: appTheme.bodyMediumFont
            color: appTheme.dialogText
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8

            Button {
                objectName: dialog.key + "-cancel"
                flat: true
                text: dialog.strings.tr("common.cancel", "Cancel")
                onClicked: dialog.close()
            }
            Button {
                objectName: dialog.key + "-confirm"
                flat: true
                text: dialog.confirmText
                Material.foreground: appTheme.error
                onClicked: dialog.confirmed()
            }
        }
    }
}
