import QtQuick
import Kds.Settings 1.0

// The paper printer card: the main switch and, while the printer is on, its
// connection, what is printed and how. Every change names only its own value.
Column {
    id: panel
    objectName: "kds-settings-panel-printer"

    property var controller
    property var strings: languageScope.strings
    readonly property var settings: settingsProvider.settings
    readonly property bool printerOn: settings.printerEnabled

    SettingsSectionHeader {
        title: panel.strings.tr("clover.paperPrinter", "Paper printer")
        icon: "printer"
    }
    Text {
        width: panel.width
        bottomPadding: 12
        text: panel.strings.tr("clover.paperPrinterHelp", "Optional paper output from this KDS. Incoming tickets and item routing are configured in Clover.")
        font: appTheme.bodyMediumFont
        color: Qt.rgba(appTheme.onSurface.r, appTheme.onSurface.g, appTheme.onSurface.b, 0.7)
        wrapMode: Text.Wrap
    }
    SettingsCard {
        width: panel.width

        SettingsSwitchTile {
            objectName: "settings-printer-enabled"
            label: panel.strings.tr("settings.enablePrinter", "Enable Printer")
            value: panel.settings.printerEnabled
            onSwitched: (value) => settingsProvider.requestPrinterSettings({ enabled: value })
        }
        SettingsDivider {
            visible: panel.printerOn
        }
        SettingsSwitchTile {
            objectName: "settings-network-printer"
            visible: panel.printerOn
            label: panel.strings.tr("settings.networkPrinter", "Network Printer")
            subtitle: panel.strings.tr("settings.networkPrinterSubtitle", "Connect via TCP/IP")
            value: panel.settings.printerIsNetwork
            onSwitched: (value) => settingsProvider.requestPrinterSettings({ isNetwork: value })
        }
        SettingsDivider {
            visible: panel.printerOn && panel.settings.printerIsNetwork
        }
        SettingsTextFieldTile {
            objectName: "settings-printer-ip"
            visible: panel.printerOn && panel.settings.printerIsNetwork
            label: panel.strings.tr("settings.printerIp", "Printer IP")
            text: panel.controller ? panel.controller.printerIpText : ""
            inputMethodHints: Qt.ImhFormattedNumbersOnly
            edit: function(text) { return panel.controller.editPrinterAddress(text); }
        }
        SettingsDivider {
            visible: panel.printerOn
        }
        SettingsSwitchTile {
            objectName: "settings-auto-print-on-bump"
            visible: panel.printerOn
            label: panel.strings.tr("settings.autoPrintOnBump", "Auto-print on Bump")
            value: panel.settings.autoPrintOnBump
            onSwitched: (value) => settingsProvider.requestPrinterSettings({ autoPrintOnBump: value })
        }
        SettingsDivider {
            visible: panel.printerOn
        }
        SettingsSwitchTile {
            objectName: "settings-combine-print"
            visible: panel.printerOn
            label: panel.strings.tr("settings.combinePrint", "Combine print")
            subtitle: panel.strings.tr("settings.combinePrintSubtitle", "Print quantity on one ticket when completing items")
            value: panel.settings.combineItemPrints
            onSwitched: (value) => settingsProvider.requestPrinterSettings({ combineItemPrints: value })
        }
        SettingsDivider {
            visible: panel.printerOn
        }
        SettingsSwitchTile {
            objectName: "settings-print-kitchen-remark"
            visible: panel.printerOn
            label: panel.strings.tr("settings.printKitchenRemark", "Print Kitchen Remark")
            subtitle: panel.strings.tr("settings.printKitchenRemarkSubtitle", "Include the item remark on kitchen prints")
            value: panel.settings.printKitchenRemark
            onSwitched: (value) => settingsProvider.requestPrinterSettings({ printKitchenRemark: value })
        }
        SettingsDivider {
            visible: panel.printerOn
        }
        SettingsDropdownTile {
            objectName: "settings-header-tap-action"
            visible: panel.printerOn
            label: panel.strings.tr("settings.headerTapAction", "Header Tap Action")
            choices: SettingsRules.choices("headerTapAction")
            currentValue: panel.settings.headerTapAction
            onChosen: (value) => settingsProvider.requestHeaderTapAction(value)
        }
        SettingsDivider {
            visible: panel.printerOn
        }
        SettingsDropdownTile {
            objectName: "settings-chinese-print-mode"
            visible: panel.printerOn
            label: panel.strings.tr("settings.chinesePrintMode", "Chinese Print Mode")
            choices: SettingsRules.choices("chinesePrintMode")
            currentValue: panel.settings.chinesePrintMode
            onChosen: (value) => settingsProvider.requestPrinterSettings({ chinesePrintMode: value })
        }
        SettingsDivider {
            visible: panel.printerOn && panel.settings.chinesePrintMode === "kanji"
        }
        SettingsDropdownTile {
            objectName: "settings-chinese-character-set"
            visible: panel.printerOn && panel.settings.chinesePrintMode === "kanji"
            label: panel.strings.tr("settings.chineseCharacterSet", "Chinese Character Set")
            choices: SettingsRules.choices("chineseCharacterSet")
            currentValue: String(SettingsRules.chineseCharacterSetOf(panel.settings.chineseCodePage))
            onChosen: (value) => panel.controller.setChineseCodePage(Number(value))
        }
        SettingsDivider {
            visible: panel.printerOn && panel.settings.chinesePrintMode === "code_page"
        }
        SettingsDropdownTile {
            objectName: "settings-chinese-code-page"
            visible: panel.printerOn && panel.settings.chinesePrintMode === "code_page"
            label: panel.strings.tr("settings.chineseCodePage", "Chinese Code Page")
            choices: SettingsRules.choices("chineseCodePage")
            currentValue: String(panel.settings.chineseCodePage)
            onChosen: (value) => panel.controller.setChineseCodePage(Number(value))
        }
        SettingsDivider {
            visible: panel.printerOn
        }
        SettingsDropdownTile {
            objectName: "settings-paper-width"
            visible: panel.printerOn
            label: panel.strings.tr("settings.paperWidth", "Paper Width")
            choices: SettingsRules.choices("paperWidth")
            currentValue: String(panel.settings.paperWidth)
            onChosen: (value) => panel.controller.setPaperWidth(Number(value))
        }
        SettingsDivider {
            visible: panel.printerOn
        }
        SettingsSwitchTile {
            objectName: "settings-cut-paper"
            visible: panel.printerOn
            label: panel.strings.tr("settings.cutPaper", "Cut Paper After Print")
            value: panel.settings.cutPaperAfterPrint
            onSwitched: (value) => settingsProvider.requestPrinterSettings({ cutPaper: value })
        }
    }
}
