import QtQuick

// The timing card: the three thresholds of the order states, each in the
// colour of its state; each slider sets only its own threshold.
Column {
    id: panel
    objectName: "kds-settings-panel-timing"

    property var controller
    property var strings: languageScope.strings
    readonly property var settings: settingsProvider.settings

    SettingsSectionHeader {
        title: panel.strings.tr("settings.timingThresholds", "Timing Thresholds")
        icon: "timer"
    }
    SettingsCard {
        width: panel.width

        SettingsSliderTile {
            objectName: "settings-in-progress-minutes"
            label: panel.strings.tr("settings.inProgressMinutes", "In Progress (minutes)")
            value: panel.settings.inProgressThresholdMinutes
            from: 1
            to: 10
            divisions: 9
            accent: "#66BB6A"
            onMoved: (value) => { if (!panel.controller.setNumber("inProgress", value)) restore(); }
        }
        SettingsDivider {
        }
        SettingsSliderTile {
            objectName: "settings-warning-minutes"
            label: panel.strings.tr("settings.warningMinutes", "Warning (minutes)")
            value: panel.settings.warningThresholdMinutes
            from: 5
            to: 30
            divisions: 25
            accent: "#FFA726"
            onMoved: (value) => { if (!panel.controller.setNumber("warning", value)) restore(); }
        }
        SettingsDivider {
        }
        SettingsSliderTile {
            objectName: "settings-late-minutes"
            label: panel.strings.tr("settings.lateMinutes", "Late (minutes)")
            value: panel.settings.lateThresholdMinutes
            from: 10
            to: 60
            divisions: 50
            accent: "#EF5350"
            onMoved: (value) => { if (!panel.controller.setNumber("late", value)) restore(); }
        }
    }
}
