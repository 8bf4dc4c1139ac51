/*
 * Lets QML ask for display measurements by the setting's name, converting the name to the enum and
 * the result to a map.
 */
#include "ui/themes/kds_display_scale_object.h"

#include "core/log.h"
#include "ui/themes/kds_display_scale.h"

namespace kds {

QVariantMap KdsDisplayScaleObject::resolve(qreal windowWidth, qreal windowHeight, const QString& displaySize) const {
    const std::string name = displaySize.toStdString();
    auto size = kdsDisplaySizeFromJsonName(name);
    // Logged on every call, so a bad name repeats in the log with each layout.
    if (!size) logError("KdsDisplayScale: unknown display size " + name);
    const KdsDisplayMetrics m =
        KdsDisplayScale::resolve(windowWidth, windowHeight, size.value_or(KdsDisplaySize::automatic));
    // QML reads these keys by name, so renaming one here means changing its readers too.
    return {
        {QStringLiteral("railWidth"), m.railWidth},
        {QStringLiteral("railButtonSize"), m.railButtonSize},
        {QStringLiteral("settingsMaxWidth"), m.settingsMaxWidth},
        {QStringLiteral("settingsSidebarWidth"), m.settingsSidebarWidth},
        {QStringLiteral("settingsGap"), m.settingsGap},
        {QStringLiteral("settingsPadding"), m.settingsPadding},
    };
}

} // namespace kds
