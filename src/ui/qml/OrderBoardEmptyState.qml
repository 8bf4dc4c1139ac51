import QtQuick

// The board without orders: the background picture, faint, and the station
// name in large faint capitals under it, centred and scaled down to fit.
Item {
    id: empty
    objectName: "order-board-empty"

    property string stationName: ""

    Column {
        id: content
        anchors.centerIn: parent
        spacing: 20
        scale: Math.min(1, empty.width / Math.max(1, implicitWidth), empty.height / Math.max(1, implicitHeight))

        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: picture.status === Image.Ready ? picture.width : 100
            height: 100
            opacity: 0.18

            Image {
                id: picture
                objectName: "order-board-empty-image"
                source: "qrc:/images/velkokds_background.png"
                height: 100
                width: implicitHeight > 0 ? implicitWidth * 100 / implicitHeight : 0
                fillMode: Image.PreserveAspectFit
                smooth: true
            }
            // Drawn in place of the picture only when it cannot be read, so
            // a normal start never makes it.
            Loader {
                active: picture.status === Image.Error
                anchors.fill: parent
                sourceComponent: RestaurantIcon {
                    color: appTheme.onSurface
                }
            }
        }

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: empty.stationName !== ""
            text: empty.stationName.toUpperCase()
            font: appTheme.font(120, 900, 4)
            color: appTheme.onSurface
            opacity: 0.10
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
