import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kds.Settings 1.0

// The settings page, pushed over the main screen. Its title bar's back
// action returns there. Every control calls a state object at once and the
// page redraws from their notifications; the controller holds only the
// page's own detected addresses, version and selected section.
//
// Two columns (side list, one panel) when the content is 1100 or wider, else
// all panels stacked in one scrolling list.
Item {
    id: page
    objectName: "settings-scaffold"

    // Emitted by the back action when the page is not on a stack view.
    signal backRequested()

    property var strings: languageScope.strings
    readonly property var settingsState: settingsProvider
    readonly property var metrics: displayScale.resolve(width, height, settingsProvider.settings.displaySize)
    readonly property real contentWidth: Math.min(width, metrics.settingsMaxWidth)
    readonly property bool twoColumns: SettingsRules.usesTwoColumns(width, metrics.settingsMaxWidth)
    readonly property var sections: SettingsRules.sections
    readonly property int selectedIndex: SettingsRules.selectedSectionIndex(screenController.selectedSectionId)
    // Whether a clear-all request of this page is running.
    property bool clearingOrders: false

    function tr(key, fallback) {
        return strings.tr(key, fallback);
    }
    function goBack() {
        if (StackView.view)
            StackView.view.pop();
        else
            backRequested();
    }
    function openResetDialog() {
        resetDialog.open();
    }
    function openClearOrdersDialog() {
        clearDialog.open();
    }
    function panelFor(index) {
        return [stationPanel, displayPanel, ordersPanel, timingPanel, soundPanel, printerPanel, screenCommPanel,
                systemPanel][index];
    }

    SettingsScreenController {
        id: screenController
        settingsProvider: page.settingsState
    }
    Component.onCompleted: screenController.start()
    Component.onDestruction: screenController.dispose()

    Connections {
        target: themeProvider
        function onIsDarkModeChanged() {
            screenController.syncFromProviders();
        }
    }

    Rectangle {
        anchors.fill: parent
        color: appTheme.background
    }

    // --- title bar
    Rectangle {
        id: titleBar
        width: parent.width
        height: 56
        color: appTheme.appBarBackground

        AbstractButton {
            id: back
            objectName: "settings-back"
            x: 4
            anchors.verticalCenter: parent.verticalCenter
            width: 48
            height: 48
            onClicked: page.goBack()
            contentItem: Item {
                SettingsIcon {
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    name: "arrow_back"
                    color: appTheme.appBarForeground
                }
            }
        }
        Text {
            anchors.left: back.right
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: page.tr("settings.title", "Settings")
            font: appTheme.titleLargeFont
            color: appTheme.appBarForeground
        }
    }

    // --- content, limited to the page's largest width, centred
    Item {
        id: content
        objectName: "settings-content"
        anchors.top: titleBar.bottom
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: page.contentWidth

        Loader {
            anchors.fill: parent
            sourceComponent: page.twoColumns ? twoColumnLayout : stackedLayout
        }
    }

    Component {
        id: twoColumnLayout

        Item {
            Rectangle {
                id: sidebar
                objectName: "kds-settings-sidebar"
                x: page.metrics.settingsPadding
                y: page.metrics.settingsPadding
                width: page.metrics.settingsSidebarWidth
                height: parent.height - 2 * page.metrics.settingsPadding
                color: appTheme.card
                radius: 12
                border.width: 1
                border.color: appTheme.divider
                clip: true

                KdsFlickable {
                    anchors.fill: parent
                    anchors.margins: 8
                    contentHeight: sideList.implicitHeight

                    Column {
                        id: sideList
                        width: parent.width
                        spacing: 4

                        Text {
                            objectName: "kds-settings-sidebar-title"
                            width: sideList.width
                            leftPadding: 8
                            rightPadding: 8
                            topPadding: 8
                            bottomPadding: 8
                            elide: Text.ElideRight
                            text: page.tr("settings.title", "Settings")
                            font: appTheme.styleFont("titleMedium", 700)
                            color: appTheme.text
                        }
                        Repeater {
                            model: page.sections

                            SettingsSidebarItem {
                                objectName: "kds-settings-nav-" + modelData.id
                                label: page.tr(modelData.labelKey, modelData.labelFallback)
                                iconName: modelData.icon
                                selected: modelData.id === screenController.selectedSectionId
                                onClicked: screenController.selectSectionById(modelData.id)
                            }
                        }
                    }
                }
            }
            KdsFlickable {
                id: panelScroll
                objectName: "settings-panel-scroll"
                x: sidebar.x + sidebar.width + page.metrics.settingsGap
                width: parent.width - x - page.metrics.settingsPadding
                height: parent.height
                clip: true
                contentHeight: selectedPanel.implicitHeight + 2 * page.metrics.settingsPadding

                Loader {
                    id: selectedPanel
                    y: page.metrics.settingsPadding
                    width: panelScroll.width
                    sourceComponent: page.panelFor(page.selectedIndex)
                    onSourceComponentChanged: panelScroll.contentY = 0
                }
            }
        }
    }

    Component {
        id: stackedLayout

        KdsFlickable {
            id: stackScroll
            objectName: "settings-panel-scroll"
            clip: true
            contentHeight: stack.implicitHeight + 2 * page.metrics.settingsPadding

            Column {
                id: stack
                x: page.metrics.settingsPadding
                y: page.metrics.settingsPadding
                width: stackScroll.width - 2 * page.metrics.settingsPadding
                spacing: 24

                Repeater {
                    model: page.sections.length

                    Loader {
                        width: stack.width
                        sourceComponent: page.panelFor(index)
                    }
                }
            }
        }
    }

    Component {
        id: stationPanel
        SettingsStationPanel { controller: screenController }
    }
    Component {
        id: displayPanel
        SettingsDisplayPanel { controller: screenController }
    }
    Component {
        id: ordersPanel
        SettingsOrdersPanel { controller: screenController }
    }
    Component {
        id: timingPanel
        SettingsTimingPanel { controller: screenController }
    }
    Component {
        id: soundPanel
        SettingsSoundPanel { controller: screenController }
    }
    Component {
        id: printerPanel
        SettingsPrinterPanel { controller: screenController }
    }
    Component {
        id: screenCommPanel
        SettingsScreenCommPanel { controller: screenController }
    }
    Component {
        id: systemPanel
        SettingsSystemPanel {
            controller: screenController
            onResetRequested: page.openResetDialog()
            onClearOrdersRequested: page.openClearOrdersDialog()
        }
    }

    // --- maintenance dialogs
    SettingsConfirmDialog {
        id: resetDialog
        key: "reset-settings"
        title: page.tr("settings.resetSettingsTitle", "Reset Settings")
        message: page.tr("settings.resetSettingsMessage", "Are you sure you want to reset all settings to defaults?")
        confirmText: page.tr("settings.reset", "Reset")
        onConfirmed: {
            settingsProvider.requestResetToDefaults();
            close();
        }
    }
    SettingsConfirmDialog {
        id: clearDialog
        key: "clear-orders"
        title: page.tr("settings.clearOrdersTitle", "Clear Orders")
        message: page.tr("settings.clearOrdersMessage", "This will remove all active and completed orders on this KDS only.")
        confirmText: page.tr("settings.clear", "Clear")
        onConfirmed: {
            if (page.clearingOrders)
                return;
            page.clearingOrders = true;
            clearFailed.visible = false;
            ordersProvider.requestClearAllOrders();
        }
    }
    // The clear-all result closes the dialog either way; a failure is shown.
    Connections {
        target: ordersProvider
        enabled: page.clearingOrders
        function onClearAllOrdersFinished(succeeded) {
            page.clearingOrders = false;
            clearDialog.close();
            if (!succeeded) {
                clearFailed.visible = true;
                clearFailedTimer.restart();
            }
        }
    }

    Rectangle {
        id: clearFailed
        objectName: "settings-clear-orders-failed"
        visible: false
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(parent.width - 48, failedText.implicitWidth + 48)
        height: failedText.implicitHeight + 28
        radius: 8
        color: appTheme.snackBarBackground

        Text {
            id: failedText
            anchors.centerIn: parent
            width: parent.width - 48
            horizontalAlignment: Text.AlignHCenter
            text: page.tr("settings.clearOrdersFailed", "The orders could not be cleared. Please try again.")
            font: appTheme.bodyMediumFont
            color: appTheme.snackBarText
            wrapMode: Text.Wrap
        }
        Timer {
            id: clearFailedTimer
            interval: 6000
            onTriggered: clearFailed.visible = false
        }
    }
}
