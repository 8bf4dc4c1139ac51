#pragma once
// The station's current settings while the program runs, and the only place
// that changes them.
//
// Every change takes one path, synchronously inside the call: build a new
// record from the current one, make it current, hand it to the repository's
// cache (so readers elsewhere see it at once), emit settingsChanged(). Only
// the write waits: it is queued on a serial save chain and stores the record
// that is current when the write starts, so changes made back to back all
// reach the store and a failed write never stops the ones behind it. The
// returned task completes when the change's own write has finished (or fails
// with that write's error).
//
// QML reads the properties below and calls the request*() invokables, which
// start the same change without waiting and log a failure as one line.
// Enumeration values cross to QML as their stored names ("in_rows", "auto"),
// the point-of-sale status as "notSet", "online" or "offline".
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/async/serial_queue.h"
#include "core/async/stream.h"
#include "core/async/task.h"
#include "data/models/kds_settings.h"
#include "data/repositories/settings_repository.h"
#include "l10n/app_language_settings.h"
#include "services/pos/pos_inbound.h"

namespace kds {

class SettingsProvider : public QObject {
    Q_OBJECT
    // Every field of the record by field name ("displayMode", not its stored key).
    Q_PROPERTY(QVariantMap settings READ qmlSettings NOTIFY settingsChanged)
    Q_PROPERTY(QString uiLanguageCode READ qmlUiLanguageCode NOTIFY settingsChanged)
    Q_PROPERTY(QString updatePairingSecret READ qmlUpdatePairingSecret NOTIFY settingsChanged)
    Q_PROPERTY(QString posStatus READ qmlPosStatus NOTIFY settingsChanged)
    Q_PROPERTY(bool isInitialized READ isInitialized NOTIFY settingsChanged)

public:
    // Named values of setTimingThresholds; an absent value keeps its field.
    struct TimingThresholds {
        std::optional<std::int64_t> inProgress;
        std::optional<std::int64_t> warning;
        std::optional<std::int64_t> late;
    };
    // Named values of setPrinterSettings; an absent value keeps its field (so
    // the printer address cannot be cleared here).
    struct PrinterSettings {
        std::optional<bool> enabled;
        std::optional<bool> isNetwork;
        std::optional<std::string> ip;
        std::optional<bool> autoPrintOnBump;
        std::optional<bool> combineItemPrints;
        std::optional<bool> printKitchenRemark;
        std::optional<std::int64_t> paperWidth;
        std::optional<bool> cutPaper;
        std::optional<ChinesePrintMode> chinesePrintMode;
        std::optional<std::int64_t> chineseCodePage;
    };

    // Starts nothing: a defaults record (fresh device id), not initialised,
    // status notSet. The repository, the check and the streams must outlive
    // the provider.
    SettingsProvider(SettingsRepository& repository, std::function<bool()> isConnected,
                     Stream<bool>& connectionStream, Stream<KdsUpdateBootstrapSync>& updateBootstrapStream,
                     QObject* parent = nullptr);
    ~SettingsProvider() override;

    // Loads the record and the pairing secret, (re)subscribes to both streams
    // (a second call replaces the subscriptions) and notifies. A failed load
    // fails the task and leaves the provider as it was.
    Task<> init();
    // Cancels both subscriptions and drops every listener. Writes already
    // queued still run.
    void dispose();

    const KDSSettings& settings() const { return _settings; }
    const std::string& updatePairingSecret() const { return _updatePairingSecret; }
    bool isInitialized() const { return _isInitialized; }
    PosStatus posStatus() const { return _posStatus; }
    // The record's appLanguage when it is one of the six interface languages,
    // else "en".
    std::string uiLanguageCode() const;

    // Caches and announces the current record, then writes it.
    Task<> saveSettings();
    // Everything but deviceId and stationName back to defaults, the pairing
    // secret forgotten and deleted from the store after the record is written.
    Task<> resetToDefaults();

    // Setters: none compares with the old value; each notifies and writes.
    Task<> setScreenMode(ScreenMode mode);
    Task<> setDisplayMode(DisplayMode mode);
    Task<> setTileArrangement(TileArrangement arrangement);
    Task<> setLaneSplitRatio(KdsLaneSplitRatio ratio);
    Task<> setDisplaySize(KdsDisplaySize size);
    // The record's flag only; the theme has its own (ThemeProvider).
    Task<> setDarkMode(bool value);
    Task<> setAutoScrollOnOrderUpdates(bool value);
    Task<> setPrioritizeRecalledOrders(bool value);
    Task<> setAutoRemoveCompletedTickets(bool value);
    Task<> setKeepCompletedTicketsLiveTiming(bool value);
    Task<> setShowAllItemNotesBlock(bool value);
    // Clamped to 1..60.
    Task<> setCustomerReadyMinutes(std::int64_t minutes);
    // Clamped to 10..240.
    Task<> setCustomerWaitingMinutes(std::int64_t minutes);
    // No range or order check.
    Task<> setTimingThresholds(TimingThresholds thresholds);
    Task<> setSoundEnabled(bool value);
    // Stored as given, not clamped.
    Task<> setVolume(double volume);
    Task<> setNewOrderSoundEnabled(bool value);
    Task<> setWarningLateSoundEnabled(bool value);
    Task<> setBumpSoundEnabled(bool value);
    Task<> setPrinterSettings(PrinterSettings printer);
    Task<> setHeaderTapAction(HeaderTapAction action);
    // Fails with ArgumentError("Unsupported app language", "language", value)
    // and changes nothing unless the code is one of the six.
    Task<> setAppLanguage(std::string language);
    // Switches prepExpoEnabled and multiClearEnabled together.
    Task<> setMultiSyncEnabled(bool value);
    // None clears the target.
    Task<> setMultiSyncTarget(std::optional<std::string> stationId);
    Task<> setSendToNextEnabled(bool value);
    Task<> setSendToNextTarget(std::optional<std::string> stationId);

