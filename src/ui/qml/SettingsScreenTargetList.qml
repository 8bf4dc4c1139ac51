import QtQuick
import QtQuick.Controls.Material
import QtQuick.Templates as T
import Kds.Settings 1.0

// The stations discovery knows, to pick this list's target from: the
// selected one carries a check mark (a tap clears it), the one picked in the
// other list is disabled and says so. Refresh asks discovery to look again.
Column {
    id: list

    property string title
    property string selectedId
    property string otherId
    // The other list's target as it reads inside a sentence.
    property string otherName
    property var strings: languageScope.strings
    readonly property var rows: SettingsRules.targetRows(screensProvider.screens, selectedId, otherId)

    // The station's id, or "" to clear the target.
    signal selected(string deviceId)

    width: parent ? parent.width : 0
    spacing: 4
    topPadding: 4
    bottomPadding: 4

    Text {
        width: parent.width
        text: list.title
        font: appTheme.bodyLargeFont
        color: appTheme.text
    }
    Text {
        objectName: list.objectName + "-empty"
        visible: list.rows.length === 0
        width: parent.width
        topPadding: 4
        bottomPadding: 4
        text: list.strings.tr("settings.noOtherScreens", "No other KDS screens found on the network")
        font: appTheme.bodyMediumFont
        color: Qt.rgba(appTheme.onSurface.r, appTheme.onSurface.g, appTheme.onSurface.b, 0.6)
        wrapMode: Text.Wrap
    }
    Repeater {
        model: list.rows

        T.AbstractButton {
            id: row
            objectName: list.objectName + "-" + modelData.deviceId
            readonly property bool isSelected: modelData.selected
            width: list.width
            implicitHeight: Math.max(52, texts.implicitHeight + 12)
            enabled: !modelData.takenByOther
            onClicked: list.selected(isSelected ? "" : modelData.deviceId)

            background: Rectangle {
                radius: 8
                color: row.isSelected ? Qt.rgba(appTheme.primary.r, appTheme.primary.g, appTheme.primary.b, 0.12)
                                      : "transparent"
            }
            contentItem: Item {
                opacity: row.enabled ? 1 : 0.45

                SettingsIcon {
                    id: computer
                    x: 8
                    anchors.verticalCenter: parent.verticalCenter
                    width: 24
                    height: 24
                    name: modelData.isOnline ? "computer" : "computer_outlined"
                    color: modelData.isOnline ? "#BDBDBD"
                                              : Qt.rgba(appTheme.onSurface.r, appTheme.onSurface.g, appTheme.onSurface.b, 0.4)
                }
                Column {
                    id: texts
                    anchors.left: computer.right
                    anchors.leftMargin: 16
                    anchors.right: check.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter

                    Text {
                        width: parent.width
                        text: modelData.stationName
                        font: appTheme.bodyLargeFont
                        color: row.isSelected ? appTheme.primary : appTheme.text
                        elide: Text.ElideRight
                    }
                    Text {
                        objectName: row.objectName + "-subtitle"
                        width: parent.width
                        text: modelData.takenByOther
                              ? list.strings.tr("settings.alreadySelectedAs", "{ip} • Already selected as {target}",
                                                { ip: modelData.ipAddress, target: list.otherName })
                              : modelData.ipAddress
                        font: appTheme.bodySmallFont
                        color: Qt.rgba(appTheme.onSurface.r, appTheme.onSurface.g, appTheme.onSurface.b, 0.6)
                        elide: Text.ElideRight
                    }
                }
                SettingsIcon {
                    id: check
                    objectName: row.objectName + "-check"
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    width: 22
                    height: 22
                    visible: row.isSelected
                    name: "check_circle"
                    color: appTheme.primary
                }
            }
        }
    }
    Button {
        objectName: list.objectName + "-refresh"
        flat: false
        highlighted: false
        Material.background: "transparent"
        leftPadding: 12
        rightPadding: 16
        contentItem: Row {
            spacing: 6
            SettingsIcon {
                anchors.verticalCenter: parent.verticalCenter
                width: 20
                height: 20
                name: "refresh"
                color: appTheme.primary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: list.strings.tr("settings.refresh", "Refresh")
                font: appTheme.labelLargeFont
                color: appTheme.primary
            }
        }
        background: Rectangle {
            implicitHeight: 40
            radius: 20
            color: "transparent"
            border.width: 1
            border.color: appTheme.border
        }
        onClicked: screensProvider.requestRefreshScreens()
    }
}
