#pragma once

#include "model/email_service_type.h"
#include "model/explorer_view_layout.h"
#include "util/global.h"
#include "model/ui_language.h"
#include "util/rclone_flag_rules.h"

#include <QColor>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <variant>

// The unit of the completion e-mail threshold; the member index is stored.
enum class NotificationSizeUnit {
    megabytes = 0,
    gigabytes = 1,
};
QString notificationSizeUnitLabel(NotificationSizeUnit unit);
// What one unit is worth in bytes (binary units, as rclone counts sizes).
qint64 notificationSizeUnitBytes(NotificationSizeUnit unit);

// Log levels of the embedded rclone, stored as the text "--log-level" takes.
enum class RcloneLogLevel {
    debug,
    info,
    notice,
    error,
};
// "DEBUG", "INFO", "NOTICE" or "ERROR".
QString rcloneLogLevelText(RcloneLogLevel level);

// Theme mode, stored by member name.
enum class ThemeMode {
    system,
    light,
    dark,
};

// Member names of the enumerations the settings store, in member order.
template<class E>
struct EnumMembers;
template<>
struct EnumMembers<EmailServiceType> {
    static constexpr std::array<const char *, 2> names{"ownSmtp", "tarnvaleRelay"};
};
template<>
struct EnumMembers<NotificationSizeUnit> {
    static constexpr std::array<const char *, 2> names{"megabytes", "gigabytes"};
};
template<>
struct EnumMembers<RcloneLogLevel> {
    static constexpr std::array<const char *, 4> names{"debug", "info", "notice", "error"};
};
template<>
struct EnumMembers<ThemeMode> {
    static constexpr std::array<const char *, 3> names{"system", "light", "dark"};
};
template<>
struct EnumMembers<ExplorerViewLayout> {
    static constexpr std::array<const char *, 2> names{"horizontal", "vertical"};
};
template<>
struct EnumMembers<UILanguage> {
    static constexpr std::array<const char *, kUILanguages.size()> names = [] {
        std::array<const char *, kUILanguages.size()> n{};
        for (size_t i = 0; i < n.size(); ++i)
            n[i] = kUILanguages[i].name;
        return n;
    }();
};

template<class E>
QString enumName(E member)
{
    return QString::fromLatin1(EnumMembers<E>::names[static_cast<size_t>(member)]);
}

// The member whose name equals `text`, both compared in lower case; nullopt
// when the text is absent or names no member.
template<class E>
std::optional<E> enumByName(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QString wanted = text->toLower();
    const auto &names = EnumMembers<E>::names;
    for (size_t i = 0; i < names.size(); ++i) {
        if (QString::fromLatin1(names[i]).toLower() == wanted)
            return static_cast<E>(i);
    }
    return std::nullopt;
}

