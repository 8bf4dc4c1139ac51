import QtQuick
import QtQuick.Controls.Material

ApplicationWindow {
    id: window
    objectName: "mainWindow"
    title: "VelkoKDS Clover"
    x: 10
    y: 10
    width: 1280
    height: 720
    visible: true
    Material.theme: appTheme.dark ? Material.Dark : Material.Light
    Material.accent: appTheme.primary
    color: appTheme.background
    font: appTheme.bodyMediumFont
}
