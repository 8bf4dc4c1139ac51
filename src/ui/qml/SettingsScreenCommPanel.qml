import QtQuick
import Kds.Settings 1.0

// Multi-Sync and Send-to-Next: each switch and each target goes both to the
// settings state (stored) and to the screens state (handed to the station
// link at once). A mode's list shows while the mode is on.
Column {
    id: panel
    objectName: "kds-settings-panel-screen-communication"

    property var controller
    property var strings: languageScope.strings
    readonly property var settings: settingsProvider.settings
    readonly property var state: SettingsRules.screenCommState(settingsProvider, settings)
    readonly property string sourceHint: strings.tr("settings.sourceHint", "Source is the device with this switch ON and a target selected; target does not need this switch ON to receive.")
    readonly property string multiSyncTargetId: settings.prepExpoTargetScreenId || ""
    readonly property string sendToNextTargetId: settings.sendToNextTargetScreenId || ""

    SettingsSectionHeader {
        title: panel.strings.tr("settings.screenCommunication", "Screen Communication")
        icon: "hub"
    }
    SettingsCard {
        width: panel.width

        SettingsSwitchTile {
            objectName: "settings-multi-sync"
            label: panel.strings.tr("settings.multiSync", "Multi-Sync")
            subtitle: panel.strings.tr("settings.multiSyncSubtitle", "Sync item status and ticket clear/recall to a target screen.") + " " + panel.sourceHint
            value: panel.state.multiSyncOn
            onSwitched: (value) => {
                settingsProvider.requestMultiSyncEnabled(value);
                screensProvider.requestSetMultiSyncEnabled(value);
            }
        }
        Text {
            objectName: "settings-target-conflict"
            visible: panel.state.showConflict
            width: parent.width
            leftPadding: 16
            bottomPadding: 6
            text: panel.strings.tr("settings.targetConflict", "Multi-Sync and Send-to-Next targets must be different.")
            font: appTheme.bodySmallFont
            color: appTheme.error
            wrapMode: Text.Wrap
        }
        SettingsDivider {
            visible: panel.state.multiSyncOn
        }
        SettingsScreenTargetList {
            objectName: "multi-sync-target-list"
            visible: panel.state.multiSyncOn
            title: panel.strings.tr("settings.multiSyncTarget", "Multi-Sync Target")
            selectedId: panel.multiSyncTargetId
            otherId: panel.sendToNextTargetId
            otherName: panel.strings.tr("settings.sendToNextTargetLower", "Send-to-Next target")
            onSelected: (deviceId) => {
                screensProvider.requestSetPrepExpoTarget(deviceId);
                settingsProvider.requestMultiSyncTarget(deviceId);
            }
        }
        SettingsDivider {
        }
        SettingsSwitchTile {
            objectName: "settings-send-to-next"
            label: panel.strings.tr("settings.sendToNext", "Send-to-Next")
            subtitle: panel.strings.tr("settings.sendToNextSubtitle", "Forward item deltas to a target screen.") + " " + panel.sourceHint
            value: panel.settings.sendToNextEnabled
            onSwitched: (value) => {
                settingsProvider.requestSendToNextEnabled(value);
                screensProvider.requestSetSendToNextEnabled(value);
            }
        }
        SettingsDivider {
            visible: panel.settings.sendToNextEnabled
        }
        SettingsScreenTargetList {
            objectName: "send-to-next-target-list"
            visible: panel.settings.sendToNextEnabled
            title: panel.strings.tr("settings.sendToNextTarget", "Send-to-Next Target")
            selectedId: panel.sendToNextTargetId
            otherId: panel.multiSyncTargetId
            otherName: panel.strings.tr("settings.multiSyncTargetLower", "Multi-Sync target")
            onSelected: (deviceId) => {
                screensProvider.requestSetSendToNextTarget(deviceId);
                settingsProvider.requestSendToNextTarget(deviceId);
            }
        }
    }
}
