import QtQuick

// One side of the customer display: its heading (icon, title, optional hint,
// bar) and the grid of order numbers. Sizes follow the unit size of the
// side's height; the grid's columns, rows and overflow cell come from the
// layout object (CustomerDisplayViewState).
Rectangle {
    id: side

    property string sideName
    property var entries: []
    property var layout: null
    property string glyph
    property string title
    property color titleColor
    property color barColor
    property color numberColor
    property string hint: ""
    property color hintColor
    property real extentFactor: 1.75
    property int numberWeight: 700

    color: "transparent"

    readonly property real unit: layout ? layout.unitSize(height) : 24
    readonly property real padLeft: 0.9 * unit
    readonly property real padTop: 0.8 * unit
    readonly property real padBottom: 0.5 * unit

    Column {
        id: column
        x: side.padLeft
        y: side.padTop
        width: side.width - 2 * side.padLeft
        height: side.height - side.padTop - side.padBottom

        // The heading row, scaled down (never up) to fit the width.
        Item {
            id: heading
            width: parent.width
            height: headingRow.height * headingRow.scale
            Row {
                id: headingRow
                transformOrigin: Item.TopLeft
                scale: Math.min(1, heading.width / Math.max(1, implicitWidth))
                BoardDialogGlyph {
                    anchors.verticalCenter: parent.verticalCenter
                    size: 0.92 * side.unit
                    kind: side.glyph
                    color: side.titleColor
                }
                Item { width: 0.32 * side.unit; height: 1 }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: side.title
                    color: side.titleColor
                    font: appTheme.font(side.unit, 800, 0.01 * side.unit)
                    lineHeight: 1.1
                }
                Item { visible: side.hint !== ""; width: 0.6 * side.unit; height: 1 }
                Text {
                    visible: side.hint !== ""
                    anchors.verticalCenter: parent.verticalCenter
                    text: side.hint
                    color: side.hintColor
                    font: appTheme.font(0.46 * side.unit, 600)
                    lineHeight: 1.1
                }
            }
        }
        Item { width: 1; height: 0.34 * side.unit }
        Rectangle {
            objectName: "customer-" + side.sideName + "-bar"
            width: parent.width
            height: Math.max(3, 0.09 * side.unit)
            color: side.barColor
        }
        Item { width: 1; height: 0.5 * side.unit }

        Item {
            id: gridArea
            width: parent.width
            height: column.height - y

            readonly property var grid: side.layout
                                        ? side.layout.grid(width, height, side.extentFactor * side.unit,
                                                           side.entries.length)
                                        : ({columns: 0, shown: 0, overflow: 0})
            readonly property var cells: {
                const shown = side.entries.slice(0, grid.shown);
                if (grid.overflow > 0) shown.push({key: "more", orderNumber: "+" + grid.overflow, more: true});
                return shown;
            }

            Repeater {
                model: gridArea.cells
                delegate: Item {
                    required property var modelData
                    required property int index
                    objectName: "customer-" + side.sideName + "-" + modelData.key
                    x: (index % gridArea.grid.columns) * gridArea.grid.cellWidth
                    y: Math.floor(index / gridArea.grid.columns) * gridArea.grid.cellHeight
                    width: gridArea.grid.cellWidth
                    height: gridArea.grid.cellHeight
                    readonly property real pad: 0.06 * width

                    Text {
                        id: number
                        x: parent.pad
                        anchors.verticalCenter: parent.verticalCenter
                        transformOrigin: Item.Left
                        scale: Math.min(1, (parent.width - 2 * parent.pad) / Math.max(1, implicitWidth))
                        text: modelData.orderNumber
                        color: side.numberColor
                        opacity: modelData.more ? 0.6 : 1
                        font: appTheme.font(0.74 * parent.height, side.numberWeight)
                        lineHeight: 1.0
                    }
                }
            }
        }
    }
}
