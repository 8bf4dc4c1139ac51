import QtQuick

// A panel's card: the theme's card colour, rounded, with its rows stacked
// left-aligned. The software renderer draws no shadows, so a thin border in
// the divider colour stands in for the card's elevation.
Rectangle {
    id: card

    default property alias rows: column.data
    property real contentPadding: 16

    implicitHeight: column.implicitHeight + 2 * contentPadding
    color: appTheme.card
    radius: 12
    border.width: 1
    border.color: appTheme.divider

    Column {
        id: column
        x: card.contentPadding
        y: card.contentPadding
        width: card.width - 2 * card.contentPadding
        spacing: 0
    }
}
