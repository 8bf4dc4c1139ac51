/*
 * Keeps one settings record in memory and turns a setter call, a reset or a value pushed by the
 * point of sale into a changed copy that is cached, announced and then written. Setters go through
 * _change() into saveSettings(); the applySynced methods first drop input that would change
 * nothing, then join the same path. resetToDefaults() has its own save step because it also
 * deletes the pairing secret, but it shares the save queue with the others. Call init() before
 * changing anything: until then the current record is the defaults one, and a change would store
 * that. The connection stream drives only the point-of-sale status, which is never written.
 */
#include "providers/settings_provider.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <coroutine>
#include <utility>

#include "core/errors.h"
#include "core/log.h"
#include "core/utils/text_normalize.h"
#include "l10n/app_languages.h"
#include "services/clover/clover_link_identity.h"

namespace kds {

namespace {

// Resumes the waiting coroutine from the event loop. A write waits for this
// before it reads the current record, so every change made in the same step
// as the one that queued it is part of what it stores.
struct NextEventLoopTurn {
    // Always suspends, so even a write that finds the queue empty goes through the event loop
    // once.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
        // The queued call runs on the application object's thread once its event loop gets to it,
        // so a write makes no progress while that loop is not running.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// Received text on one log line, whatever it holds.
std::string printable(std::string_view text) {
    std::string out(text);
    // The cast matters where char is signed: bytes from 0x80 up would compare as negative and be
    // replaced too, which would ruin UTF-8 text. "ab", a newline and "1" come out as "ab?1".
    std::replace_if(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
    return out;
}

} // namespace

SettingsProvider::SettingsProvider(SettingsRepository& repository, std::function<bool()> isConnected,
                                   Stream<bool>& connectionStream,
                                   Stream<KdsUpdateBootstrapSync>& updateBootstrapStream, QObject* parent)
    : QObject(parent),
      _repository(repository),
      _connectionStream(connectionStream),
      _isConnected(std::move(isConnected)),
      _updateBootstrapStream(updateBootstrapStream),
      _settings(KDSSettings::defaults()) {}

SettingsProvider::~SettingsProvider() = default;

Task<> SettingsProvider::init() {
    // Both reads first: a failing load leaves the provider untouched.
    KDSSettings loaded = _repository.getSettings();
    std::string secret = _repository.getUpdatePairingSecret().value_or(std::string());
    // Nothing below reads the store, so from here on the new record and secret take effect
    // together.
    _settings = std::move(loaded);
    _updatePairingSecret = std::move(secret);
    _isInitialized = true;

    // The old listeners go before new ones are added, so a repeated init() does not leave two
    // handlers reacting to one event.
    _connectionSubscription.cancel();
    _updateBootstrapSubscription.cancel();
    _connectionSubscription =
        _connectionStream.listen([this](const bool& connected) { _handlePosConnectionChange(connected); });
    // Needs the loaded record, because the status depends on its posHost. A changed status already
    // notifies here, so one init() can emit settingsChanged() twice; _isInitialized is true by
    // then.
    _syncPosStatusFromConnection();
    _updateBootstrapSubscription = _updateBootstrapStream.listen([this](const KdsUpdateBootstrapSync& sync) {
        // The callback cannot wait, so the change runs detached. The method takes its strings by
        // value, which keeps them valid after the sync reference is gone.
        startDetached(applySyncedUpdateBootstrap(sync.updateDeviceToken, sync.backendBaseUrl),
                      "SettingsProvider: update bootstrap");
    });
    _notifyListeners();
    // Makes this function a coroutine although it awaits nothing, so an exception from the two
    // reads ends up in the task instead of being thrown at the caller.
    co_return;
}

void SettingsProvider::dispose() {
    _connectionSubscription.cancel();
    _updateBootstrapSubscription.cancel();
    disconnect(this, nullptr, nullptr, nullptr);
}

std::string SettingsProvider::uiLanguageCode() const {
    // The fallback applies only to the returned value. An unsupported code in the record stays
    // there and is written back with the next save.
    const std::string& code = _settings.appLanguage();
    return isSupportedAppLanguage(code) ? code : std::string(defaultAppLanguage);
}

Task<> SettingsProvider::saveSettings() {
    // Cached before the notification, so a listener that reads the repository finds the new
    // record. A listener may also change a setting from inside the signal: that inner change then
    // queues its write first, and both writes store the newest record. A failed write undoes
    // neither the cache nor _settings.
    _repository.cacheSettings(_settings);
    _notifyListeners();
    SaveStep step = [this]() -> Task<> {
        co_await NextEventLoopTurn{};
        // Reads _settings now, not when the step was queued. After setVolume(0.5) and
        // setDarkMode(true) in one step of the event loop, the first write already holds both
        // values and the second stores them again.
        auto writing = _repository.saveSettings(_settings);
        co_await std::move(writing);
    };
    auto queued = _enqueueSave(std::move(step));
    co_await std::move(queued);
}

Task<> SettingsProvider::_enqueueSave(SaveStep step) { return _saveQueue.run(std::move(step)); }

Task<> SettingsProvider::_change(const Change& change) {
    // This is a plain function, not a coroutine, so the change has run by the time it returns.
    // That is why the setters may capture their parameters by reference. If copyWith throws, the
    // assignment never happens and the old record stays current.
    _settings = _settings.copyWith(change);
    return saveSettings();
}

Task<> SettingsProvider::resetToDefaults() {
    // The defaults come with a fresh device id, so without carrying these two over a reset would
    // give the station a new identity.
    const std::string deviceId = _settings.deviceId();
    const std::string stationName = _settings.stationName();
    _settings = KDSSettings::defaults().copyWith([&](KDSSettings::Fields& f) {
        f.deviceId = deviceId;
        f.stationName = stationName;
    });
    // Emptied before the notification, so listeners do not see the default record beside the old
    // secret.
    _updatePairingSecret.clear();
    _repository.cacheSettings(_settings);
    _repository.cacheUpdatePairingSecret();
    _notifyListeners();
    // One step: when the record's write fails, the secret stays stored.
    SaveStep step = [this]() -> Task<> {
        co_await NextEventLoopTurn{};
        // As in saveSettings(), the record is read late: a setter called right after the reset is
        // included in this write.
        auto writing = _repository.saveSettings(_settings);
        co_await std::move(writing);
        auto clearing = _repository.clearUpdatePairingSecret();
        co_await std::move(clearing);
    };
    auto queued = _enqueueSave(std::move(step));
    co_await std::move(queued);
}

// --- Setters.

Task<> SettingsProvider::setScreenMode(ScreenMode mode) {
    return _change([&](KDSSettings::Fields& f) { f.screenMode = mode; });
}

Task<> SettingsProvider::setDisplayMode(DisplayMode mode) {
    return _change([&](KDSSettings::Fields& f) { f.displayMode = mode; });
}

Task<> SettingsProvider::setTileArrangement(TileArrangement arrangement) {
    return _change([&](KDSSettings::Fields& f) { f.tileArrangement = arrangement; });
}

Task<> SettingsProvider::setLaneSplitRatio(KdsLaneSplitRatio ratio) {
    return _change([&](KDSSettings::Fields& f) { f.laneSplitRatio = ratio; });
}

Task<> SettingsProvider::setDisplaySize(KdsDisplaySize size) {
    return _change([&](KDSSettings::Fields& f) { f.displaySize = size; });
}

Task<> SettingsProvider::setDarkMode(bool value) {
    return _change([&](KDSSettings::Fields& f) { f.isDarkMode = value; });
}

Task<> SettingsProvider::setAutoScrollOnOrderUpdates(bool value) {
    return _change([&](KDSSettings::Fields& f) { f.autoScrollOnOrderUpdates = value; });
}

Task<> SettingsProvider::setPrioritizeRecalledOrders(bool value) {
    return _change([&](KDSSettings::Fields& f) { f.prioritizeRecalledOrders = value; });
}

Task<> SettingsProvider::setAutoRemoveCompletedTickets(bool value) {
    return _change([&](KDSSettings::Fields& f) { f.autoRemoveCompletedTickets = value; });
}

Task<> SettingsProvider::setKeepCompletedTicketsLiveTiming(bool value) {
    return _change([&](KDSSettings::Fields& f) { f.keepCompletedTicketsLiveTiming = value; });
}

Task<> SettingsProvider::setShowAllItemNotesBlock(bool value) {
    return _change([&](KDSSettings::Fields& f) { f.showAllItemNotesBlock = value; });
}

Task<> SettingsProvider::setCustomerReadyMinutes(std::int64_t minutes) {
    // 0 becomes 1 and 90 becomes 60. The explicit type is needed because the plain int limits
    // would not match a 64-bit argument.
    return _change([&](KDSSettings::Fields& f) { f.customerReadyMinutes = std::clamp<std::int64_t>(minutes, 1, 60); });
}

Task<> SettingsProvider::setCustomerWaitingMinutes(std::int64_t minutes) {
    return _change(
        [&](KDSSettings::Fields& f) { f.customerWaitingMinutes = std::clamp<std::int64_t>(minutes, 10, 240); });
}

Task<> SettingsProvider::setTimingThresholds(TimingThresholds thresholds) {
    return _change([&](KDSSettings::Fields& f) {
        // With only warning set to 8, the other two thresholds keep their values. Whatever is
        // given goes into one change, so there is one notification and one write.
        if (thresholds.inProgress) f.inProgressThresholdMinutes = *thresholds.inProgress;
        if (thresholds.warning) f.warningThresholdMinutes = *thresholds.warning;
        if (thresholds.late) f.lateThresholdMinutes = *thresholds.late;
    });
}

Task<> SettingsProvider::setSoundEnabled(bool value) {
    return _change([&](KDSSettings::Fields& f) { f.soundEnabled = value; });
}

Task<> SettingsProvider::setVolume(double volume) {
    return _change([&](KDSSettings::Fields& f) { f.volume = volume; });
}

Task<> SettingsProvider::setNewOrderSoundEnabled(bool value) {
    return _change([&](KDSSettings::Fields& f) { f.newOrderSoundEnabled = value; });
}

Task<> SettingsProvider::setWarningLateSoundEnabled(bool value) {
    return _change([&](KDSSettings::Fields& f) { f.warningLateSoundEnabled = value; });
}

Task<> SettingsProvider::setBumpSoundEnabled(bool value) {
    return _change([&](KDSSettings::Fields& f) { f.bumpSoundEnabled = value; });
}

Task<> SettingsProvider::setPrinterSettings(PrinterSettings printer) {
    return _change([&](KDSSettings::Fields& f) {
        // These conditions test whether a value is present, not what it is: enabled holding false
        // does switch the printer off.
        if (printer.enabled) f.printerEnabled = *printer.enabled;
        if (printer.isNetwork) f.printerIsNetwork = *printer.isNetwork;
        if (printer.ip) f.printerIp = *printer.ip;
        if (printer.autoPrintOnBump) f.autoPrintOnBump = *printer.autoPrintOnBump;
        if (printer.combineItemPrints) f.combineItemPrints = *printer.combineItemPrints;
        if (printer.printKitchenRemark) f.printKitchenRemark = *printer.printKitchenRemark;
        if (printer.paperWidth) f.paperWidth = *printer.paperWidth;
        if (printer.cutPaper) f.cutPaperAfterPrint = *printer.cutPaper;
        if (printer.chinesePrintMode) f.chinesePrintMode = *printer.chinesePrintMode;
        if (printer.chineseCodePage) f.chineseCodePage = *printer.chineseCodePage;
    });
}

Task<> SettingsProvider::setHeaderTapAction(HeaderTapAction action) {
    return _change([&](KDSSettings::Fields& f) { f.headerTapAction = action; });
}

Task<> SettingsProvider::setAppLanguage(std::string language) {
    // Checked before the record is touched. As this is a coroutine, the error reaches the caller
    // through the task.
    if (!isSupportedAppLanguage(language)) throw ArgumentError("Unsupported app language", "language", language);
    auto saving = _change([&](KDSSettings::Fields& f) { f.appLanguage = language; });
    co_await std::move(saving);
}

Task<> SettingsProvider::setMultiSyncEnabled(bool value) {
    // Both flags change in one copy, so no listener or write sees them differ because of this
    // call.
    return _change([&](KDSSettings::Fields& f) {
        f.prepExpoEnabled = value;
        f.multiClearEnabled = value;
    });
}

Task<> SettingsProvider::setMultiSyncTarget(std::optional<std::string> stationId) {
    // The multi-sync target is kept in the prep-expo field.
    return _change([&](KDSSettings::Fields& f) { f.prepExpoTargetScreenId = stationId; });
}

Task<> SettingsProvider::setSendToNextEnabled(bool value) {
    return _change([&](KDSSettings::Fields& f) { f.sendToNextEnabled = value; });
}

Task<> SettingsProvider::setSendToNextTarget(std::optional<std::string> stationId) {
    return _change([&](KDSSettings::Fields& f) { f.sendToNextTargetScreenId = stationId; });
}

// --- Synced updates.

Task<> SettingsProvider::applySyncedStationName(std::string name) {
    const std::string trimmed(trimText(name));
    // Compared after trimming, so a padded copy of the current name counts as unchanged and causes
    // no write.
    if (trimmed.empty() || trimmed == _settings.stationName()) co_return;
    auto saving = _change([&](KDSSettings::Fields& f) { f.stationName = trimmed; });
    co_await std::move(saving);
}

Task<> SettingsProvider::applySyncedStationIdentity(std::string deviceId, std::string stationName) {
    const std::string id(trimText(deviceId));
    const std::string name(trimText(stationName));
    // Id and name are only accepted as a pair; if either is blank, both are ignored.
    if (id.empty() || name.empty()) co_return;
    // Comes before the validity check, so resending the identity already in use is dropped without
    // a log line.
    if (id == _settings.deviceId() && name == _settings.stationName()) co_return;
    if (!CloverLinkIdentity::isValidScreenId(id)) {
        logError("SettingsProvider: ignoring invalid station identity " + printable(id));
        co_return;
    }
    auto saving = _change([&](KDSSettings::Fields& f) {
        f.deviceId = id;
        f.stationName = name;
    });
    co_await std::move(saving);
}

Task<> SettingsProvider::applySyncedBusinessLanguages(AppLanguageSettings languages) {
    if (languages.first() == _settings.firstLanguage() && languages.second() == _settings.secondLanguage()) co_return;
    auto saving = _change([&](KDSSettings::Fields& f) {
        f.firstLanguage = languages.first();
        f.secondLanguage = languages.second();
    });
    co_await std::move(saving);
}

Task<> SettingsProvider::applySyncedUpdateBootstrap(std::string updateAccessToken, std::string backendBaseUrl) {
    const std::string token(trimText(updateAccessToken));
    const std::string baseUrl(trimText(backendBaseUrl));
    if (token.empty() || baseUrl.empty()) co_return;
    // One differing value is enough to store both, so a new token with the same address still goes
    // through.
    if (baseUrl == _settings.backendBaseUrl() && token == _settings.updateDeviceToken()) co_return;
    auto saving = _change([&](KDSSettings::Fields& f) {
        f.backendBaseUrl = baseUrl;
        f.updateDeviceToken = token;
    });
    co_await std::move(saving);
}

// --- Point-of-sale status: follows the record's posHost, worked out only at
// init and on connection events.

void SettingsProvider::_syncPosStatusFromConnection() {
    // A blank host wins over the connection: the status is notSet even while the check reports a
    // connection.
    if (trimText(_settings.posHost()).empty()) {
        _setPosStatus(PosStatus::notSet);
        return;
    }
    _setPosStatus(_isConnected() ? PosStatus::online : PosStatus::offline);
}

void SettingsProvider::_handlePosConnectionChange(bool connected) {
    if (trimText(_settings.posHost()).empty()) {
        _setPosStatus(PosStatus::notSet);
        return;
    }
    // Uses the value the event carries and does not ask _isConnected again.
    _setPosStatus(connected ? PosStatus::online : PosStatus::offline);
}

void SettingsProvider::_setPosStatus(PosStatus status) {
    // Repeated events stay silent: from online, the events true, true, false cause a single
    // notification.
    if (status == _posStatus) return;
    _posStatus = status;
    _notifyListeners();
}

} // namespace kds
