import QtQuick
import Kds.Settings 1.0

// The display card: language, screen mode (with the customer display's two
// times), the board's mode with its tile or lane options, dark mode, display
// size, auto-scroll and recall-to-front. Rows follow the stored values.
Column {
    id: panel
    objectName: "kds-settings-panel-display"

    property var controller
    property var strings: languageScope.strings
    readonly property var settings: settingsProvider.settings
    readonly property bool customer: settings.screenMode === "customer"
    readonly property var screenModeChoices: [
        { value: "kitchen", labelKey: "customer.modeKitchen", labelFallback: "Kitchen", objectName: "kds-screen-mode-kitchen" },
        { value: "customer", labelKey: "customer.modeCustomer", labelFallback: "Customer screen", objectName: "kds-screen-mode-customer" }
    ]

    function captionOf(list, value) {
        const choices = SettingsRules.choices(list);
        for (let i = 0; i < choices.length; ++i) {
            if (choices[i].value === value)
                return strings.tr(choices[i].captionKey, choices[i].captionFallback);
        }
        return "";
    }

    SettingsSectionHeader {
        title: panel.strings.tr("settings.display", "Display")
        icon: "view_module"
    }
    SettingsCard {
        width: panel.width

        SettingsLanguageTile {
        }
        SettingsDivider {
        }
        SettingsChipTile {
            objectName: "settings-screen-mode"
            label: panel.strings.tr("customer.modeTitle", "Screen mode")
            caption: panel.strings.tr("customer.modeHint", "Kitchen shows tickets for staff. Customer screen shows order numbers as Preparing and Ready.")
            choices: panel.screenModeChoices
            currentValue: panel.settings.screenMode
            onChosen: (value) => settingsProvider.requestScreenMode(value)
        }
        // A setup instruction, not a warning: in the card's text colour.
        Text {
            objectName: "settings-customer-setup-hint"
            width: parent.width
            visible: panel.customer
            bottomPadding: 6
            text: panel.strings.tr("customer.setupHint", "In Clover, add this screen as an order printer for the items to show. On each kitchen screen that finishes items, set Send-to-Next to this screen.")
            font: appTheme.bodySmallFont
            color: appTheme.text
            wrapMode: Text.Wrap
        }
        SettingsDivider {
            visible: panel.customer
        }
        SettingsSliderTile {
            id: readyMinutes
            objectName: "kds-customer-ready-minutes"
            visible: panel.customer
            label: panel.strings.tr("customer.readyMinutes", "Keep ready numbers (minutes)")
            value: panel.settings.customerReadyMinutes
            from: 1
            to: 60
            divisions: 59
            onMoved: (value) => { if (!panel.controller.setNumber("customerReady", value)) restore(); }
        }
        SettingsDivider {
            visible: panel.customer
        }
        SettingsSliderTile {
            objectName: "kds-customer-waiting-minutes"
            visible: panel.customer
            label: panel.strings.tr("customer.waitingMinutes", "Remove waiting numbers after (minutes)")
            value: panel.settings.customerWaitingMinutes
            from: 10
            to: 240
            divisions: 23
            onMoved: (value) => { if (!panel.controller.setNumber("customerWaiting", value)) restore(); }
        }
        SettingsDivider {
            visible: !panel.customer
        }
        SettingsChipTile {
            objectName: "settings-display-mode"
            visible: !panel.customer
            label: panel.strings.tr("settings.displayMode", "Display Mode")
            caption: panel.captionOf("displayMode", panel.settings.displayMode)
            choices: SettingsRules.choices("displayMode")
            currentValue: panel.settings.displayMode
            onChosen: (value) => settingsProvider.requestDisplayMode(value)
        }
        SettingsDivider {
            visible: !panel.customer && panel.settings.displayMode === "tiled"
        }
        SettingsChipTile {
            objectName: "settings-tile-arrangement"
            visible: !panel.customer && panel.settings.displayMode === "tiled"
            label: panel.strings.tr("settings.tileArrangement", "Tile arrangement")
            caption: panel.captionOf("tileArrangement", panel.settings.tileArrangement)
            choices: SettingsRules.choices("tileArrangement")
            currentValue: panel.settings.tileArrangement
            onChosen: (value) => settingsProvider.requestTileArrangement(value)
        }
        SettingsDivider {
            visible: !panel.customer && panel.settings.displayMode === "split"
        }
        Column {
            width: parent.width
            visible: !panel.customer && panel.settings.displayMode === "split"
            spacing: 2

            Text {
                width: parent.width
                topPadding: 6
                text: panel.strings.tr("settings.laneSplit", "Lane Split")
                font: appTheme.bodyLargeFont
                color: appTheme.text
            }
            Text {
                width: parent.width
                text: panel.strings.tr("settings.laneSplitHint", "Choose how much screen height goes to Dine-In versus Other.")
                font: appTheme.bodySmallFont
                color: Qt.rgba(appTheme.onSurface.r, appTheme.onSurface.g, appTheme.onSurface.b, 0.6)
                wrapMode: Text.Wrap
            }
            SettingsDropdownTile {
                objectName: "settings-lane-split"
                comboWidth: Math.min(360, width)
                choices: SettingsRules.choices("laneSplitRatio")
                currentValue: panel.settings.laneSplitRatio
                onChosen: (value) => settingsProvider.requestLaneSplitRatio(value)
            }
        }
        SettingsDivider {
        }
        SettingsSwitchTile {
            objectName: "settings-dark-mode"
            label: panel.strings.tr("settings.darkMode", "Dark Mode")
            subtitle: panel.strings.tr("settings.darkModeSubtitle", "Recommended for kitchen environment")
            // The theme's flag, not the stored one.
            value: themeProvider.isDarkMode
            onSwitched: (value) => {
                themeProvider.setDarkMode(value);
                settingsProvider.requestDarkMode(value);
            }
        }
        SettingsDivider {
        }
        SettingsChipTile {
            objectName: "settings-display-size"
            label: panel.strings.tr("settings.displaySize", "Display Size")
            caption: panel.strings.tr("settings.displaySizeHint", "Use Auto for normal tablets and larger kitchen displays.")
            choices: SettingsRules.choices("displaySize")
            currentValue: panel.settings.displaySize
            onChosen: (value) => settingsProvider.requestDisplaySize(value)
        }
        SettingsDivider {
        }
        SettingsSwitchTile {
            objectName: "settings-auto-scroll"
            label: panel.strings.tr("settings.autoScroll", "Auto-scroll to new/void tickets")
            subtitle: panel.strings.tr("settings.autoScrollSubtitle", "Scrolls the lane to new or voided tickets")
            value: panel.settings.autoScrollOnOrderUpdates
            onSwitched: (value) => settingsProvider.requestAutoScrollOnOrderUpdates(value)
        }
        SettingsDivider {
        }
        SettingsSwitchTile {
            objectName: "settings-recall-to-front"
            label: panel.strings.tr("settings.recallToFront", "Recall to front")
            subtitle: panel.strings.tr("settings.recallToFrontSubtitle", "Recalled tickets return before active tickets")
            value: panel.settings.prioritizeRecalledOrders
            onSwitched: (value) => settingsProvider.requestPrioritizeRecalledOrders(value)
        }
    }
}
