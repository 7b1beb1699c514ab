#pragma once

#include "model/settings_state.h"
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

    void updateNotifyJobCompletion(bool value);
    void updateEmailServiceType(EmailServiceType value);
    void updateSmtpHost(const QString &value);
    // Clamped to 0..65535.
    void updateSmtpPort(int value);
    void updateSmtpUsername(const QString &value);
    void updateSmtpFromAddress(const QString &value);
    void updateSmtpPassword(const QString &value);
    // Trimmed, empty entries dropped, repeated entries dropped (exact match).
    void updateNotificationRecipients(const QStringList &value);
    // A negative value becomes 0.
    void updateNotifyOnlyForJobsLargerThan(int value);
    void updateNotifyOnlyForJobsUnit(NotificationSizeUnit value);
    void updateCheckForUpdatesAutomatically(bool value);
    // Registers nothing with the operating system.
    void updateLaunchAtLogin(bool value);
    void updateLocalRclonePort(int value);
    // Also switches the application's locale.
    void updateUILanguage(UILanguage value);
    void updateExplorerViewLayout(ExplorerViewLayout value);
    void updateLocalRcloneLocation(const QString &value);
    void updateLocalRcloneConfigLocation(const QString &value);
    void updateDefaultDownloadFolder(const QString &value);
    void updateDefaultUploadFolder(const QString &value);
    void updateBrightness(Brightness value);
    void updateConfirmDragAndDrop(bool value);
    void updateShowComparisonCompleted(bool value);
    void updateConfirmDeleteFilesCompare(bool value);
    void updateShowSyncCompletionNotification(bool value);
    void updateShowNetworkErrorDialog(bool value);
    void updateThemeColor(const QColor &value);
    void updateThemeMode(ThemeMode value);
    void updateShowDownloadJobs(bool value);
    void updateShowUploadJobs(bool value);
    void updateShowSyncJobs(bool value);
    void updateShowJobStateLog(bool value);
    void updateRcloneLogFolder(const QString &value);
    void updateRcloneLogFileName(const QString &value);
    void updateRcloneGlobalFlags(const QString &value);
    void updateRcloneConfigPassword(const QString &value);
    void updateRcloneConfigPasswordCommand(const QString &value);
    void updateRcloneLogLevel(RcloneLogLevel value);
    void updateRcloneLogEnabled(bool value);
    void updateKillRcloneWithApp(bool value);
    void updateStartMinimized(bool value);
    void updateAutoDetectSynologyNAS(bool value);
    void updateShowLocalCloudFolders(bool value);
    void updateDatabaseFolder(const QString &value);
    void updateShowRcloneHelp(bool value);
    void updateTelegramNotifyEnabled(bool value);
    void updateTelegramToken(const QString &value);
    void updateTelegramChatId(const QString &value);
    void updateSlackNotifyEnabled(bool value);
    void updateSlackAppToken(const QString &value);
    void updateSlackBotToken(const QString &value);
    void updateSlackUserId(const QString &value);
    void updateDiscordNotifyEnabled(bool value);
    void updateDiscordBotToken(const QString &value);
    void updateDiscordUserId(const QString &value);
    void updateDiscordApplicationId(const QString &value);
    void updateUsageServerAddress(const QString &value);
    void updateUsageSecurityKey(const QString &value);
    void updateEmailRelayAddress(const QString &value);
    void updateUpdateFeedAddress(const QString &value);
    void updateFeatureForumAddress(const QString &value);
    void updateWebsiteAddress(const QString &value);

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

// The settings holder of the root state container: the process's controller.
// The first call starts a fresh loadSettings without waiting for it, so the
// record picks up keys the start-up wrote directly to the store.
SettingsController &settingsControllerProvider();
// The same, waiting for that load (the application builds the holder right
// before its root view, so the first frame already shows what it loaded).
QCoro::Task<> buildSettingsControllerProvider();
// Forgets that the provider was built (tests, with resetInstance()).
void resetSettingsControllerProvider();
