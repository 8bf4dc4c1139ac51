/*
 * Keeps the list of stations and the three chosen targets for the screens, and passes choices and
 * switches on to the communication service. The list arrives through the subscription made in the
 * constructor; each new list first renews the selected records and then selects stations whose ids
 * were waiting. Choices by id are looked up in the service, while those coming from QML are looked
 * up in the list kept here. Setters update the service before they emit changed(), so a listener
 * that reads back sees the new state.
 */
#include "providers/screens_provider.h"

#include <QVariantMap>

#include "services/screen_comm/screen_communication_service.h"

namespace kds {

namespace {
// The first match wins. The pointer leads into the given vector and is valid only until that
// vector changes.
const KDSScreen* findIn(const std::vector<KDSScreen>& screens, const std::string& deviceId) {
    for (const auto& screen : screens) {
        if (screen.deviceId() == deviceId) return &screen;
    }
    return nullptr;
}
} // namespace

ScreensProvider::ScreensProvider(ScreenCommunicationService& service, QObject* parent)
    : QObject(parent), _service(service) {
    // The callback holds this, so the subscription is kept as a member and must not outlive the
    // provider.
    _screensSubscription =
        _service.screensStream().listen([this](const std::vector<KDSScreen>& screens) { _onScreens(screens); });
}

ScreensProvider::~ScreensProvider() = default;

// Only sets the flag, without emitting changed(). Lists are already being received since the
// constructor.
Task<> ScreensProvider::init() {
    _isInitialized = true;
    co_return;
}

// Returns a copy, which stays usable after the next list has replaced _screens.
std::optional<KDSScreen> ScreensProvider::getScreen(const std::string& deviceId) const {
    if (const KDSScreen* screen = findIn(_screens, deviceId)) return *screen;
    return std::nullopt;
}

void ScreensProvider::setCommMode(ScreenCommMode mode) {
    _service.setCommMode(mode);
    emit changed();
}

void ScreensProvider::setPrepExpoEnabled(bool enabled) {
    _service.setPrepExpoEnabled(enabled);
    emit changed();
}

void ScreensProvider::setSendToNextEnabled(bool enabled) {
    _service.setSendToNextEnabled(enabled);
    emit changed();
}

void ScreensProvider::setMultiClearEnabled(bool enabled) {
    _service.setMultiClearEnabled(enabled);
    emit changed();
}

// Switches two service settings together and leaves send-to-next alone. It calls the service
// directly, because going through the two setters above would emit changed() twice.
void ScreensProvider::setMultiSyncEnabled(bool enabled) {
    _service.setPrepExpoEnabled(enabled);
    _service.setMultiClearEnabled(enabled);
    emit changed();
}

void ScreensProvider::setTargetScreen(std::optional<KDSScreen> screen) {
    // Copied here first, because the next line moves the record away.
    _targetScreen = screen;
    _service.setTargetScreen(std::move(screen));
    emit changed();
}

void ScreensProvider::setPrepExpoTarget(std::optional<KDSScreen> screen) {
    _selectPrepExpoTarget(std::move(screen));
    emit changed();
}

void ScreensProvider::setSendToNextTarget(std::optional<KDSScreen> screen) {
    _selectSendToNextTarget(std::move(screen));
    emit changed();
}

// Selects without emitting, so that _onScreens() can use it and still emit once for the whole
// list. setPrepExpoTarget() adds the signal.
void ScreensProvider::_selectPrepExpoTarget(std::optional<KDSScreen> screen) {
    _prepExpoTarget = screen;
    // A direct choice, also that of no station, ends the wait for an earlier id; otherwise a later
    // list could select that station over it.
    _pendingPrepExpoTargetId.reset();
    _service.setPrepExpoTarget(std::move(screen));
}

void ScreensProvider::_selectSendToNextTarget(std::optional<KDSScreen> screen) {
    _sendToNextTarget = screen;
    _pendingSendToNextTargetId.reset();
    _service.setSendToNextTarget(std::move(screen));
}

void ScreensProvider::setTargetScreenById(std::optional<std::string> deviceId) {
    if (!deviceId) {
        setTargetScreen(std::nullopt);
        return;
    }
    // The general target has no pending id here: a station not heard of yet
    // is not selected, but the link stores its commands for the id.
    if (auto screen = _service.getScreen(*deviceId)) {
        setTargetScreen(std::move(screen));
        return;
    }
    // With a target already selected, an unknown id changes nothing: the selection stays and
    // changed() is not emitted.
    if (!_targetScreen) _service.awaitTarget(ScreenCommSendChannel::target, std::move(deviceId));
}

void ScreensProvider::setPrepExpoTargetById(std::optional<std::string> deviceId) {
    if (!deviceId) {
        _pendingPrepExpoTargetId.reset();
        setPrepExpoTarget(std::nullopt);
        return;
    }
    if (auto screen = _service.getScreen(*deviceId)) {
        setPrepExpoTarget(std::move(screen));
        return;
    }
    // Chosen before its station announced itself: selected once it does,
    // and meanwhile the link stores its commands for the id.
    _pendingPrepExpoTargetId = deviceId;
    // No changed() here, as the selection is still the same. The signal comes from _onScreens(),
    // for example when the awaited station appears in a list.
    if (!_prepExpoTarget) _service.awaitTarget(ScreenCommSendChannel::prepExpo, std::move(deviceId));
}

void ScreensProvider::setSendToNextTargetById(std::optional<std::string> deviceId) {
    if (!deviceId) {
        _pendingSendToNextTargetId.reset();
        setSendToNextTarget(std::nullopt);
        return;
    }
    if (auto screen = _service.getScreen(*deviceId)) {
        setSendToNextTarget(std::move(screen));
        return;
    }
    // Copied before the id is moved into awaitTarget() below; _onScreens() needs it to recognise
    // the station.
    _pendingSendToNextTargetId = deviceId;
    if (!_sendToNextTarget) _service.awaitTarget(ScreenCommSendChannel::sendToNext, std::move(deviceId));
}

// The answer is the service's own result. The stations themselves arrive through the stream and
// _onScreens(), not through this task.
Task<bool> ScreensProvider::refreshScreens() {
    auto refreshing = _service.refreshDiscovery();
    co_return co_await std::move(refreshing);
}

void ScreensProvider::_onScreens(const std::vector<KDSScreen>& screens) {
    // Stored before the lookups below, which search this copy. The selections then take copies of
    // their own, so the next list cannot leave them dangling.
    _screens = screens;
    // A listed station's newer record takes the place of its selection; a
    // station that dropped out of the list stays selected. The service
    // refreshes its own copies.
    const auto refresh = [&](std::optional<KDSScreen>& selected) {
        if (!selected) return;
        if (const KDSScreen* listed = findIn(_screens, selected->deviceId())) selected = *listed;
    };
    refresh(_targetScreen);
    refresh(_prepExpoTarget);
    refresh(_sendToNextTarget);

    // A pending id waits while another station holds its role.
    if (_pendingPrepExpoTargetId && !_prepExpoTarget) {
        // Selecting also clears the pending id, so the next list only renews the record and does
        // not select the station again.
        if (const KDSScreen* listed = findIn(_screens, *_pendingPrepExpoTargetId)) _selectPrepExpoTarget(*listed);
    }
    if (_pendingSendToNextTargetId && !_sendToNextTarget) {
        if (const KDSScreen* listed = findIn(_screens, *_pendingSendToNextTargetId)) _selectSendToNextTarget(*listed);
    }
    // Emitted once per received list, even if nothing in it differs from the last one.
    emit changed();
}

// --- QML ---------------------------------------------------------------------

QVariantList ScreensProvider::qmlScreens() const {
    QVariantList list;
    list.reserve(static_cast<qsizetype>(_screens.size()));
    for (const auto& screen : _screens) {
        QVariantMap row;
        row.insert(QStringLiteral("deviceId"), QString::fromStdString(screen.deviceId()));
        row.insert(QStringLiteral("stationName"), QString::fromStdString(screen.stationName()));
        row.insert(QStringLiteral("ipAddress"), QString::fromStdString(screen.ipAddress()));
        row.insert(QStringLiteral("isOnline"), screen.isOnline());
        list.append(row);
    }
    return list;
}

QString ScreensProvider::_idOf(const std::optional<KDSScreen>& screen) {
    return screen ? QString::fromStdString(screen->deviceId()) : QString();
}

// An empty id and one that is not in the list both give no station, so the two requests below
// clear their target in either case.
std::optional<KDSScreen> ScreensProvider::_screenFromQml(const QString& deviceId) const {
    if (deviceId.isEmpty()) return std::nullopt;
    return getScreen(deviceId.toStdString());
}

void ScreensProvider::requestSetPrepExpoTarget(const QString& deviceId) { setPrepExpoTarget(_screenFromQml(deviceId)); }

void ScreensProvider::requestSetSendToNextTarget(const QString& deviceId) {
    setSendToNextTarget(_screenFromQml(deviceId));
}

void ScreensProvider::requestSetSendToNextEnabled(bool enabled) { setSendToNextEnabled(enabled); }

void ScreensProvider::requestSetMultiSyncEnabled(bool enabled) { setMultiSyncEnabled(enabled); }

// The task's bool is not used here; the text goes along for the case that the refresh fails.
void ScreensProvider::requestRefreshScreens() { startDetached(refreshScreens(), "ScreensProvider: refresh failed"); }

} // namespace kds
