/*
 * Holds the open settings page's short-lived state and hands accepted edits to the
 * SettingsProvider. start() launches init() once; it awaits both loaders and publishes their
 * results with one changed(). Number, paper width and code page edits are checked by the page
 * rules, the address is cleaned by them, and the storing then runs as a detached task whose
 * outcome the caller does not see. The provider's settingsChanged comes back through
 * syncFromProviders() into the address text. After dispose() the provider is let go, and setting
 * edits, syncs and late init() results have no effect.
 */
#include "ui/screens/settings/settings_screen_controller.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "core/log.h"
#include "core/platform/host_networks.h"
#include "l10n/app_strings.h"
#include "providers/settings_provider.h"
#include "ui/screens/settings/app_build_info.h"
#include "ui/screens/settings/settings_page_rules.h"

namespace kds {

Task<SettingsScreenMetadata> loadAppMetadata() {
    const AppBuildInfo info = appBuildInfo();
    if (info.version.empty() || info.buildNumber.empty()) {
        const std::string unknown = AppStrings::tr("settings.unknown", "Unknown");
        co_return SettingsScreenMetadata{unknown, unknown};
    }
    co_return SettingsScreenMetadata{info.version, info.buildNumber};
}

Task<std::vector<QString>> detectDeviceIpAddresses() {
    try {
        std::string error;
        const auto interfaces = HostNetworks().connected(error);
        // A failed listing comes back as an empty result with its reason in `error`. Throwing it
        // here sends it through the same log line and empty list as an exception from the calls
        // themselves.
        if (!interfaces) throw std::runtime_error(error);
        co_return stationAddresses(*interfaces);
    } catch (const std::exception& error) {
        logError(std::string("SettingsScreen: listing the network interfaces failed: ") + error.what());
        co_return std::vector<QString>();
    }
}

namespace {
// Created on first use, so installing a player does not depend on the order in which static
// objects are initialised. It starts as an empty function, and the returned reference lets the
// setter replace it in place.
SettingsScreenController::PlaySound& defaultTestSoundPlayer() {
    static SettingsScreenController::PlaySound play;
    return play;
}
} // namespace

void SettingsScreenController::setDefaultTestSoundPlayer(PlaySound play) { defaultTestSoundPlayer() = std::move(play); }

SettingsScreenController::SettingsScreenController(QObject* parent)
    : QObject(parent), _loadDeviceIpAddress(&detectDeviceIpAddresses), _loadAppMetadata(&loadAppMetadata),
      _playTestSound(defaultTestSoundPlayer()) {}

// Running init() tasks hold their own reference to this flag, so they can still read it once the
// controller's members are gone.
SettingsScreenController::~SettingsScreenController() { *_alive = false; }

void SettingsScreenController::setLoaders(LoadAddresses loadAddresses, LoadMetadata loadMetadata) {
    _loadDeviceIpAddress = std::move(loadAddresses);
    _loadAppMetadata = std::move(loadMetadata);
}

void SettingsScreenController::setTestSoundPlayer(PlaySound play) { _playTestSound = std::move(play); }

QObject* SettingsScreenController::settingsProviderObject() const { return _providerObject.data(); }

void SettingsScreenController::setSettingsProviderObject(QObject* provider) {
    // An object of another type casts to null and therefore detaches the current provider, just as
    // passing null does.
    setSettingsProvider(qobject_cast<SettingsProvider*>(provider));
}

void SettingsScreenController::setSettingsProvider(SettingsProvider* provider) {
    if (provider == _settings) return;
    // Drops every connection from the old provider to this object, the destroyed handler included.
    // If that one stayed, the old provider's later end would clear _settings while it already
    // points to the new one.
    if (_providerObject) disconnect(_providerObject, nullptr, this, nullptr);
    _settings = provider;
    _providerObject = provider;
    if (_settings) {
        // A change made elsewhere (a reset, a value from the point of sale)
        // reaches the address field.
        connect(_settings, &SettingsProvider::settingsChanged, this, &SettingsScreenController::syncFromProviders);
        // _settings is a plain pointer and would dangle; the QPointer beside it clears itself. The
        // handler only resets the pointer, because the SettingsProvider part of the object has
        // already been destroyed when this signal comes.
        connect(_settings, &QObject::destroyed, this, [this] { _settings = nullptr; });
    }
    // Also runs for a null provider, which empties the address field.
    syncFromProviders();
}

Task<> SettingsScreenController::init() {
    // This copy lives in the coroutine's frame and stays readable after the controller is
    // destroyed.
    const std::shared_ptr<bool> alive = _alive;
    // Both loaders are called before the first co_await, while the members are still certain to
    // exist. From there to the check of *alive only locals are used, because the controller may go
    // away during either wait.
    auto addressesTask = _loadDeviceIpAddress();
    auto metadataTask = _loadAppMetadata();
    std::vector<QString> addresses;
    try {
        addresses = co_await std::move(addressesTask);
    } catch (const std::exception& error) {
        // A failure here leaves the address list empty and goes on, so the version and build
        // number are still shown. The metadata failure below likewise keeps the addresses.
        logError(std::string("SettingsScreen: address detection failed: ") + error.what());
    }
    SettingsScreenMetadata metadata;
    try {
        metadata = co_await std::move(metadataTask);
    } catch (const std::exception&) {
        const std::string unknown = AppStrings::tr("settings.unknown", "Unknown");
        metadata = {unknown, unknown};
    }
    // *alive has to be tested first: _isDisposed is a member, and reading it after destruction
    // would touch freed memory. The first test covers a destroyed controller, the second one that
    // is disposed but still exists.
    if (!*alive || _isDisposed) co_return;
    _addresses = std::move(addresses);
    _isDetectingIp = false;
    _appVersion = QString::fromStdString(metadata.version);
    _buildNumber = QString::fromStdString(metadata.buildNumber);
    emit changed();
}

void SettingsScreenController::start() {
    if (_started) return;
    // Set before the launch, so a start() called from a handler of init()'s changed() returns at
    // once.
    _started = true;
    startDetached(init(), "SettingsScreen: init");
}

void SettingsScreenController::selectSectionById(const QString& id) {
    if (id == _selectedSectionId) return;
    _selectedSectionId = id;
    emit changed();
}

void SettingsScreenController::syncFromProviders() {
    if (_isDisposed) return;
    // Stays empty without a provider or without a stored address, and the field is then cleared.
    QString stored;
    if (_settings && _settings->settings().printerIp()) stored = QString::fromStdString(*_settings->settings().printerIp());
    _syncTextController(stored);
    emit changed();
}

void SettingsScreenController::_syncTextController(const QString& text) {
    // Equal text emits nothing, which ends the round trip of an edit: field, provider,
    // settingsChanged, and back here.
    if (_printerIpText == text) return;
    _printerIpText = text;
    emit printerIpTextChanged();
}

void SettingsScreenController::dispose() {
    if (_isDisposed) return;
    // Set before the final changed(), so its handlers already read isDisposed as true.
    _isDisposed = true;
    if (_providerObject) disconnect(_providerObject, nullptr, this, nullptr);
    _settings = nullptr;
    emit changed();
}

QString SettingsScreenController::editPrinterAddress(const QString& text) {
    const QString cleaned = QString::fromStdString(cleanPrinterAddressInput(text.toStdString()));
    // If cleaning removes just what was typed, the result equals the held text: nothing is stored,
    // and the returned text lets the control drop the extra input. Without a provider or after
    // dispose() the held text is returned as well.
    if (cleaned == _printerIpText || !_settings || _isDisposed) return _printerIpText;
    // The holder first: the settings notification that follows finds the
    // field already equal to the stored text.
    _syncTextController(cleaned);
    startDetached(_settings->setPrinterSettings({.ip = cleaned.toStdString()}), "SettingsScreen: printer address");
    return cleaned;
}

bool SettingsScreenController::setNumber(const QString& name, double value) {
    if (!_settings || _isDisposed) return false;
    const std::string key = name.toStdString();
    const auto accepted = acceptSettingsNumber(key, value);
    if (!accepted) {
        // The control goes back to the stored value.
        emit changed();
        return false;
    }
    // The cast cuts off the fraction, so an accepted 7.9 is stored as 7 minutes. Volume uses
    // *accepted itself, since a volume of 0.5 would turn into 0 here.
    const auto minutes = static_cast<std::int64_t>(*accepted);
    auto& settings = *_settings;
    if (key == "inProgress") startDetached(settings.setTimingThresholds({.inProgress = minutes}), "SettingsScreen: timing");
    else if (key == "warning") startDetached(settings.setTimingThresholds({.warning = minutes}), "SettingsScreen: timing");
    else if (key == "late") startDetached(settings.setTimingThresholds({.late = minutes}), "SettingsScreen: timing");
    else if (key == "customerReady") startDetached(settings.setCustomerReadyMinutes(minutes), "SettingsScreen: ready minutes");
    else if (key == "customerWaiting") {
        startDetached(settings.setCustomerWaitingMinutes(minutes), "SettingsScreen: waiting minutes");
    } else if (key == "volume") startDetached(settings.setVolume(*accepted), "SettingsScreen: volume");
    return true;
}

bool SettingsScreenController::setPaperWidth(int millimetres) {
    if (!_settings || _isDisposed) return false;
    if (!isSupportedPaperWidth(millimetres)) {
        // As in setNumber, the notification on refusal makes the control read the stored value
        // again.
        emit changed();
        return false;
    }
    startDetached(_settings->setPrinterSettings({.paperWidth = millimetres}), "SettingsScreen: paper width");
    return true;
}

bool SettingsScreenController::setChineseCodePage(int codePage) {
    if (!_settings || _isDisposed) return false;
    if (!isSupportedChineseCodePage(codePage)) {
        emit changed();
        return false;
    }
    startDetached(_settings->setPrinterSettings({.chineseCodePage = codePage}), "SettingsScreen: code page");
    return true;
}

void SettingsScreenController::playTestSound() {
    // Calling an empty std::function throws, so without a player the button does nothing.
    if (!_playTestSound) return;
    auto play = _playTestSound;
    startDetached(play(), "SettingsScreen: test sound");
}

} // namespace kds