// Every user setting of the application, one immutable record. The member
// initialisers are the defaults of a key that is absent from the store;
// `rcloneLogFolder` is the one exception: empty here, the default log folder
// when a load finds its key absent. Records are shared as
// std::shared_ptr<const SettingsState>; a change is a new record.
struct SettingsState {
    bool notifyJobCompletion = false;
    EmailServiceType emailServiceType = EmailServiceType::ownSmtp;
    QString smtpHost;
    int smtpPort = 587;
    QString smtpUsername;
    QString smtpFromAddress;
    QString smtpPassword; // secret
    QStringList notificationRecipients;
    int notifyOnlyForJobsLargerThan = 0;
    NotificationSizeUnit notifyOnlyForJobsUnit = NotificationSizeUnit::gigabytes;
    bool checkForUpdatesAutomatically = true;
    bool launchAtLogin = false;
    int localRclonePort = 5572;
    UILanguage uiLanguage = UILanguage::english;
    ExplorerViewLayout explorerViewLayout = ExplorerViewLayout::horizontal;
    QString localRcloneLocation;
    QString localRcloneConfigLocation;
    QString defaultDownloadFolder;
    QString defaultUploadFolder;
    Brightness brightness = Brightness::Light;
    bool confirmDragAndDrop = true;
    bool showComparisonCompleted = true;
    bool showDuplicateNameDialog = true;
    bool confirmDeleteFilesCompare = true;
    bool showSyncCompletedNotification = true;
    bool showNetworkErrorDialog = true;
    QColor themeColor = QColor::fromRgba(kDefaultThemeColor);
    ThemeMode themeMode = ThemeMode::system;
    bool showDownloadJobs = true;
    bool showUploadJobs = true;
    bool showSyncJobs = true;
    bool showJobStateLog = true;
    QString rcloneLogFolder;
    QString rcloneLogFileName = QStringLiteral("rclone.log");
    QString rcloneGlobalFlags = QString::fromLatin1(kDefaultRcloneGlobalFlags);
    QString rcloneConfigPassword; // secret
    QString rcloneConfigPasswordCommand;
    RcloneLogLevel rcloneLogLevel = RcloneLogLevel::notice;
    bool rcloneLogEnabled = false;
    bool killRcloneWithApp = true;
    bool startMinimized = false;
    bool autoDetectSynologyNAS = true;
    bool showLocalCloudFolders = true;
    QString databaseFolder;
    bool showRcloneHelp = true;
    bool telegramNotifyEnabled = false;
    QString telegramToken; // secret
    QString telegramChatId;
    bool slackNotifyEnabled = false;
    QString slackAppToken; // secret
    QString slackBotToken; // secret
    QString slackUserId;
    bool discordNotifyEnabled = false;
    QString discordBotToken; // secret
    QString discordUserId;
    QString discordApplicationId;
    // Addresses of the outside services the application talks to and the
    // key shared with the usage server. Empty means the service is not used:
    // nothing is sent and nothing is fetched.
    QString usageServerAddress;
    QString usageSecurityKey;
    QString emailRelayAddress;
    QString updateFeedAddress;
    QString featureForumAddress;
    QString websiteAddress;

    static constexpr quint32 kDefaultThemeColor = 0xFF2196F3;

    // Always the locale of `uiLanguage`; not stored.
    QLocale locale() const { return uiLanguageLocale(uiLanguage); }

    // A copy with the changes `change` makes; `showDuplicateNameDialog`
    // always keeps this record's value.
    SettingsState copyWith(const std::function<void(SettingsState &)> &change) const;

    // The folder rclone's log file goes to when "tarn.rcloneLogFolder" is
    // absent: the user's Documents folder.
    static QString defaultLogFolder();
};

// One stored field of SettingsState: its name, its preference key, the store
// it lives in and the member it fills.
enum class SettingStore { plain, encrypted };
using SettingMember = std::variant<bool SettingsState::*, int SettingsState::*, QString SettingsState::*,
                                   QStringList SettingsState::*, EmailServiceType SettingsState::*,
                                   NotificationSizeUnit SettingsState::*, UILanguage SettingsState::*,
                                   ExplorerViewLayout SettingsState::*, Brightness SettingsState::*,
                                   QColor SettingsState::*, ThemeMode SettingsState::*,
                                   RcloneLogLevel SettingsState::*>;
struct SettingsField {
    const char *name;
    const char *key;
    SettingStore store;
    SettingMember member;
};

// Every stored field, in declaration order (`locale` is not stored).
const std::array<SettingsField, 62> &settingsFields();
// The field that `member` belongs to.
template<class T>
const SettingsField &settingsField(T SettingsState::*member)
{
    for (const auto &f : settingsFields()) {
        if (const auto *m = std::get_if<T SettingsState::*>(&f.member); m && *m == member)
            return f;
    }
    Q_UNREACHABLE();
}
// Whether two records hold the same value in `field`.
bool settingsFieldEqual(const SettingsField &field, const SettingsState &a, const SettingsState &b);
