import QtQuick
import QtQuick.Controls

// The home screen: the order board. Ctrl+R opens the recall list, Ctrl+S
// pushes the settings page (only while this page is the one shown).
Item {
    id: mainScreen
    objectName: "main-screen"

    // The shortcuts act only while this page is shown, not under the settings page.
    readonly property bool isTopPage: StackView.view === null || StackView.status === StackView.Active

    OrderBoardView {
        id: board
        anchors.fill: parent
        onHeaderTapped: (orderId) => ordersProvider.requestCloseOrderFromHeader(orderId)
    }

    Shortcut {
        sequence: "Ctrl+R"
        context: Qt.ApplicationShortcut
        enabled: mainScreen.isTopPage
        onActivated: mainScreen.openRecallDialog()
    }

    Shortcut {
        sequence: "Ctrl+S"
        context: Qt.ApplicationShortcut
        enabled: mainScreen.isTopPage && mainScreen.StackView.view !== null
        onActivated: mainScreen.openSettings()
    }

    function openSettings() {
        if (mainScreen.StackView.view)
            mainScreen.StackView.view.push(Qt.resolvedUrl("SettingsScreen.qml"));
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
