#pragma once
// The station list state: the stations discovery knows, the three selected
// target stations (general, prep-expo, send-to-next) and the target ids chosen
// before their station was heard of. It keeps no settings of its own: the
// application pushes the settings record in through the setters, and every
// setter passes its value on to the station communication service (which
// announces it) and notifies.
//
// A pending prep-expo or send-to-next id is resolved by the next station list
// that holds it, but only while no target of its role is selected. The
// general target has no pending id: an unknown id selects nothing. While no
// station of its role is selected, an unknown id of any role is handed to the
// link, which stores that role's commands for the id until it is found.
//
// QML reads `screens` (each a map of deviceId, stationName, ipAddress,
// isOnline) and the selected ids, and calls the request*() invokables.
#include <QObject>
#include <QString>
#include <QVariantList>

#include <optional>
#include <string>
#include <vector>

#include "core/async/stream.h"
#include "core/async/task.h"
#include "data/models/kds_screen.h"
#include "data/models/settings_enums.h"

namespace kds {

class ScreenCommunicationService;

class ScreensProvider : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList screens READ qmlScreens NOTIFY changed)
    Q_PROPERTY(QString targetScreenId READ qmlTargetScreenId NOTIFY changed)
    Q_PROPERTY(QString prepExpoTargetId READ qmlPrepExpoTargetId NOTIFY changed)
    Q_PROPERTY(QString sendToNextTargetId READ qmlSendToNextTargetId NOTIFY changed)

public:
    // Subscribes at once to the service's station list; the service must
    // outlive the provider.
    explicit ScreensProvider(ScreenCommunicationService& service, QObject* parent = nullptr);
    ~ScreensProvider() override;

    // Marks the provider initialised; nothing else. Safe to call repeatedly.
    Task<> init();
    bool isInitialized() const { return _isInitialized; }

    const std::vector<KDSScreen>& screens() const { return _screens; }
    const std::optional<KDSScreen>& targetScreen() const { return _targetScreen; }
    const std::optional<KDSScreen>& prepExpoTarget() const { return _prepExpoTarget; }
    const std::optional<KDSScreen>& sendToNextTarget() const { return _sendToNextTarget; }
    const std::optional<std::string>& pendingPrepExpoTargetId() const { return _pendingPrepExpoTargetId; }
    const std::optional<std::string>& pendingSendToNextTargetId() const { return _pendingSendToNextTargetId; }

    // The first station of this state's own list with the id, or none.
    std::optional<KDSScreen> getScreen(const std::string& deviceId) const;

    void setCommMode(ScreenCommMode mode);
    void setPrepExpoEnabled(bool enabled);
    void setSendToNextEnabled(bool enabled);
    void setMultiClearEnabled(bool enabled);
    // Prep-expo and multi-clear together, with one notification.
    void setMultiSyncEnabled(bool enabled);

    void setTargetScreen(std::optional<KDSScreen> screen);
    void setPrepExpoTarget(std::optional<KDSScreen> screen);
    void setSendToNextTarget(std::optional<KDSScreen> screen);
    // Stations are looked up in discovery's list.
    void setTargetScreenById(std::optional<std::string> deviceId);
    void setPrepExpoTargetById(std::optional<std::string> deviceId);
    void setSendToNextTargetById(std::optional<std::string> deviceId);

    // Restarts discovery; false when it was never started.
    Task<bool> refreshScreens();

    // --- QML. An empty id means none.
    QVariantList qmlScreens() const;
    QString qmlTargetScreenId() const { return _idOf(_targetScreen); }
    QString qmlPrepExpoTargetId() const { return _idOf(_prepExpoTarget); }
    QString qmlSendToNextTargetId() const { return _idOf(_sendToNextTarget); }
    // Selects the station of this state's list with the id (none when empty or unknown).
    Q_INVOKABLE void requestSetPrepExpoTarget(const QString& deviceId);
    Q_INVOKABLE void requestSetSendToNextTarget(const QString& deviceId);
    Q_INVOKABLE void requestSetSendToNextEnabled(bool enabled);
    Q_INVOKABLE void requestSetMultiSyncEnabled(bool enabled);
    Q_INVOKABLE void requestRefreshScreens();

signals:
    void changed();

private:
    void _onScreens(const std::vector<KDSScreen>& screens);
    void _selectPrepExpoTarget(std::optional<KDSScreen> screen);
    void _selectSendToNextTarget(std::optional<KDSScreen> screen);
    std::optional<KDSScreen> _screenFromQml(const QString& deviceId) const;
    static QString _idOf(const std::optional<KDSScreen>& screen);

    ScreenCommunicationService& _service;
    std::vector<KDSScreen> _screens;
    std::optional<KDSScreen> _targetScreen;
    std::optional<KDSScreen> _prepExpoTarget;
    std::optional<KDSScreen> _sendToNextTarget;
    std::optional<std::string> _pendingPrepExpoTargetId;
    std::optional<std::string> _pendingSendToNextTargetId;
    bool _isInitialized = false;
    Subscription _screensSubscription;
};

} // namespace kds
