#include "model/settings_state.h"

#include "util/rclone_path.h"

QString notificationSizeUnitLabel(NotificationSizeUnit unit)
{
    return unit == NotificationSizeUnit::megabytes ? QStringLiteral("MB") : QStringLiteral("GB");
}

qint64 notificationSizeUnitBytes(NotificationSizeUnit unit)
{
    return unit == NotificationSizeUnit::megabytes ? Q_INT64_C(1) << 20 : Q_INT64_C(1) << 30;
}

QString rcloneLogLevelText(RcloneLogLevel level)
{
    return enumName(level).toUpper();
}

SettingsState SettingsState::copyWith(const std::function<void(SettingsState &)> &change) const
{
    SettingsState copy = *this;
    if (change)
        change(copy);
    copy.showDuplicateNameDialog = showDuplicateNameDialog;
    return copy;
}

QString SettingsState::defaultLogFolder()
{
    return getDefaultLogFolderPath();
}

namespace {
using S = SettingsState;
constexpr SettingStore P = SettingStore::plain;
constexpr SettingStore E = SettingStore::encrypted;

const std::array<SettingsField, 62> kFields{{
    {"notifyJobCompletion", "tarn.notifyJobCompletion", P, &S::notifyJobCompletion},
    {"emailServiceType", "tarn.emailServiceType", P, &S::emailServiceType},
    {"smtpHost", "tarn.smtpHost", P, &S::smtpHost},
    {"smtpPort", "tarn.smtpPort", P, &S::smtpPort},
    {"smtpUsername", "tarn.smtpUsername", P, &S::smtpUsername},
    {"smtpFromAddress", "tarn.smtpFromAddress", P, &S::smtpFromAddress},
    {"smtpPassword", "tarn.smtpPassword", E, &S::smtpPassword},
    {"notificationRecipients", "tarn.notificationRecipients", P, &S::notificationRecipients},
    {"notifyOnlyForJobsLargerThan", "tarn.notifyOnlyForJobsLargerThan", P, &S::notifyOnlyForJobsLargerThan},
    {"notifyOnlyForJobsUnit", "tarn.notifyOnlyForJobsUnit", P, &S::notifyOnlyForJobsUnit},
    {"checkForUpdatesAutomatically", "tarn.checkForUpdatesAutomatically", P, &S::checkForUpdatesAutomatically},
    {"launchAtLogin", "tarn.launchAtLogin", P, &S::launchAtLogin},
    {"localRclonePort", "tarn.localRclonePort", P, &S::localRclonePort},
    {"uiLanguage", "tarn.uiLanguage", P, &S::uiLanguage},
    {"explorerViewLayout", "tarn.explorerViewLayout", P, &S::explorerViewLayout},
    {"localRcloneLocation", "tarn.rcloneLocation", P, &S::localRcloneLocation},
    {"localRcloneConfigLocation", "tarn.rcloneConfigLocation", P, &S::localRcloneConfigLocation},
    {"defaultDownloadFolder", "tarn.defaultDownloadFolder", P, &S::defaultDownloadFolder},
    {"defaultUploadFolder", "tarn.defaultUploadFolder", P, &S::defaultUploadFolder},
    {"brightness", "tarn.brightness", P, &S::brightness},
    {"confirmDragAndDrop", "tarn.confirmDragAndDrop", P, &S::confirmDragAndDrop},
    {"showComparisonCompleted", "tarn.showComparisonCompleted", P, &S::showComparisonCompleted},
    {"showDuplicateNameDialog", "tarn.showDuplicateNameDialog", P, &S::showDuplicateNameDialog},
    {"confirmDeleteFilesCompare", "tarn.confirmDeleteFilesCompare", P, &S::confirmDeleteFilesCompare},
    {"showSyncCompletedNotification", "tarn.showSyncCompletionNotification", P, &S::showSyncCompletedNotification},
    {"showNetworkErrorDialog", "tarn.showNetworkErrorDialog", P, &S::showNetworkErrorDialog},
    {"themeColor", "tarn.themeColor", P, &S::themeColor},
    {"themeMode", "tarn.themeMode", P, &S::themeMode},
    {"showDownloadJobs", "tarn.showDownloadJobs", P, &S::showDownloadJobs},
    {"showUploadJobs", "tarn.showUploadJobs", P, &S::showUploadJobs},
    {"showSyncJobs", "tarn.showSyncJobs", P, &S::showSyncJobs},
    {"showJobStateLog", "tarn.showJobStateLog", P, &S::showJobStateLog},
    {"rcloneLogFolder", "tarn.rcloneLogFolder", P, &S::rcloneLogFolder},
    {"rcloneLogFileName", "tarn.rcloneLogFileName", P, &S::rcloneLogFileName},
    {"rcloneGlobalFlags", "tarn.rcloneGlobalFlags", P, &S::rcloneGlobalFlags},
    {"rcloneConfigPassword", "tarn.rcloneConfigPassword", E, &S::rcloneConfigPassword},
    {"rcloneConfigPasswordCommand", "tarn.rcloneConfigPasswordCommand", P, &S::rcloneConfigPasswordCommand},
    {"rcloneLogLevel", "tarn.rcloneLogLevel", P, &S::rcloneLogLevel},
    {"rcloneLogEnabled", "tarn.rcloneLogEnabled", P, &S::rcloneLogEnabled},
    {"killRcloneWithApp", "tarn.killRcloneWithApp", P, &S::killRcloneWithApp},
    {"startMinimized", "tarn.startMinimized", P, &S::startMinimized},
    {"autoDetectSynologyNAS", "tarn.autoDetectSynologyNAS", P, &S::autoDetectSynologyNAS},
    {"showLocalCloudFolders", "tarn.showLocalCloudFolders", P, &S::showLocalCloudFolders},
    {"databaseFolder", "tarn.databaseFolder", P, &S::databaseFolder},
    {"showRcloneHelp", "tarn.showRcloneHelp", P, &S::showRcloneHelp},
    {"telegramNotifyEnabled", "tarn.telegramNotifyEnabled", P, &S::telegramNotifyEnabled},
    {"telegramToken", "tarn.telegramToken", E, &S::telegramToken},
    {"telegramChatId", "tarn.telegramChatId", P, &S::telegramChatId},
    {"slackNotifyEnabled", "tarn.slackNotifyEnabled", P, &S::slackNotifyEnabled},
    {"slackAppToken", "tarn.slackAppToken", E, &S::slackAppToken},
    {"slackBotToken", "tarn.slackBotToken", E, &S::slackBotToken},
    {"slackUserId", "tarn.slackUserId", P, &S::slackUserId},
    {"discordNotifyEnabled", "tarn.discordNotifyEnabled", P, &S::discordNotifyEnabled},
    {"discordBotToken", "tarn.discordBotToken", E, &S::discordBotToken},
    {"discordUserId", "tarn.discordUserId", P, &S::discordUserId},
    {"discordApplicationId", "tarn.discordApplicationId", P, &S::discordApplicationId},
    {"usageServerAddress", "tarn.usageServerAddress", P, &S::usageServerAddress},
    {"usageSecurityKey", "tarn.usageSecurityKey", P, &S::usageSecurityKey},
    {"emailRelayAddress", "tarn.emailRelayAddress", P, &S::emailRelayAddress},
    {"updateFeedAddress", "tarn.updateFeedAddress", P, &S::updateFeedAddress},
    {"featureForumAddress", "tarn.featureForumAddress", P, &S::featureForumAddress},
    {"websiteAddress", "tarn.websiteAddress", P, &S::websiteAddress},
}};

template<class T>
bool sameValue(const T &a, const T &b)
{
    return a == b;
}
bool sameValue(const QColor &a, const QColor &b)
{
    return a.rgba() == b.rgba();
}
} // namespace

const std::array<SettingsField, 62> &settingsFields()
{
    return kFields;
}

bool settingsFieldEqual(const SettingsField &field, const SettingsState &a, const SettingsState &b)
{
    return std::visit([&](auto member) { return sameValue(a.*member, b.*member); }, field.member);
}
