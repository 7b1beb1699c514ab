/*
 * Holds the settings as one immutable record in memory and carries each change first to the
 * observers, then to storage. A load builds a whole new record and swaps it in, while an update
 * copies the current record with one field changed, swaps that in and writes just that field
 * through _write. The controller and the flag saying that the provider has started its load are
 * separate process-wide values, so both must be reset before the provider will load a fresh
 * controller.
 */
#include "controller/shared_state/settings_controller.h"

#include "l10n/localization_scope.h"

#include "platform/credential_store.h"
#include "db/preferences.h"
#include "db/secure_storage.h"
#include "util/started_task.h"

#include <QPointer>

namespace {
using S = SettingsState;

std::unique_ptr<SettingsController> &processController()
{
    static std::unique_ptr<SettingsController> c;
    return c;
}

bool &providerBuilt()
{
    static bool built = false;
    return built;
}
} // namespace

SettingsController::SettingsController() : _state(std::make_shared<const SettingsState>())
{
    // Lets Qt carry the record pointer through queued connections, which store a copy of the
    // argument by its registered type.
    qRegisterMetaType<SettingsStatePtr>();
}

SettingsController &SettingsController::instance()
{
    auto &c = processController();
    if (!c)
        c.reset(new SettingsController());
    return *c;
}

void SettingsController::resetInstance()
{
    // Destroys the controller, so references obtained from instance() earlier dangle. The provider
    // flag stays as it was.
    processController().reset();
}

SettingsController &settingsControllerProvider()
{
    auto &controller = SettingsController::instance();
    if (!providerBuilt()) {
        // Set before the load starts, so a call made while it runs, such as from a stateChanged
        // slot, does not start a second one.
        providerBuilt() = true;
        startTask(controller.loadSettings(), QStringLiteral("Reading the settings"));
    }
    return controller;
}

QCoro::Task<> buildSettingsControllerProvider()
{
    auto &controller = SettingsController::instance();
    // Returns at once when the provider is already built, without waiting for a load still in
    // progress.
    if (providerBuilt())
        co_return;
    providerBuilt() = true;
    co_await controller.loadSettings();
}

void resetSettingsControllerProvider()
{
    providerBuilt() = false;
}

QCoro::Task<> SettingsController::loadSettings()
{
    // The controller can be destroyed while the load is suspended; the QPointer then turns null
    // and the result is dropped.
    QPointer<SettingsController> self(this);
    SettingsState loaded = co_await loadSettingsState(
        &Preferences::instance(), &SecureSharedPreferences::getInstance(), &CredentialStore::instance());
    if (!self)
        co_return;
    // Taken before the record is moved from on the next line.
    const QLocale locale = loaded.locale();
    self->_setState(std::make_shared<const SettingsState>(std::move(loaded)));
    LocalizationScope::instance().applyLocale(locale);
}

void SettingsController::_setState(SettingsStatePtr state)
{
    // Stored before the signal, so a slot that calls state() already sees the new record.
    _state = std::move(state);
    Q_EMIT stateChanged(_state);
}

void SettingsController::saveSetting(const QString &key, const StoredSettingValue &value)
{
    auto &prefs = Preferences::instance();
    // Picks the setter by the type the variant holds. The last branch takes whatever is not bool,
    // qint64 or QString, so a new alternative in the variant needs its own branch.
    std::visit(
        [&](const auto &v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>)
                prefs.setBool(key, v);
            else if constexpr (std::is_same_v<T, qint64>)
                prefs.setInt(key, v);
            else if constexpr (std::is_same_v<T, QString>)
                prefs.setString(key, v);
            else
                prefs.setStringList(key, v);
        },
        value);
}

void SettingsController::saveSecureSetting(const QString &key, const QString &value)
{
    SecureSharedPreferences::getInstance().setString(key, value);
}

