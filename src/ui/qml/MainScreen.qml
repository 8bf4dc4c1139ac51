import QtQuick

// The home screen: the kitchen layout (the order board with the search bar
// and the summary bar under it) or, when the settings' screen mode is
// "customer", the customer display. Ctrl+R opens the recall list.
Item {
    id: mainScreen
    objectName: "main-screen"

    readonly property var _settings: typeof settingsProvider !== "undefined" && settingsProvider
                                     ? settingsProvider.settings : ({})
    readonly property bool customerMode: _settings.screenMode === "customer"
    // The bars under the board; the search bar starts hidden.
    property bool searchBarShown: false
    property bool summaryBarShown: true

    // A hidden search bar leaves no search behind: shown again, it starts empty.
    onSearchBarShownChanged: if (!searchBarShown && typeof ordersProvider !== "undefined") ordersProvider.requestSearchQuery("")

    signal openSettingsRequested()

    Loader {
        anchors.fill: parent
        sourceComponent: mainScreen.customerMode ? customerLayout : kitchenLayout
    }

    Component {
        id: kitchenLayout
        Item {
            OrderBoardView {
                id: board
                width: parent.width
                height: parent.height - bars.height
                onHeaderTapped: (orderId) => ordersProvider.requestCloseOrderFromHeader(orderId)
            }
            Column {
                id: bars
                y: board.height
                width: parent.width
                Loader {
                    active: mainScreen.searchBarShown
                    width: Math.round(parent.width * 0.33)
                    sourceComponent: KdsSearchBar { height: implicitHeight }
                }
                Loader {
                    active: mainScreen.summaryBarShown
                    width: parent.width
                    sourceComponent: SummaryBar { height: implicitHeight }
                }
            }
        }
    }

    Component {
        id: customerLayout
        CustomerDisplayView {
            onExitRequested: settingsProvider.requestScreenMode("kitchen")
            onOpenSettingsRequested: mainScreen.openSettingsRequested()
        }
    }

    Shortcut {
        sequence: "Ctrl+R"
        context: Qt.ApplicationShortcut
        onActivated: mainScreen.openRecallDialog()
    }

    // Made at the first Ctrl+R and kept; it is only opened again.
    property var recallDialog: null

    function openRecallDialog() {
        if (recallDialog === null) {
            const component = Qt.createComponent("RecallDialog.qml")
            if (component.status !== Component.Ready) {
                console.log("MainScreen: recall dialog unavailable: " + component.errorString())
                return
            }
            recallDialog = component.createObject(mainScreen)
            if (recallDialog === null) {
                console.log("MainScreen: recall dialog could not be created")
                return
            }
        }
        recallDialog.open()
    }
}
