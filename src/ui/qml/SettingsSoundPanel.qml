import QtQuick
import QtQuick.Controls.Material
import Kds.Settings 1.0

// The sound card: the main switch, then (while sound is on) the volume, the
// test sound and the three kinds of sounds.
Column {
    id: panel
    objectName: "kds-settings-panel-sound"

    property var controller
    property var strings: languageScope.strings
    readonly property var settings: settingsProvider.settings
    readonly property bool soundOn: settings.soundEnabled

    SettingsSectionHeader {
        title: panel.strings.tr("settings.sound", "Sound")
        icon: "volume"
    }
    SettingsCard {
        width: panel.width

        SettingsSwitchTile {
            objectName: "settings-sound-enabled"
            label: panel.strings.tr("settings.enableSounds", "Enable Sounds")
            value: panel.settings.soundEnabled
            onSwitched: (value) => settingsProvider.requestSoundEnabled(value)
        }
        SettingsDivider {
            visible: panel.soundOn
        }
        SettingsSliderTile {
            objectName: "settings-volume"
            visible: panel.soundOn
            label: panel.strings.tr("settings.volume", "Volume")
            value: panel.settings.volume
            from: 0
            to: 1
            divisions: 10
            badgeText: SettingsRules.volumePercent(panel.settings.volume)
            onMoved: (value) => { if (!panel.controller.setNumber("volume", value)) restore(); }
        }
        Item {
            visible: panel.soundOn
            width: parent.width
            height: testButton.implicitHeight + 8

            Button {
                id: testButton
                objectName: "settings-test-sound"
                y: 4
                highlighted: true
                text: panel.strings.tr("settings.testSound", "Test Sound")
                icon.width: 0
                background: Rectangle {
                    implicitHeight: 40
                    radius: 20
                    color: testButton.pressed ? Qt.darker(appTheme.primary, 1.15) : appTheme.primary
                }
                leftPadding: 16
                rightPadding: 16
                contentItem: Row {
                    spacing: 8
                    SettingsIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 20
                        height: 20
                        name: "volume"
                        color: appTheme.onPrimary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: testButton.text
                        font: appTheme.labelLargeFont
                        color: appTheme.onPrimary
                    }
                }
                onClicked: panel.controller.playTestSound()
            }
        }
        SettingsDivider {
            visible: panel.soundOn
        }
        SettingsSwitchTile {
            objectName: "settings-new-order-sound"
            visible: panel.soundOn
            label: panel.strings.tr("settings.newOrderSound", "New Order Sound")
            value: panel.settings.newOrderSoundEnabled
            onSwitched: (value) => settingsProvider.requestNewOrderSoundEnabled(value)
        }
        SettingsDivider {
            visible: panel.soundOn
        }
        SettingsSwitchTile {
            objectName: "settings-warning-late-sounds"
            visible: panel.soundOn
            label: panel.strings.tr("settings.warningLateSounds", "Warning/Late Sounds")
            subtitle: panel.strings.tr("settings.warningLateSoundsSubtitle", "Includes rush/error alerts")
            value: panel.settings.warningLateSoundEnabled
            onSwitched: (value) => settingsProvider.requestWarningLateSoundEnabled(value)
        }
        SettingsDivider {
            visible: panel.soundOn
        }
        SettingsSwitchTile {
            objectName: "settings-bump-sound"
            visible: panel.soundOn
            label: panel.strings.tr("settings.bumpSound", "Bump Sound")
            value: panel.settings.bumpSoundEnabled
            onSwitched: (value) => settingsProvider.requestBumpSoundEnabled(value)
        }
    }
}
