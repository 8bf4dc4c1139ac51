#pragma once
// The application's entry point, called by the runner's main().

namespace kds {

int runApplication(int argc, char** argv);

// Everything the interface needs before Main.qml loads: the controls style,
// the fonts and the QML types of the screens. Needs the QGuiApplication; the
// shell's tests call it too. Runs once per process; later calls do nothing.
void prepareInterface();

} // namespace kds
