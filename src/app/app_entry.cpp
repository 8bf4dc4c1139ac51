#include "app/app_entry.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QStandardPaths>

#include "app/kds_app.h"
#include "app/license_registry.h"
#include "core/log.h"
#include "di/init_service_locator.h"
#include "di/service_locator.h"
#include "services/orders/order_service.h"
#include "ui/dialogs/board_dialog_qml_types.h"
#include "ui/screens/settings/settings_screen_qml_types.h"
#include "ui/themes/app_fonts.h"
#include "ui/views/order_board_qml_types.h"
#include "ui/widgets/order_card/order_card_qml_types.h"

namespace kds {

void prepareInterface() {
    // The style can only be chosen before the first QML loads.
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
    QQuickStyle::setStyle(QStringLiteral("Material"));
    registerApplicationFonts();
    registerOrderCardQmlTypes();
    registerBoardDialogQmlTypes();
    registerOrderBoardQmlTypes();
    registerSettingsScreenQmlTypes();
}

int runApplication(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("VelkoKDS Clover"));
    prepareInterface();
    licenseRegistry().addSource(latoLicenseEntries);

    try {
        const auto documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
        auto wiring = initServiceLocator(documents);
        QCoro::waitFor(std::move(wiring));
        // Builds the engine and everything it depends on; nothing is started yet.
        (void)sl().get<OrderService>();
    } catch (const std::exception& error) {
        // Without its store, settings or identity the station cannot run safely.
        logError(std::string("VelkoKDS Clover: start-up failed: ") + error.what());
        return 1;
    }

    KDSApp app;
    QQmlApplicationEngine engine;
    if (!app.load(engine)) {
        logError("VelkoKDS Clover: the main window could not be created");
        return 1;
    }
    return QGuiApplication::exec();
}

} // namespace kds
