import QtQuick
import Kds.Card 1.0

// The item rows of one card part, grouped by combo: padding 10 round the
// list, 10 between groups; a combo draws as one box with its header, a lone
// item as its row. The rows keep no state: they are rebuilt from `card`.
Item {
    id: list

    property var card: ({})

    readonly property string orderId: card && card.orderId ? card.orderId : ""
    readonly property var _groups: card && card.groups ? card.groups : []
    property bool _alive: true
    property var _dialog: null

    height: groups.height + 20

    function toggleItem(itemId) {
        if (typeof ordersProvider === "undefined" || !ordersProvider)
            return;
        ordersProvider.requestToggleItemCompletion(list.orderId, itemId);
    }

    // The dialog's answer counts only while this card is still shown: the
    // dialog is a child of the list and goes with it.
    function openQuantityDialog(itemId, shownQuantity, maxQuantity) {
        if (list._dialog)
            return;
        const component = Qt.createComponent("QuantityOverrideDialog.qml");
        if (component.status !== Component.Ready) {
            console.warn("OrderCardItems: quantity dialog unavailable: " + component.errorString());
            return;
        }
        const dialog = component.createObject(list, { initialQuantity: shownQuantity, maxQuantity: maxQuantity });
        if (!dialog)
            return;
        const orderId = list.orderId;
        dialog.quantityChosen.connect(function (quantity) {
            if (!list || !list._alive || typeof ordersProvider === "undefined" || !ordersProvider)
                return;
            ordersProvider.requestOverrideItemRemainingQuantity(orderId, itemId, quantity);
        });
        // A dialog closed while the list goes is destroyed along with it.
        dialog.closed.connect(function () {
            if (!list || !list._alive)
                return;
            if (list._dialog === dialog)
                list._dialog = null;
            dialog.destroy();
        });
        list._dialog = dialog;
        dialog.open();
    }

    // The card leaves for another part: its dialog goes as if the card had.
    function closeDialog() {
        const dialog = list._dialog;
        if (!dialog)
            return;
        list._dialog = null;
        dialog.destroy();
    }

    Component.onDestruction: _alive = false

    Column {
        id: groups
        x: 10
        y: 10
        width: list.width - 20
        spacing: 10

        // By count: a card that changes (or a view that reuses the card for
        // another part) keeps its rows and binds them to the new groups; only
        // a change of the number of groups makes them again.
        Repeater {
            model: list._groups.length
            delegate: Loader {
                required property int index
                width: groups.width
                property var group: list._groups[index] || ({ items: [] })
                sourceComponent: group.isCombo ? comboGroup : loneItem
            }
        }
    }

    Component {
        id: loneItem
        OrderCardItemRow {
            item: parent && parent.group && parent.group.items.length > 0 ? parent.group.items[0] : ({})
            itemList: list
        }
    }

    // Padding 10 left and right, 8 top and bottom, inside a 1-px border; the
    // header, 2 + 6 below it, then the members indented 8, 6 apart.
    Component {
        id: comboGroup
        Rectangle {
            id: box
            readonly property var group: parent ? parent.group : null
            readonly property var _members: group && group.items ? group.items : []

            objectName: group ? "combo-group-" + group.comboId : ""
            height: header.height + 2 + 6 + members.height + 18
            radius: 10
            color: "#EFF6FF"
            border.width: 1
            border.color: "#BFDBFE"

            CardText {
                id: header
                objectName: box.group ? "combo-group-header-" + box.group.comboId : ""
                x: 11
                y: 9
                width: box.width - 22
                text: box.group ? box.group.headerText : ""
                pixelSize: 20
                weight: 700
                color: "#2563EB"
            }
            Column {
                id: members
                x: 19
                y: header.y + header.height + 2 + 6
                width: box.width - 30
                spacing: 6

                Repeater {
                    model: box._members.length
                    delegate: OrderCardItemRow {
                        required property int index
                        width: members.width
                        item: box._members[index] || ({})
                        itemList: list
                    }
                }
            }
        }
    }
}
