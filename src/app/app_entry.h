#pragma once
// The application's entry point, resolved by the runner from the shared
// library (see application_instance.h):
//
//   extern "C" kds::ApplicationInstance* kdsCreateApplication(int, const char* const*);

namespace kds {

// Everything the interface needs before Main.qml loads: the controls style,
// the fonts and the QML types of the screens. Needs the QGuiApplication; the
// shell's tests call it too. Runs once per process; later calls do nothing.
void prepareInterface();

} // namespace kds
