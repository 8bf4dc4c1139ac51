import QtQuick
import QtQuick.Controls.Material
import Kds.Settings 1.0

// The program's version and build number, and the two maintenance actions,
// whose confirmation dialogs belong to the page.
Column {
    id: panel
    objectName: "kds-settings-panel-system-maintenance"

    property var controller
    property var strings: languageScope.strings

    signal resetRequested()
    signal clearOrdersRequested()

    function shown(text) {
        return text.length > 0 ? text : strings.tr("common.loading", "Loading...");
    }

    spacing: 12

    SettingsSectionHeader {
        title: panel.strings.tr("settings.system", "System")
        icon: "info"
        bottomPadding: 0
    }
    SettingsCard {
        width: panel.width

        SettingsInfoTile {
            objectName: "settings-app-version"
            label: panel.strings.tr("settings.appVersion", "App Version")
            value: panel.shown(panel.controller ? panel.controller.appVersion : "")
        }
        SettingsDivider {
        }
        SettingsInfoTile {
            objectName: "settings-build-number"
            label: panel.strings.tr("settings.buildNumber", "Build Number")
            value: panel.shown(panel.controller ? panel.controller.buildNumber : "")
        }
    }
    Repeater {
        model: [
            { key: "reset-button-final", icon: "restore", labelKey: "settings.resetFactory", fallback: "Reset to Factory Defaults" },
            { key: "clear-orders-button-final", icon: "sweep", labelKey: "settings.clearAllOrders", fallback: "Clear All Orders" }
        ]

        Button {
            id: action
            objectName: modelData.key
            width: panel.width
            height: 50
            flat: true
            onClicked: index === 0 ? panel.resetRequested() : panel.clearOrdersRequested()
            background: Rectangle {
                radius: 8
                color: action.pressed ? Qt.rgba(appTheme.error.r, appTheme.error.g, appTheme.error.b, 0.08) : "transparent"
                border.width: 1
                border.color: appTheme.border
            }
            contentItem: Item {
                Row {
                    anchors.centerIn: parent
                    spacing: 8
                    SettingsIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 22
                        height: 22
                        name: modelData.icon
                        color: appTheme.error
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: panel.strings.tr(modelData.labelKey, modelData.fallback)
                        font: appTheme.labelLargeFont
                        color: appTheme.primary
                    }
                }
            }
        }
    }
}
