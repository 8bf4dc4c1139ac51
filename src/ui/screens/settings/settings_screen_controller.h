#pragma once
// The settings page's own state object, one per open page: the station's
// detected addresses, the program's version and build number, the section
// shown in the two-column layout and the printer address field's text. It
// holds no setting: every value a control changes goes straight to the
// settings state (after the page's input rules, settings_page_rules.h).
//
// QML creates it inside SettingsScreen (module Kds.Settings), sets
// `settingsProvider`, calls init() once and dispose() when the page ends;
// results of init() that arrive after dispose() are dropped.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

#include "core/async/task.h"

namespace kds {

class SettingsProvider;

// The running program's version and build number.
struct SettingsScreenMetadata {
    std::string version;
    std::string buildNumber;
    bool operator==(const SettingsScreenMetadata&) const = default;
};

// The version and build number this program was built with; both the
// "settings.unknown" text in the current interface language when either is
// missing.
Task<SettingsScreenMetadata> loadAppMetadata();
// The station's own addresses (stationAddresses of HostNetworks' connected
// interfaces);
// empty when the listing fails or nothing usable is left.
Task<std::vector<QString>> detectDeviceIpAddresses();

class SettingsScreenController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* settingsProvider READ settingsProviderObject WRITE setSettingsProviderObject NOTIFY changed)
    // The first address (an IPv4 one when there is one), the one the station
    // card shows; empty when none.
    Q_PROPERTY(QString deviceIpAddress READ deviceIpAddress NOTIFY changed)
    // Every usable address, IPv4 first.
    Q_PROPERTY(QStringList deviceIpAddresses READ deviceIpAddresses NOTIFY changed)
    Q_PROPERTY(bool isDetectingIp READ isDetectingIp NOTIFY changed)
    // Empty until the lookup has finished.
    Q_PROPERTY(QString appVersion READ appVersion NOTIFY changed)
    Q_PROPERTY(QString buildNumber READ buildNumber NOTIFY changed)
    Q_PROPERTY(QString selectedSectionId READ selectedSectionId NOTIFY changed)
    Q_PROPERTY(QString printerIpText READ printerIpText NOTIFY printerIpTextChanged)
    Q_PROPERTY(bool isDisposed READ isDisposed NOTIFY changed)

public:
    using LoadAddresses = std::function<Task<std::vector<QString>>()>;
    using LoadMetadata = std::function<Task<SettingsScreenMetadata>()>;
    using PlaySound = std::function<Task<>()>;

    // The standard loaders, and the installed test sound (none when nothing
    // is installed).
    explicit SettingsScreenController(QObject* parent = nullptr);
    ~SettingsScreenController() override;

    // Before init(): other loaders (tests).
    void setLoaders(LoadAddresses loadAddresses, LoadMetadata loadMetadata);
    void setTestSoundPlayer(PlaySound play);
    // The test sound of controllers made from now on: QML makes them, so the
    // start-up wiring installs the registry's audio service here.
    static void setDefaultTestSoundPlayer(PlaySound play);

    QObject* settingsProviderObject() const;
    // Once, before init(); the text field starts from the stored printer address.
    void setSettingsProviderObject(QObject* provider);
    void setSettingsProvider(SettingsProvider* provider);

    QString deviceIpAddress() const { return _addresses.empty() ? QString() : _addresses.front(); }
    QStringList deviceIpAddresses() const { return QStringList(_addresses.begin(), _addresses.end()); }
    bool isDetectingIp() const { return _isDetectingIp; }
    QString appVersion() const { return _appVersion; }
    QString buildNumber() const { return _buildNumber; }
    QString selectedSectionId() const { return _selectedSectionId; }
    QString printerIpText() const { return _printerIpText; }
    bool isDisposed() const { return _isDisposed; }

    // Both loaders at once; their results are applied together, in one
    // notification, unless the page has ended by then.
    Task<> init();
    Q_INVOKABLE void start();
    Q_INVOKABLE void selectSectionById(const QString& id);
    // The printer address field from the stored address, then one notification.
    Q_INVOKABLE void syncFromProviders();
    Q_INVOKABLE void dispose();

    // An edit of the printer address field: cleaned by the input rules; a
    // text that differs from the field's last one is stored whole (an empty
    // one too). Returns the text the field shows.
    Q_INVOKABLE QString editPrinterAddress(const QString& text);
    // A numeric control's value by its name (settingsNumericRange): stored
    // when accepted; false, and nothing stored, when refused.
    Q_INVOKABLE bool setNumber(const QString& name, double value);
    Q_INVOKABLE bool setPaperWidth(int millimetres);
    Q_INVOKABLE bool setChineseCodePage(int codePage);
    Q_INVOKABLE void playTestSound();

signals:
    void changed();
    void printerIpTextChanged();

private:
    void _syncTextController(const QString& text);

    QPointer<QObject> _providerObject;
    SettingsProvider* _settings = nullptr;
    LoadAddresses _loadDeviceIpAddress;
    LoadMetadata _loadAppMetadata;
    PlaySound _playTestSound;
    std::vector<QString> _addresses;
    bool _isDetectingIp = true;
    QString _appVersion;
    QString _buildNumber;
    QString _selectedSectionId = QStringLiteral("station-network");
    QString _printerIpText;
    bool _isDisposed = false;
    bool _started = false;
    // Shared with running init() tasks, which outlive a disposed controller.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace kds