    // Values pushed by the point of sale. Each completes at once, changing,
    // writing and notifying nothing, when its input is empty or unchanged.
    Task<> applySyncedStationName(std::string name);
    // Also refuses (one log line) a device id that is not a valid link screen
    // id: storing it would stop the next start at the link identity.
    Task<> applySyncedStationIdentity(std::string deviceId, std::string stationName);
    Task<> applySyncedBusinessLanguages(AppLanguageSettings languages);
    Task<> applySyncedUpdateBootstrap(std::string updateAccessToken, std::string backendBaseUrl);

    // --- QML.
    QVariantMap qmlSettings() const;
    QString qmlUiLanguageCode() const { return QString::fromStdString(uiLanguageCode()); }
    QString qmlUpdatePairingSecret() const { return QString::fromStdString(_updatePairingSecret); }
    QString qmlPosStatus() const;

    Q_INVOKABLE void requestResetToDefaults();
    Q_INVOKABLE void requestScreenMode(const QString& mode);
    Q_INVOKABLE void requestDisplayMode(const QString& mode);
    Q_INVOKABLE void requestTileArrangement(const QString& arrangement);
    Q_INVOKABLE void requestLaneSplitRatio(const QString& ratio);
    Q_INVOKABLE void requestDisplaySize(const QString& size);
    Q_INVOKABLE void requestDarkMode(bool value);
    Q_INVOKABLE void requestAutoScrollOnOrderUpdates(bool value);
    Q_INVOKABLE void requestPrioritizeRecalledOrders(bool value);
    Q_INVOKABLE void requestAutoRemoveCompletedTickets(bool value);
    Q_INVOKABLE void requestKeepCompletedTicketsLiveTiming(bool value);
    Q_INVOKABLE void requestShowAllItemNotesBlock(bool value);
    Q_INVOKABLE void requestCustomerReadyMinutes(int minutes);
    Q_INVOKABLE void requestCustomerWaitingMinutes(int minutes);
    // Keys "inProgress", "warning", "late" (whole minutes); others ignored.
    Q_INVOKABLE void requestTimingThresholds(const QVariantMap& thresholds);
    Q_INVOKABLE void requestSoundEnabled(bool value);
    Q_INVOKABLE void requestVolume(double volume);
    Q_INVOKABLE void requestNewOrderSoundEnabled(bool value);
    Q_INVOKABLE void requestWarningLateSoundEnabled(bool value);
    Q_INVOKABLE void requestBumpSoundEnabled(bool value);
    // Keys "enabled", "isNetwork", "ip", "autoPrintOnBump", "combineItemPrints",
    // "printKitchenRemark", "paperWidth", "cutPaper", "chinesePrintMode"
    // (stored name), "chineseCodePage".
    Q_INVOKABLE void requestPrinterSettings(const QVariantMap& printer);
    Q_INVOKABLE void requestHeaderTapAction(const QString& action);
    Q_INVOKABLE void requestAppLanguage(const QString& language);
    Q_INVOKABLE void requestMultiSyncEnabled(bool value);
    // Null, undefined or empty text clears the target.
    Q_INVOKABLE void requestMultiSyncTarget(const QVariant& stationId);
    Q_INVOKABLE void requestSendToNextEnabled(bool value);
    Q_INVOKABLE void requestSendToNextTarget(const QVariant& stationId);

signals:
    // Listeners are told synchronously of every change: the record, the
    // pairing secret, the point-of-sale status or the end of init.
    void settingsChanged();

private:
    using Change = std::function<void(KDSSettings::Fields&)>;
    using SaveStep = std::function<Task<>()>;

    // Makes the changed copy current and runs the common save step.
    Task<> _change(const Change& change);
    Task<> _enqueueSave(SaveStep step);
    void _notifyListeners() { emit settingsChanged(); }

    void _syncPosStatusFromConnection();
    void _handlePosConnectionChange(bool connected);
    void _setPosStatus(PosStatus status);

    SettingsRepository& _repository;
    Stream<bool>& _connectionStream;
    std::function<bool()> _isConnected;
    Stream<KdsUpdateBootstrapSync>& _updateBootstrapStream;
    KDSSettings _settings;
    std::string _updatePairingSecret;
    bool _isInitialized = false;
    PosStatus _posStatus = PosStatus::notSet;
    Subscription _connectionSubscription;
    Subscription _updateBootstrapSubscription;
    SerialQueue _saveQueue;
};

} // namespace kds
