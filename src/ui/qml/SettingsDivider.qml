import QtQuick

// A thin rule between two rows of a card.
Item {
    width: parent ? parent.width : 0
    implicitHeight: 9

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: 1
        color: appTheme.divider
    }
}
