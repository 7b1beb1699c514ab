#pragma once

#include "db/settings_store.h"

#include <QObject>

#include <memory>

#include <qcoro6/qcoro/qcorotask.h>

using SettingsStatePtr = std::shared_ptr<const SettingsState>;
Q_DECLARE_METATYPE(SettingsStatePtr)

// The process's one SettingsState and the only way a setting changes. Every
// update<Field> replaces the record, tells the observers (stateChanged) and
// then writes that field's own key: to the preference store, or for a secret
// to the encrypted store. An update with the value the field already holds
// does nothing at all. Writes are not awaited and their failures are not
// reported: the new record stands.
//
// Read the current record with state(); observe changes by connecting to
// stateChanged. There is one instance per process (instance()); views reach
// it through settingsControllerProvider().
class SettingsController : public QObject {
    Q_OBJECT
    using S = SettingsState;

public:
    // The process's controller, made on the first call with every field at
    // its default (and `rcloneLogFolder` empty) until loadSettings runs.
    static SettingsController &instance();
    // Drops the process's controller (tests); the next instance() makes a
    // fresh one.
    static void resetInstance();

    SettingsStatePtr state() const { return _state; }
    // The current record's rclone configuration password.
    QString rcloneConfigPassword() const { return _state->rcloneConfigPassword; }

    // Replaces the record with a fresh load of both stores (moving secrets
    // found elsewhere into the encrypted store), then switches the
    // application's locale to the loaded language.
    QCoro::Task<> loadSettings();

    // Puts 42 settings back to their defaults, each through its update
    // operation in a fixed order. Telegram and Slack settings, the
    // confirmation and dialog switches, the database folder (which follows
    // the database file) and the app-lock values stay.
    void restoreAll();

