/*
 * Registration runs at most once per process, because a static flag turns repeated calls into
 * no-ops.
 */
#include "ui/dialogs/board_dialog_qml_types.h"

#include <QQmlEngine>

#include "ui/dialogs/board_dialog_text.h"
#include "ui/dialogs/quantity_override_state.h"

namespace kds {

void registerBoardDialogQmlTypes() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    constexpr const char* uri = "Kds.Dialogs";
    qmlRegisterType<QuantityOverrideState>(uri, 1, 0, "QuantityOverrideState");
    // The factory object has no parent; the QML engine that asks for it owns it.
    qmlRegisterSingletonType<BoardDialogText>(uri, 1, 0, "BoardDialogText",
                                              [](QQmlEngine*, QJSEngine*) -> QObject* { return new BoardDialogText; });
}

} // namespace kds
