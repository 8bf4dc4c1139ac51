import QtQuick
import Kds.Card 1.0

// One item row: a highlight under a 32-px quantity pill, a 12 gap and a
// column with the name, the takeout label, the modifier lines and the note
// lines. A tap on a tappable row toggles the item; a tap on its pill opens
// the quantity dialog (through itemList, which owns the dialog).
Item {
    id: row

    property var item: ({})
    property var itemList: null

    readonly property string itemId: item && item.id !== undefined ? String(item.id) : ""
    readonly property bool tappable: !!item.isTappable
    readonly property bool done: !!item.isDone
    readonly property color lineColor: item.lineColor || "#2563EB"
    readonly property int _modifierCount: item.modifiers ? item.modifiers.length : 0
    // By count: a changed item keeps its lines and binds them to the new texts.
    readonly property var _lines: (item.modifiers || []).concat(item.notes || [])

    objectName: "order-item-" + itemId
    height: Math.max(32, content.height)

    // At most one highlight shows: the takeout red is opaque and covers the
    // others, and a matched row shows no flash. One layer instead of three:
    // every frame walks the whole scene. An idle Loader is hidden too: a
    // hidden item leaves the scene graph, an empty one stays in it.
    readonly property string _highlight: row.item.isTakeoutHighlighted ? "takeout"
                                       : row.item.isMatched ? "match"
                                       : row.item.isUpdateFlashing ? "flash" : ""
    Loader {
        anchors.fill: parent
        active: row._highlight !== ""
        visible: active
        sourceComponent: Component {
            Rectangle {
                objectName: (row._highlight === "takeout" ? "order-item-takeout-highlight-"
                             : row._highlight === "match" ? "order-item-highlight-" : "order-item-update-flash-") + row.itemId
                radius: 6
                color: row._highlight === "takeout" ? "#EF4444" : row._highlight === "match" ? "#F59E0B" : "#4789D975"
            }
        }
    }

    // One tap area for the row and its pill: a press that starts on the pill
    // opens the quantity dialog if it ends there too, any other tap toggles
    // the item. The shades exist only while pressed: every frame walks the
    // whole scene.
    MouseArea {
        id: rowTap
        property bool onPill: false
        anchors.fill: parent
        enabled: row.tappable
        onPressed: (mouse) => onPill = pill.contains(mapToItem(pill, mouse.x, mouse.y))
        onClicked: (mouse) => {
            if (!row.itemList)
                return;
            if (!onPill)
                row.itemList.toggleItem(row.itemId);
            else if (pill.contains(mapToItem(pill, mouse.x, mouse.y)))
                row.itemList.openQuantityDialog(row.itemId, row.item.shownQuantity || 0, row.item.maxQuantity || 0);
        }
    }
    Loader {
        anchors.fill: parent
        active: rowTap.pressed && !rowTap.onPill
        visible: active
        sourceComponent: Component {
            Rectangle {
                objectName: "order-item-press-shade"
                radius: 6
                color: "#000000"
                opacity: 0.08
            }
        }
    }

    Rectangle {
        id: pill
        objectName: "item-qty-pill"
        width: 32
        height: 32
        radius: 6
        color: row.item.isTakeoutHighlighted ? "#2EFFFFFF" : "#1F2937"

        CardText {
            anchors.centerIn: parent
            wrap: false
            text: row.item.shownQuantity !== undefined ? String(row.item.shownQuantity) : ""
            pixelSize: 18
            weight: 700
            color: "#FFFFFF"
        }
        Loader {
            anchors.fill: parent
            active: rowTap.pressed && rowTap.onPill
            visible: active
            sourceComponent: Component {
                Rectangle {
                    objectName: "item-qty-pill-press-shade"
                    radius: 4
                    color: "#FFFFFF"
                    opacity: 0.2
                }
            }
        }
    }

    Column {
        id: content
        x: 44
        width: row.width - 44

        CardText {
            width: parent.width
            text: row.item.nameText || ""
            pixelSize: 19
            weight: 700
            color: row.item.nameColor || "#111827"
            strikeThrough: row.done
            strikeColor: "#EF4444"
            strikeThickness: 1.4
        }

        // A 4 gap, then the label: padding 8 and 3 inside a 1-px border.
        Loader {
            width: parent.width
            active: !!row.item.showsTakeoutLabel
            visible: active
            sourceComponent: Component {
                Item {
                    height: takeout.height + 12
                    Rectangle {
                        objectName: "item-takeout-label"
                        y: 4
                        width: Math.min(takeout.implicitWidth, takeout.width) + 18
                        height: takeout.height + 8
                        radius: 4
                        color: "#2EFFFFFF"
                        border.width: 1
                        border.color: "#85FFFFFF"
                    }
                    CardText {
                        id: takeout
                        x: 9
                        y: 8
                        width: parent.width - 18
                        text: row.item.takeoutText || ""
                        pixelSize: 13
                        weight: 900
                        lineHeight: 1.05
                        color: "#FFFFFF"
                    }
                }
            }
        }

        // The modifiers, then the notes; the 3 above each group belongs to its first line.
        Repeater {
            model: row._lines.length
            delegate: line
        }
    }

    // A modifier or note line: indent 8, a 4-px dot, a 6 gap, the wrapping
    // text; one item, the dot drawn with the text.
    Component {
        id: line
        CardText {
            required property int index
            readonly property var modelData: row._lines[index] || ({})
            width: content.width
            topPadding: index === 0 || index === row._modifierCount ? 3 : 0
            leftPadding: 18
            bulletColor: row.lineColor
            text: modelData.text || ""
            pixelSize: 16
            lineHeight: 1.1
            weight: modelData.bold ? 700 : 400
            color: row.lineColor
            strikeThrough: row.done
            strikeColor: "#EF4444"
            strikeThickness: 1.2
        }
    }
}
