import QtQuick
import Kds.Screens 1.0

// The home page: the kitchen layout (rail, board, search bar, summary bar) or
// the customer display, by the settings' screen mode. It owns the page's keys
// (Ctrl+S settings, Ctrl+R recall, Escape clears the order filter) in both
// layouts, opens the filter and recall dialogs, and asks its host for the
// settings page with settingsRequested(). Every action is a call on a state
// object; the logic lives in MainScreenState.
FocusScope {
    id: mainScreen
    objectName: "main-screen"
    focus: true

    // The host pushes the settings page.
    signal settingsRequested()

    readonly property alias screenState: screenState
    // Read here: inside the state object the names would be its own properties.
    readonly property var _ordersState: typeof ordersProvider !== "undefined" ? ordersProvider : null
    readonly property var _settingsState: typeof settingsProvider !== "undefined" ? settingsProvider : null
    readonly property var _boardClock: typeof boardClock !== "undefined" ? boardClock : null

    MainScreenState {
        id: screenState
        objectName: "main-screen-state"
        ordersProvider: mainScreen._ordersState
        settingsProvider: mainScreen._settingsState
        boardClock: mainScreen._boardClock
        onSettingsRequested: mainScreen.openSettings()
        onRecallRequested: mainScreen.openRecall()
    }

    // Wraps the page only: while a dialog or the settings page has the
    // focus, keys go there. The event is never consumed.
    Keys.onPressed: (event) => {
        screenState.handleKeyPress(event.key, event.modifiers, event.isAutoRepeat);
        event.accepted = false;
    }

    Component.onCompleted: forceActiveFocus()

    function openSettings() {
        settingsRequested();
    }
    function openFilter() {
        _open("filterDialog", "FilterDialog.qml");
    }
    function openRecall() {
        _open("recallDialog", "RecallDialog.qml");
    }

    // Each dialog is made when first asked for and kept; it is only opened again.
    property var filterDialog: null
    property var recallDialog: null

    function _open(slot, file) {
        if (mainScreen[slot] === null) {
            const component = Qt.createComponent(file);
            if (component.status !== Component.Ready) {
                console.log("MainScreen: " + file + " unavailable: " + component.errorString());
                return;
            }
            const dialog = component.createObject(mainScreen);
            if (dialog === null) {
                console.log("MainScreen: " + file + " could not be created");
                return;
            }
            // The page's keys work again once the dialog is gone.
            dialog.closed.connect(() => {
                if (mainScreen)
                    mainScreen.forceActiveFocus();
            });
            mainScreen[slot] = dialog;
        }
        mainScreen[slot].open();
    }

    Loader {
        objectName: "main-screen-layout"
        anchors.fill: parent
        sourceComponent: screenState.customerLayout ? customerLayout : kitchenLayout
    }

    Component {
        id: kitchenLayout

        Item {
            objectName: "kitchen-layout"

            LeftSidebar {
                id: rail
                height: parent.height
                showSummary: screenState.showSummaryBar
                showSearch: screenState.showSearchBar
                onFilter: mainScreen.openFilter()
                onRecall: mainScreen.openRecall()
                onToggleSummary: screenState.toggleSummaryBar()
                onToggleSearch: screenState.toggleSearchBar()
                onSettings: mainScreen.openSettings()
            }

            Item {
                id: column
                objectName: "main-column"
                x: rail.width
                width: parent.width - rail.width
                height: parent.height

                OrderBoardView {
                    id: board
                    objectName: "main-board"
                    width: column.width
                    height: Math.max(0, column.height - searchArea.height - summaryArea.height)
                    onHeaderTapped: (orderId, area, at) => screenState.closeOrderFromHeader(orderId, area, at)
                }

                // A third of the column wide, at the left; the rest of the strip stays empty.
                Item {
                    id: searchArea
                    objectName: "search-bar-area"
                    y: board.height
                    width: column.width * 0.33
                    height: screenState.showSearchBar ? 60 : 0
                    visible: screenState.showSearchBar

                    // Made fresh each time the bar is shown; its file is
                    // read the first time, so a start never waits for it.
                    Loader {
                        anchors.fill: parent
                        active: screenState.showSearchBar
                        source: "KdsSearchBar.qml"
                    }
                }

                Item {
                    id: summaryArea
                    objectName: "summary-bar-area"
                    y: board.height + searchArea.height
                    width: column.width
                    height: screenState.showSummaryBar ? 112 : 0
                    visible: screenState.showSummaryBar

                    Loader {
                        anchors.fill: parent
                        active: screenState.showSummaryBar
                        sourceComponent: summaryBar
                    }
                }
            }
        }
    }

    // The summary bar fills its area.
    Component {
        id: summaryBar
        SummaryBar {}
    }

    // The customer display fills the page. Its file is read when it is first
    // shown, so a start in the kitchen layout never waits for it.
    Component {
        id: customerLayout
        Loader {
            id: customerDisplay
            source: "CustomerDisplayView.qml"

            Connections {
                target: customerDisplay.item
                function onExitRequested() { screenState.exitCustomerScreen(); }
                function onOpenSettingsRequested() { mainScreen.openSettings(); }
            }
        }
    }
}
