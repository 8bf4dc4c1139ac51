#pragma once
// What the runner sees of the application library, which it loads at run
// time: one C entry point that makes the running application, and the object
// it returns. Header-only, so the runner needs nothing of the library at link
// time; Qt itself is shared by both.
#include <QQuickWindow>

namespace kds {

class ApplicationInstance {
public:
    virtual ~ApplicationInstance() = default;
    // The main window; owned by the instance. Sized and shown by the runner.
    virtual QQuickWindow* mainWindow() = 0;
};

// Needs the QGuiApplication. `arguments` are the process arguments after the
// program's name, UTF-8; the application takes no options of its own. Gives
// null, after one line on standard error, when the application's store,
// services or window cannot be made. The caller owns the result and deletes
// it before the QGuiApplication.
using CreateApplicationFunction = ApplicationInstance* (*)(int count, const char* const* arguments);
inline constexpr const char* kCreateApplicationSymbol = "kdsCreateApplication";

} // namespace kds
