import QtQuick

// Stands above every screen for an update prompt. No update controller is
// ever provided, so it shows nothing and takes no room.
Item {
    objectName: "kds-app-update-prompt-host"
    width: 0
    height: 0
}
