import QtQuick

// The orders card: three switches of how finished tickets and notes behave.
Column {
    id: panel
    objectName: "kds-settings-panel-orders"

    property var controller
    property var strings: languageScope.strings
    readonly property var settings: settingsProvider.settings

    SettingsSectionHeader {
        title: panel.strings.tr("settings.orders", "Orders")
        icon: "receipt"
    }
    SettingsCard {
        width: panel.width

        SettingsSwitchTile {
            objectName: "settings-auto-remove"
            label: panel.strings.tr("settings.autoRemove", "Auto-remove when all items complete")
            subtitle: panel.strings.tr("settings.autoRemoveSubtitle", "Moves ticket to recall automatically")
            value: panel.settings.autoRemoveCompletedTickets
            onSwitched: (value) => settingsProvider.requestAutoRemoveCompletedTickets(value)
        }
        SettingsDivider {
        }
        SettingsSwitchTile {
            objectName: "settings-keep-completed-timed"
            label: panel.strings.tr("settings.keepCompletedTimed", "Keep completed tickets timed")
            subtitle: panel.strings.tr("settings.keepCompletedTimedSubtitle", "Completed tickets stay inactive; header colors and timer keep running")
            value: panel.settings.keepCompletedTicketsLiveTiming
            onSwitched: (value) => settingsProvider.requestKeepCompletedTicketsLiveTiming(value)
        }
        SettingsDivider {
        }
        SettingsSwitchTile {
            objectName: "settings-all-item-notes"
            label: panel.strings.tr("settings.allItemNotes", "Order notes block")
            subtitle: panel.strings.tr("settings.allItemNotesSubtitle", "Show Clover order notes once above items; turn off to repeat under each item")
            value: panel.settings.showAllItemNotesBlock
            onSwitched: (value) => settingsProvider.requestShowAllItemNotesBlock(value)
        }
    }
}
