/*
 * Keeps the application's settings as one immutable snapshot behind a single process-wide
 * controller, and carries each change to listeners and to storage. A load reads the preferences,
 * the encrypted store and the credential store into a new snapshot, publishes it and then applies
 * its locale. An update method passes its value, adjusted first where the field needs it, to
 * _update, which publishes a changed copy through _setState and then has _write save that one
 * field. The provider functions share a flag beside the controller that keeps the load from being
 * started again until the flag is cleared.
 */
#include "controller/provider/settings_controller.h"

#include "l10n/localization_scope.h"

#include "platform/credential_store.h"
#include "db/preferences.h"
#include "db/secure_storage.h"

#include <QPointer>

namespace {
using S = SettingsState;

// Holds the one controller in a function-local static, so it is made on first use. Returning the
// pointer by reference lets instance() fill it and resetInstance() empty it.
std::unique_ptr<SettingsController> &processController()
{
    static std::unique_ptr<SettingsController> c;
    return c;
}

// Tells whether a load has been started, not whether it has finished. It lives apart from the
// controller, so destroying the controller does not clear it.
bool &providerBuilt()
{
    static bool built = false;
    return built;
}
} // namespace

SettingsController::SettingsController() : _state(std::make_shared<const SettingsState>())
{
    // Registration lets the snapshot pointer travel in queued signal connections, where Qt has to
    // copy arguments by their meta type.
    qRegisterMetaType<SettingsStatePtr>();
}

SettingsController &SettingsController::instance()
{
    auto &c = processController();
    if (!c)
        c.reset(new SettingsController());
    return *c;
}

// Destroys the controller, so references handed out earlier dangle; the next instance() call makes
// a new one with default settings. The built flag stays as it was, so a load through the provider
// functions also needs resetSettingsControllerProvider().
void SettingsController::resetInstance()
{
    processController().reset();
}

// Starts the first load without waiting for it. Until that load completes, the returned controller
// may still hold its earlier state, so callers that need stored values should follow stateChanged
// or await buildSettingsControllerProvider() first.
SettingsController &settingsControllerProvider()
{
    auto &controller = SettingsController::instance();
    if (!providerBuilt()) {
        providerBuilt() = true;
        controller.loadSettings();
    }
    return controller;
}

QCoro::Task<> buildSettingsControllerProvider()
{
    auto &controller = SettingsController::instance();
    if (providerBuilt())
        co_return;
    // Set before the await, so a second call made while the load is suspended does not start
    // another. That second call returns at once, possibly before the stored values are in place.
    providerBuilt() = true;
    co_await controller.loadSettings();
}

// Clears only the flag: the same controller and its current state remain, and the next provider
// call loads into it again.
void resetSettingsControllerProvider()
{
    providerBuilt() = false;
}

QCoro::Task<> SettingsController::loadSettings()
{
    // The controller can be destroyed by resetInstance() while the load is suspended. The guarded
    // pointer turns null then, and the coroutine ends without touching members.
    QPointer<SettingsController> self(this);
    SettingsState loaded = co_await loadSettingsState(
        &Preferences::instance(), &SecureSharedPreferences::getInstance(), &CredentialStore::instance());
    if (!self)
        co_return;
    // Taken before the move below, which leaves the loaded state unfit to ask for its locale.
    const QLocale locale = loaded.locale();
    self->_setState(std::make_shared<const SettingsState>(std::move(loaded)));
    LocalizationScope::instance().applyLocale(locale);
}

// Replaces the pointer rather than editing the state behind it, so a snapshot a listener still
// holds keeps its old values.
void SettingsController::_setState(SettingsStatePtr state)
{
    _state = std::move(state);
    Q_EMIT stateChanged(_state);
}