void SettingsController::_write(const SettingsField &field)
{
    const QString key = QString::fromLatin1(field.key);
    // Read from the current record, so this must run after _setState. If a slot changes the same
    // field again during stateChanged, say to 2 while 1 is being set, the outer write also stores
    // 2.
    const StoredSettingValue value = storedSettingValue(field, *_state);
    if (field.store == SettingStore::encrypted)
        saveSecureSetting(key, std::get<QString>(value));
    else
        saveSetting(key, value);
}

void SettingsController::restoreAll()
{
    // Each call emits and writes on its own, so observers see partly restored records in between;
    // fields already at the value given are skipped.
    updateUILanguage(UILanguage::english);
    updateBrightness(Brightness::Light);
    updateCheckForUpdatesAutomatically(true);
    updateLaunchAtLogin(false);
    updateLocalRclonePort(5572);
    updateExplorerViewLayout(ExplorerViewLayout::horizontal);
    updateLocalRcloneLocation(QString());
    updateLocalRcloneConfigLocation(QString());
    updateDefaultDownloadFolder(QString());
    updateDefaultUploadFolder(QString());
    updateThemeColor(QColor::fromRgba(SettingsState::kDefaultThemeColor));
    updateThemeMode(ThemeMode::system);
    updateShowDownloadJobs(true);
    updateShowUploadJobs(true);
    updateShowSyncJobs(true);
    updateShowJobStateLog(true);
    updateRcloneLogFolder(SettingsState::defaultLogFolder());
    updateRcloneLogFileName(QStringLiteral("rclone.log"));
    updateRcloneGlobalFlags(QString::fromLatin1(kDefaultRcloneGlobalFlags));
    updateRcloneConfigPassword(QString());
    updateRcloneConfigPasswordCommand(QString());
    updateRcloneLogLevel(RcloneLogLevel::notice);
    updateRcloneLogEnabled(false);
    updateKillRcloneWithApp(true);
    updateStartMinimized(false);
    updateAutoDetectSynologyNAS(true);
    updateShowLocalCloudFolders(true);
    // The database folder names where the open database lives: it changes
    // only with a move of the file, never by a reset.
    updateShowRcloneHelp(true);
    updateNotifyJobCompletion(false);
    updateEmailServiceType(EmailServiceType::ownSmtp);
    updateSmtpHost(QString());
    updateSmtpPort(587);
    updateSmtpUsername(QString());
    updateSmtpFromAddress(QString());
    updateSmtpPassword(QString());
    updateNotificationRecipients({});
    updateNotifyOnlyForJobsLargerThan(0);
    updateNotifyOnlyForJobsUnit(NotificationSizeUnit::gigabytes);
    updateDiscordNotifyEnabled(false);
    updateDiscordBotToken(QString());
    updateDiscordUserId(QString());
    updateDiscordApplicationId(QString());
}

void SettingsController::updateSmtpPort(int value)
{
    // For example, 70000 is kept as 65535 and -1 as 0.
    _update(&S::smtpPort, std::clamp(value, 0, 65535));
}

void SettingsController::updateNotificationRecipients(const QStringList &value)
{
    QStringList normalised;
    for (const QString &entry : value) {
        const QString trimmed = entry.trimmed();
        // Keeps the first occurrence and the order given, and compares case: "ops", " ops " and
        // "Ops" become "ops" and "Ops".
        if (!trimmed.isEmpty() && !normalised.contains(trimmed))
            normalised.append(trimmed);
    }
    _update(&S::notificationRecipients, normalised);
}

void SettingsController::updateNotifyOnlyForJobsLargerThan(int value)
{
    _update(&S::notifyOnlyForJobsLargerThan, std::max(value, 0));
}

void SettingsController::updateUILanguage(UILanguage value)
{
    // _update would skip an equal value by itself, but the locale below would still be applied
    // again.
    if (value == _state->uiLanguage)
        return;
    _update(&S::uiLanguage, value);
    // Must follow the update, because the locale is worked out from the new record.
    LocalizationScope::instance().applyLocale(_state->locale());
}
