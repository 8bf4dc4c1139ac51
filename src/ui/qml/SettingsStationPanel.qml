import QtQuick

// The station card: name, own address (an IPv4 one when there is one) and
// device id, and how to add the display as a printer in Clover. Nothing here
// can be changed.
Column {
    id: panel
    objectName: "kds-settings-panel-station-network"

    property var controller
    property var strings: languageScope.strings
    readonly property var settings: settingsProvider.settings

    function addressText() {
        if (!controller || controller.isDetectingIp)
            return strings.tr("settings.detecting", "Detecting...");
        if (controller.deviceIpAddress.length === 0)
            return strings.tr("settings.unavailable", "Unavailable");
        return controller.deviceIpAddress;
    }

    SettingsCard {
        width: panel.width

        Text {
            width: parent.width
            bottomPadding: 8
            text: panel.strings.tr("clover.connection", "Clover connection")
            font: appTheme.titleLargeFont
            color: appTheme.text
            wrapMode: Text.Wrap
        }
        SettingsInfoTile {
            objectName: "settings-station-name"
            label: panel.strings.tr("settings.kdsName", "KDS Name")
            value: panel.settings.stationName
        }
        SettingsInfoTile {
            objectName: "settings-device-ip"
            label: panel.strings.tr("settings.deviceIp", "Device IP")
            value: panel.addressText()
        }
        SettingsInfoTile {
            objectName: "settings-device-id"
            label: panel.strings.tr("settings.deviceId", "Device ID")
            value: panel.settings.deviceId
        }
        Text {
            width: parent.width
            topPadding: 8
            text: panel.strings.tr("clover.printerSetupHelp",
                                   "Add this display as an order printer in Clover. Configure item routing in Clover. Keep both devices on the same local network.")
            font: appTheme.bodyMediumFont
            color: Qt.rgba(appTheme.onSurface.r, appTheme.onSurface.g, appTheme.onSurface.b, 0.7)
            wrapMode: Text.Wrap
        }
    }
}