// Writes to the preferences alone; the state in memory and its listeners are not touched.
void SettingsController::saveSetting(const QString &key, const StoredSettingValue &value)
{
    auto &prefs = Preferences::instance();
    std::visit(
        [&](const auto &v) {
            using T = std::decay_t<decltype(v)>;
            // Picks the setter at compile time from the type the variant holds. The last branch
            // takes what remains as a string list, so a new alternative in the variant needs a
            // branch of its own.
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

// Reads the value from the current state, so it must run after _setState(); called earlier, it
// would store the old value. An encrypted field has to be a string, as std::get throws for another
// type.
void SettingsController::_write(const SettingsField &field)
{
    const QString key = QString::fromLatin1(field.key);
    const StoredSettingValue value = storedSettingValue(field, *_state);
    if (field.store == SettingStore::encrypted)
        saveSecureSetting(key, std::get<QString>(value));
    else
        saveSetting(key, value);
}

// Changes one field, named by its member pointer, in a copy of the state. When the copy equals the
// current state in that field, nothing is signalled or written: setting a port of 587 to 587 again
// ends at the comparison. Otherwise listeners are told before the value is stored.
template<class T>
void SettingsController::_update(T SettingsState::*member, T value)
{
    const SettingsField &field = settingsField(member);
    auto next = std::make_shared<const SettingsState>(_state->copyWith([&](SettingsState &s) { s.*member = value; }));
    if (settingsFieldEqual(field, *_state, *next))
        return;
    _setState(std::move(next));
    _write(field);
}

// Runs through the update methods one by one, so a field already at its default costs no signal
// and no write, while each one that differs sends its own stateChanged. Listeners therefore see
// half-restored states on the way.
void SettingsController::restoreAll()
{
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
    updateRcloneGlobalFlags(QStringLiteral("--s3-directory-markers"));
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
    // Clamped before the comparison in _update: 70000 becomes 65535 and -1 becomes 0, and a second
    // 70000 then counts as no change.
    _update(&S::smtpPort, std::clamp(value, 0, 65535));
}

// Trims the entries, drops blank ones and keeps the first of equal ones in the given order. The
// comparison is case-sensitive: " one ", "", "one", "One" becomes "one", "One".
void SettingsController::updateNotificationRecipients(const QStringList &value)
{
    QStringList normalised;
    for (const QString &entry : value) {
        const QString trimmed = entry.trimmed();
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
    // _update would skip an unchanged value too, but the locale would still be applied again;
    // returning here avoids that.
    if (value == _state->uiLanguage)
        return;
    _update(&S::uiLanguage, value);
    // Reads the locale from the state only after _update has replaced it, so it follows the new
    // language.
    LocalizationScope::instance().applyLocale(_state->locale());
}

// The plain update operations: one field, written as it is.
#define TARN_SETTINGS_UPDATE(Name, Type, field)                                                                        \
    void SettingsController::update##Name(Type value)                                                                  \
    {                                                                                                                  \
        _update(&S::field, std::decay_t<Type>(value));                                                                 \
    }

// The cast gives _update a plain value of the field's own type, since it deduces one type from
// both the member and the value. Nothing is trimmed or limited here; a field that needs that, or a
// further step after the change, gets a written-out method like those above.
TARN_SETTINGS_UPDATE(NotifyJobCompletion, bool, notifyJobCompletion)
TARN_SETTINGS_UPDATE(EmailServiceType, EmailServiceType, emailServiceType)
TARN_SETTINGS_UPDATE(SmtpHost, const QString &, smtpHost)
TARN_SETTINGS_UPDATE(SmtpUsername, const QString &, smtpUsername)
TARN_SETTINGS_UPDATE(SmtpFromAddress, const QString &, smtpFromAddress)
TARN_SETTINGS_UPDATE(SmtpPassword, const QString &, smtpPassword)
TARN_SETTINGS_UPDATE(NotifyOnlyForJobsUnit, NotificationSizeUnit, notifyOnlyForJobsUnit)
TARN_SETTINGS_UPDATE(CheckForUpdatesAutomatically, bool, checkForUpdatesAutomatically)
TARN_SETTINGS_UPDATE(LaunchAtLogin, bool, launchAtLogin)
TARN_SETTINGS_UPDATE(LocalRclonePort, int, localRclonePort)
TARN_SETTINGS_UPDATE(ExplorerViewLayout, ExplorerViewLayout, explorerViewLayout)
TARN_SETTINGS_UPDATE(LocalRcloneLocation, const QString &, localRcloneLocation)
TARN_SETTINGS_UPDATE(LocalRcloneConfigLocation, const QString &, localRcloneConfigLocation)
TARN_SETTINGS_UPDATE(DefaultDownloadFolder, const QString &, defaultDownloadFolder)
TARN_SETTINGS_UPDATE(DefaultUploadFolder, const QString &, defaultUploadFolder)
TARN_SETTINGS_UPDATE(Brightness, Brightness, brightness)
TARN_SETTINGS_UPDATE(ConfirmDragAndDrop, bool, confirmDragAndDrop)
TARN_SETTINGS_UPDATE(ShowComparisonCompleted, bool, showComparisonCompleted)
TARN_SETTINGS_UPDATE(ConfirmDeleteFilesCompare, bool, confirmDeleteFilesCompare)
TARN_SETTINGS_UPDATE(ShowSyncCompletionNotification, bool, showSyncCompletedNotification)
TARN_SETTINGS_UPDATE(ShowNetworkErrorDialog, bool, showNetworkErrorDialog)
TARN_SETTINGS_UPDATE(ThemeColor, const QColor &, themeColor)
TARN_SETTINGS_UPDATE(ThemeMode, ThemeMode, themeMode)
TARN_SETTINGS_UPDATE(ShowDownloadJobs, bool, showDownloadJobs)
TARN_SETTINGS_UPDATE(ShowUploadJobs, bool, showUploadJobs)
TARN_SETTINGS_UPDATE(ShowSyncJobs, bool, showSyncJobs)
TARN_SETTINGS_UPDATE(ShowJobStateLog, bool, showJobStateLog)
TARN_SETTINGS_UPDATE(RcloneLogFolder, const QString &, rcloneLogFolder)
TARN_SETTINGS_UPDATE(RcloneLogFileName, const QString &, rcloneLogFileName)
TARN_SETTINGS_UPDATE(RcloneGlobalFlags, const QString &, rcloneGlobalFlags)
TARN_SETTINGS_UPDATE(RcloneConfigPassword, const QString &, rcloneConfigPassword)
TARN_SETTINGS_UPDATE(RcloneConfigPasswordCommand, const QString &, rcloneConfigPasswordCommand)
TARN_SETTINGS_UPDATE(RcloneLogLevel, RcloneLogLevel, rcloneLogLevel)
TARN_SETTINGS_UPDATE(RcloneLogEnabled, bool, rcloneLogEnabled)
TARN_SETTINGS_UPDATE(KillRcloneWithApp, bool, killRcloneWithApp)
TARN_SETTINGS_UPDATE(StartMinimized, bool, startMinimized)
TARN_SETTINGS_UPDATE(AutoDetectSynologyNAS, bool, autoDetectSynologyNAS)
TARN_SETTINGS_UPDATE(ShowLocalCloudFolders, bool, showLocalCloudFolders)
TARN_SETTINGS_UPDATE(DatabaseFolder, const QString &, databaseFolder)
TARN_SETTINGS_UPDATE(ShowRcloneHelp, bool, showRcloneHelp)
TARN_SETTINGS_UPDATE(TelegramNotifyEnabled, bool, telegramNotifyEnabled)
TARN_SETTINGS_UPDATE(TelegramToken, const QString &, telegramToken)
TARN_SETTINGS_UPDATE(TelegramChatId, const QString &, telegramChatId)
TARN_SETTINGS_UPDATE(SlackNotifyEnabled, bool, slackNotifyEnabled)
TARN_SETTINGS_UPDATE(SlackAppToken, const QString &, slackAppToken)
TARN_SETTINGS_UPDATE(SlackBotToken, const QString &, slackBotToken)
TARN_SETTINGS_UPDATE(SlackUserId, const QString &, slackUserId)
TARN_SETTINGS_UPDATE(DiscordNotifyEnabled, bool, discordNotifyEnabled)
TARN_SETTINGS_UPDATE(DiscordBotToken, const QString &, discordBotToken)
TARN_SETTINGS_UPDATE(DiscordUserId, const QString &, discordUserId)
TARN_SETTINGS_UPDATE(DiscordApplicationId, const QString &, discordApplicationId)
TARN_SETTINGS_UPDATE(UsageServerAddress, const QString &, usageServerAddress)
TARN_SETTINGS_UPDATE(UsageSecurityKey, const QString &, usageSecurityKey)
TARN_SETTINGS_UPDATE(EmailRelayAddress, const QString &, emailRelayAddress)
TARN_SETTINGS_UPDATE(UpdateFeedAddress, const QString &, updateFeedAddress)
TARN_SETTINGS_UPDATE(FeatureForumAddress, const QString &, featureForumAddress)
TARN_SETTINGS_UPDATE(WebsiteAddress, const QString &, websiteAddress)

#undef TARN_SETTINGS_UPDATE
