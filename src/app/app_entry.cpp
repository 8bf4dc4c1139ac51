#include "app/app_entry.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QStandardPaths>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/application_instance.h"
#include "app/kds_app.h"
#include "app/license_registry.h"
#include "core/log.h"
#include "di/init_service_locator.h"
#include "di/service_locator.h"
#include "services/orders/order_service.h"
#include "ui/dialogs/board_dialog_qml_types.h"
#include "ui/screens/settings/settings_screen_qml_types.h"
#include "ui/screens/main_screen_qml_types.h"
#include "ui/themes/app_fonts.h"
#include "ui/views/order_board_qml_types.h"
#include "ui/widgets/order_card/order_card_qml_types.h"

namespace kds {

namespace {

// The style and the screens' QML types: what the QML loader needs before it
// reads Main.qml. The style can only be chosen before the first QML loads.
void prepareStyleAndTypes() {
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
    QQuickStyle::setStyle(QStringLiteral("Material"));
    registerOrderCardQmlTypes();
    registerBoardDialogQmlTypes();
    registerOrderBoardQmlTypes();
    registerSettingsScreenQmlTypes();
    registerMainScreenQmlTypes();
}

// The fonts: needed once objects are made, not while the QML loads.
void prepareFonts() {
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
    // The CJK files are about 20 MB each: not parsed again when fontconfig
    // already lists their families (the system's fonts-noto-cjk).
    registerApplicationFonts(defaultCjkFontFolders(), QFontDatabase::families());
}

} // namespace

void prepareInterface() {
    prepareStyleAndTypes();
    prepareFonts();
}

namespace {

// Runs the task to its end on a nested event loop and rethrows its error.
// QCoro::waitFor (0.8) never returns when the task fails.
void waitForTask(Task<> task) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    auto wait = [&]() -> Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto waiting = wait();
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
}

// The shell and its QML engine; the window closes with them.
class RunningApplication final : public ApplicationInstance {
public:
    explicit RunningApplication(std::vector<std::string> arguments) : _arguments(std::move(arguments)) {}
    ~RunningApplication() override {
        // The QML goes before the state objects it binds to.
        _mainWindowType.reset();
        _engine.reset();
        _app.reset();
    }

    bool start() {
        // The engine's loader thread reads and compiles the main window's QML
        // and its imports (the Qt Quick and Controls plug-ins) while this
        // thread opens the store; load() then finds the type compiled and
        // only creates it. Nothing is created before the fonts and the state
        // objects exist.
        _engine = std::make_unique<QQmlApplicationEngine>();
        _mainWindowType = std::make_unique<QQmlComponent>(_engine.get(), KDSApp::mainWindowUrl(),
                                                          QQmlComponent::Asynchronous);
        // The fonts are registered on the loop while the store's boxes are
        // read on their own thread, and in any case before anything is made.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { prepareFonts(); }, Qt::QueuedConnection);
        try {
            const auto documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
            waitForTask(initServiceLocator(documents));
            prepareFonts();
            // Builds the engine and everything it depends on; nothing is started yet.
            (void)sl().get<OrderService>();
        } catch (const std::exception& error) {
            // Without its store, settings or identity the station cannot run safely.
            logError(std::string("VelkoKDS Clover: start-up failed: ") + error.what());
            return false;
        }
        _app = std::make_unique<KDSApp>();
        const bool loaded = _app->load(*_engine);
        _mainWindowType.reset();
        if (!loaded || mainWindow() == nullptr) {
            logError("VelkoKDS Clover: the main window could not be created");
            return false;
        }
        return true;
    }

    QQuickWindow* mainWindow() override {
        if (!_engine || _engine->rootObjects().isEmpty()) return nullptr;
        return qobject_cast<QQuickWindow*>(_engine->rootObjects().constFirst());
    }

private:
    // Kept as handed over: the application has no options of its own.
    std::vector<std::string> _arguments;
    std::unique_ptr<KDSApp> _app;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    // Held from the start until the window is loaded, so that the compiled
    // type is waiting for load().
    std::unique_ptr<QQmlComponent> _mainWindowType;
};

} // namespace

} // namespace kds

extern "C" Q_DECL_EXPORT kds::ApplicationInstance* kdsCreateApplication(int count, const char* const* arguments) {
    QGuiApplication::setApplicationName(QStringLiteral("VelkoKDS Clover"));
    // The fonts follow once the QML loader has started (RunningApplication::start).
    kds::prepareStyleAndTypes();
    kds::licenseRegistry().addSource(kds::latoLicenseEntries);
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i) list.emplace_back(arguments[i] ? arguments[i] : "");
    auto instance = std::make_unique<kds::RunningApplication>(std::move(list));
    if (!instance->start()) return nullptr;
    return instance.release();
}
