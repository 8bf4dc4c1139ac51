import QtQuick

// The backdrop behind a modal dialog: it dims what lies behind in both
// themes (the controls style's own backdrop brightens a dark board).
Rectangle {
    color: Qt.rgba(0, 0, 0, 0.5)

    Behavior on opacity {
        NumberAnimation { duration: 150 }
    }
}