    // The update operations, all through _update; a comment says where one
    // adjusts its value first.
    void updateNotifyJobCompletion(bool value) { _update(&S::notifyJobCompletion, value); }
    void updateEmailServiceType(EmailServiceType value) { _update(&S::emailServiceType, value); }
    void updateSmtpHost(const QString &value) { _update(&S::smtpHost, value); }
    // Clamped to 0..65535.
    void updateSmtpPort(int value);
    void updateSmtpUsername(const QString &value) { _update(&S::smtpUsername, value); }
    void updateSmtpFromAddress(const QString &value) { _update(&S::smtpFromAddress, value); }
    void updateSmtpPassword(const QString &value) { _update(&S::smtpPassword, value); }
    // Trimmed, empty entries dropped, repeated entries dropped (exact match).
    void updateNotificationRecipients(const QStringList &value);
    // A negative value becomes 0.
    void updateNotifyOnlyForJobsLargerThan(int value);
    void updateNotifyOnlyForJobsUnit(NotificationSizeUnit value) { _update(&S::notifyOnlyForJobsUnit, value); }
    void updateCheckForUpdatesAutomatically(bool value) { _update(&S::checkForUpdatesAutomatically, value); }
    // Registers nothing with the operating system.
    void updateLaunchAtLogin(bool value) { _update(&S::launchAtLogin, value); }
    void updateLocalRclonePort(int value) { _update(&S::localRclonePort, value); }
    // Also switches the application's locale.
    void updateUILanguage(UILanguage value);
    void updateExplorerViewLayout(ExplorerViewLayout value) { _update(&S::explorerViewLayout, value); }
    void updateLocalRcloneLocation(const QString &value) { _update(&S::localRcloneLocation, value); }
    void updateLocalRcloneConfigLocation(const QString &value) { _update(&S::localRcloneConfigLocation, value); }
    void updateDefaultDownloadFolder(const QString &value) { _update(&S::defaultDownloadFolder, value); }
    void updateDefaultUploadFolder(const QString &value) { _update(&S::defaultUploadFolder, value); }
    void updateBrightness(Brightness value) { _update(&S::brightness, value); }
    void updateConfirmDragAndDrop(bool value) { _update(&S::confirmDragAndDrop, value); }
    void updateShowComparisonCompleted(bool value) { _update(&S::showComparisonCompleted, value); }
    void updateConfirmDeleteFilesCompare(bool value) { _update(&S::confirmDeleteFilesCompare, value); }
    void updateShowSyncCompletionNotification(bool value) { _update(&S::showSyncCompletedNotification, value); }
    void updateShowNetworkErrorDialog(bool value) { _update(&S::showNetworkErrorDialog, value); }
    void updateThemeColor(const QColor &value) { _update(&S::themeColor, value); }
    void updateThemeMode(ThemeMode value) { _update(&S::themeMode, value); }
    void updateShowDownloadJobs(bool value) { _update(&S::showDownloadJobs, value); }
    void updateShowUploadJobs(bool value) { _update(&S::showUploadJobs, value); }
    void updateShowSyncJobs(bool value) { _update(&S::showSyncJobs, value); }
    void updateShowJobStateLog(bool value) { _update(&S::showJobStateLog, value); }
    void updateRcloneLogFolder(const QString &value) { _update(&S::rcloneLogFolder, value); }
    void updateRcloneLogFileName(const QString &value) { _update(&S::rcloneLogFileName, value); }
    void updateRcloneGlobalFlags(const QString &value) { _update(&S::rcloneGlobalFlags, value); }
    void updateRcloneConfigPassword(const QString &value) { _update(&S::rcloneConfigPassword, value); }
    void updateRcloneConfigPasswordCommand(const QString &value) { _update(&S::rcloneConfigPasswordCommand, value); }
    void updateRcloneLogLevel(RcloneLogLevel value) { _update(&S::rcloneLogLevel, value); }
    void updateRcloneLogEnabled(bool value) { _update(&S::rcloneLogEnabled, value); }
    void updateKillRcloneWithApp(bool value) { _update(&S::killRcloneWithApp, value); }
    void updateStartMinimized(bool value) { _update(&S::startMinimized, value); }
    void updateAutoDetectSynologyNAS(bool value) { _update(&S::autoDetectSynologyNAS, value); }
    void updateShowLocalCloudFolders(bool value) { _update(&S::showLocalCloudFolders, value); }
    void updateDatabaseFolder(const QString &value) { _update(&S::databaseFolder, value); }
    void updateShowRcloneHelp(bool value) { _update(&S::showRcloneHelp, value); }
    void updateTelegramNotifyEnabled(bool value) { _update(&S::telegramNotifyEnabled, value); }
    void updateTelegramToken(const QString &value) { _update(&S::telegramToken, value); }
    void updateTelegramChatId(const QString &value) { _update(&S::telegramChatId, value); }
    void updateSlackNotifyEnabled(bool value) { _update(&S::slackNotifyEnabled, value); }
    void updateSlackAppToken(const QString &value) { _update(&S::slackAppToken, value); }
    void updateSlackBotToken(const QString &value) { _update(&S::slackBotToken, value); }
    void updateSlackUserId(const QString &value) { _update(&S::slackUserId, value); }
    void updateDiscordNotifyEnabled(bool value) { _update(&S::discordNotifyEnabled, value); }
    void updateDiscordBotToken(const QString &value) { _update(&S::discordBotToken, value); }
    void updateDiscordUserId(const QString &value) { _update(&S::discordUserId, value); }
    void updateDiscordApplicationId(const QString &value) { _update(&S::discordApplicationId, value); }
    void updateUsageServerAddress(const QString &value) { _update(&S::usageServerAddress, value); }
    void updateUsageSecurityKey(const QString &value) { _update(&S::usageSecurityKey, value); }
    void updateEmailRelayAddress(const QString &value) { _update(&S::emailRelayAddress, value); }
    void updateUpdateFeedAddress(const QString &value) { _update(&S::updateFeedAddress, value); }
    void updateFeatureForumAddress(const QString &value) { _update(&S::featureForumAddress, value); }
    void updateWebsiteAddress(const QString &value) { _update(&S::websiteAddress, value); }

    // Writes one value under `key` in the process's preference store.
    static void saveSetting(const QString &key, const StoredSettingValue &value);
    // Writes one secret under `key` in the process's encrypted store.
    static void saveSecureSetting(const QString &key, const QString &value);

Q_SIGNALS:
    // The record was replaced; `state` is the new one.
    void stateChanged(SettingsStatePtr state);

private:
    SettingsController();

    template<class T>
    void _update(T SettingsState::*member, T value);
    void _setState(SettingsStatePtr state);
    void _write(const SettingsField &field);

    SettingsStatePtr _state;
};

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

// The settings holder of the root state container: the process's controller.
// The first call starts a fresh loadSettings without waiting for it, so the
// record picks up keys the start-up wrote directly to the store.
SettingsController &settingsControllerProvider();
// The same, waiting for that load (the application builds the holder right
// before its root view, so the first frame already shows what it loaded).
QCoro::Task<> buildSettingsControllerProvider();
// Forgets that the provider was built (tests, with resetInstance()).
void resetSettingsControllerProvider();
