/*
 * Settings travel between a SettingsState record and its stores by way of one table, in which each
 * row ties a preference key and a store to a pointer to member. std::visit turns that pointer back
 * into a typed member, and the type selects the Codec that reads or writes it. A load settles the
 * secrets first, moving copies found elsewhere into the encrypted store, and then fills the plain
 * fields from the table. Keys without a usable value leave the record's defaults in place. For the
 * way out, storedSettingValue yields the value of one field and settingsFieldEqual tells whether
 * two records differ in it.
 */
#include "model/settings_state.h"

#include "platform/credential_store.h"
#include "util/preferences.h"
#include "util/rclone_path.h"
#include "util/secure_storage.h"

#include <limits>

QString notificationSizeUnitLabel(NotificationSizeUnit unit)
{
    return unit == NotificationSizeUnit::megabytes ? QStringLiteral("MB") : QStringLiteral("GB");
}

// Computed in 64 bits because a threshold times its unit soon outgrows an int: 4 gigabytes is 4 *
// 1073741824 = 4294967296.
qint64 notificationSizeUnitBytes(NotificationSizeUnit unit)
{
    return unit == NotificationSizeUnit::megabytes ? Q_INT64_C(1) << 20 : Q_INT64_C(1) << 30;
}

// RcloneLogLevel::notice becomes "notice" through EnumMembers and then "NOTICE". The upper-case
// text can be read back because enumByName lowers both sides before comparing.
QString rcloneLogLevelText(RcloneLogLevel level)
{
    return enumName(level).toUpper();
}

// This record stays as it is; `change` works on a copy, and an empty function simply yields that
// copy.
SettingsState SettingsState::copyWith(const std::function<void(SettingsState &)> &change) const
{
    SettingsState copy = *this;
    if (change)
        change(copy);
    // Has to come after `change` has run, or the callback could still overwrite the value. A
    // caller that wants to switch this field must set it on a record directly, not through
    // copyWith.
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

// Keys are the stored format and do not always follow the member name (localRcloneLocation is kept
// under "tarn.rcloneLocation"), so changing one makes a load miss the saved value. The size is
// repeated in the header: too few rows would still compile and leave a row with null pointers. A
// row marked E is skipped by the load loop and needs its own step in createFromPreferences. A
// member of a new type needs an alternative in SettingMember and a Codec.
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

// How each member type is kept in the plain store. Reading gives nullopt for
// an absent key and for anything the type cannot take (a text under an
// integer key, an index outside the enumeration), so the field keeps its
// default.
template<class T>
struct Codec;

template<>
struct Codec<bool> {
    static std::optional<bool> read(const Preferences &p, const QString &k) { return p.getBool(k); }
    static StoredSettingValue write(bool v) { return v; }
};
template<>
struct Codec<int> {
    static std::optional<int> read(const Preferences &p, const QString &k)
    {
        const auto v = p.getInt(k);
        // Checked before the cast, which would otherwise wrap: 4294967297 would turn into 1. As
        // nullopt it leaves the default, such as 5572 for the local rclone port.
        if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())
            return std::nullopt;
        return static_cast<int>(*v);
    }
    static StoredSettingValue write(int v) { return qint64(v); }
};
template<>
struct Codec<QString> {
    static std::optional<QString> read(const Preferences &p, const QString &k) { return p.getString(k); }
    static StoredSettingValue write(const QString &v) { return v; }
};
template<>
struct Codec<QStringList> {
    static std::optional<QStringList> read(const Preferences &p, const QString &k) { return p.getStringList(k); }
    static StoredSettingValue write(const QStringList &v) { return v; }
};
// Kept as a yes/no value, true for dark, and not by index or name like the other enumerations.
template<>
struct Codec<Brightness> {
    static std::optional<Brightness> read(const Preferences &p, const QString &k)
    {
        const auto v = p.getBool(k);
        if (!v)
            return std::nullopt;
        return *v ? Brightness::Dark : Brightness::Light;
    }
    static StoredSettingValue write(Brightness v) { return v == Brightness::Dark; }
};
template<>
struct Codec<QColor> {
    static std::optional<QColor> read(const Preferences &p, const QString &k)
    {
        const auto v = p.getInt(k);
        // A colour is an unsigned 32-bit ARGB number held in a wider signed one. The default
        // 0xFF2196F3 is 4280391411, which is above the int limit, so Codec<int> could not carry
        // it. Negative numbers and those above 0xFFFFFFFF are refused before the cast can cut
        // them.
        if (!v || *v < 0 || *v > 0xFFFFFFFFLL)
            return std::nullopt;
        return QColor::fromRgba(static_cast<QRgb>(*v));
    }
    static StoredSettingValue write(const QColor &v) { return qint64(v.rgba()); }
};

// Enumerations stored by member index.
template<class En>
struct IndexCodec {
    static std::optional<En> read(const Preferences &p, const QString &k)
    {
        const auto v = p.getInt(k);
        // The bound is the number of names in EnumMembers, so that list must match the
        // enumeration, whose values must run from 0 without gaps. With two size units, a stored 2
        // is refused and the field stays at gigabytes.
        if (!v || *v < 0 || *v >= static_cast<qint64>(EnumMembers<En>::names.size()))
            return std::nullopt;
        return static_cast<En>(*v);
    }
    // The position is what gets saved: inserting or reordering members would give existing stored
    // numbers another meaning. New members belong at the end.
    static StoredSettingValue write(En v) { return qint64(static_cast<int>(v)); }
};
// These specialisations only select the storage form; read and write are inherited.
template<>
struct Codec<NotificationSizeUnit> : IndexCodec<NotificationSizeUnit> {};
template<>
struct Codec<ExplorerViewLayout> : IndexCodec<ExplorerViewLayout> {};
template<>
struct Codec<UILanguage> : IndexCodec<UILanguage> {};

// Enumerations stored by member name, read back without regard to case.
template<class En>
struct NameCodec {
    // An absent key passes through enumByName as nullopt. "Dark" and "DARK" both give
    // ThemeMode::dark, while an unknown word gives nullopt.
    static std::optional<En> read(const Preferences &p, const QString &k) { return enumByName<En>(p.getString(k)); }
    // Members stored this way may be reordered, provided EnumMembers is reordered with them;
    // renaming one loses the saved choice.
    static StoredSettingValue write(En v) { return enumName(v); }
};
template<>
struct Codec<EmailServiceType> : NameCodec<EmailServiceType> {};
template<>
struct Codec<ThemeMode> : NameCodec<ThemeMode> {};
template<>
struct Codec<RcloneLogLevel> : NameCodec<RcloneLogLevel> {
    // Hides the inherited write so that the upper-case text is stored; the inherited read still
    // accepts it.
    static StoredSettingValue write(RcloneLogLevel v) { return rcloneLogLevelText(v); }
};

template<class T>
bool sameValue(const T &a, const T &b)
{
    return a == b;
}
// Preferred over the template for colours. QColor's own == also compares the colour model, so the
// same red given as HSV and as RGB would count as different; comparing rgba() matches what the
// store keeps.
bool sameValue(const QColor &a, const QColor &b)
{
    return a.rgba() == b.rgba();
}
} // namespace

const std::array<SettingsField, 62> &settingsFields()
{
    return kFields;
}

// For a field of the encrypted store this returns the secret in clear text, so a caller must look
// at `field.store` before deciding where the value goes.
StoredSettingValue storedSettingValue(const SettingsField &field, const SettingsState &state)
{
    return std::visit(
        [&](auto member) -> StoredSettingValue {
            using T = std::remove_cvref_t<decltype(state.*member)>;
            // `state` is const, so the expression's type is a const reference; it is stripped
            // because Codec is specialised for the bare types.
            return Codec<T>::write(state.*member);
        },
        field.member);
}

bool settingsFieldEqual(const SettingsField &field, const SettingsState &a, const SettingsState &b)
{
    return std::visit([&](auto member) { return sameValue(a.*member, b.*member); }, field.member);
}

// The encrypted value wins. An empty one counts as absent: with "" encrypted and "abc" plain,
// "abc" is written to the encrypted store, dropped from the plain one and returned. With neither,
// the result is an empty text.
QString SettingsState::_loadSecret(Preferences *prefs, SecureSharedPreferences *secure, const QString &key)
{
    const auto encrypted = secure->getString(key);
    if (encrypted && !encrypted->isEmpty()) {
        // Once an encrypted value exists, the plain copy is no longer needed and would only leave
        // the secret readable.
        if (prefs->contains(key))
            prefs->remove(key);
        return *encrypted;
    }
    const auto plain = prefs->getString(key);
    if (!plain || plain->isEmpty())
        return QString();
    // Only drop the plain copy once the encrypted one is safely written.
    if (secure->setString(key, *plain))
        prefs->remove(key);
    // Returned even when the encrypted write failed, so the secret is usable now; the plain copy
    // then remains and the next load tries again.
    return *plain;
}

QString SettingsState::_loadSmtpPassword(Preferences *prefs, SecureSharedPreferences *secure)
{
    return _loadSecret(prefs, secure, QStringLiteral("tarn.smtpPassword"));
}

// The order differs from _loadSecret: the credential store comes first, then the plain store, and
// the encrypted store last. A copy left in either of the first two therefore replaces an encrypted
// value.
QCoro::Task<QString> SettingsState::_migrateConfigPassword(Preferences *prefs, SecureSharedPreferences *secure,
                                                           CredentialStore *credentials)
{
    const QString key = QStringLiteral("tarn.rcloneConfigPassword");
    const std::optional<QString> fromKeyring = co_await credentials->read(key);
    if (fromKeyring) {
        // Both other copies go only after the encrypted write succeeded. The plain one must go
        // too: with "b" in the credential store and "a" in plain, the next load would otherwise
        // find "a" and put it over "b".
        if (secure->setString(key, *fromKeyring)) {
            co_await credentials->remove(key);
            prefs->remove(key);
        }
        co_return *fromKeyring;
    }
    const auto plain = prefs->getString(key);
    if (plain && !plain->isEmpty()) {
        if (secure->setString(key, *plain))
            prefs->remove(key);
        co_return *plain;
    }
    // The usual way out once the password has been moved, since the two places searched before are
    // then empty.
    co_return secure->getString(key).value_or(QString());
}

// The stores are used again after the coroutine has been suspended, so all three pointers must
// stay valid until the task finishes.
QCoro::Task<SettingsState> SettingsState::createFromPreferences(Preferences *prefs, SecureSharedPreferences *secure,
                                                                CredentialStore *credentials)
{
    SettingsState s;
    s.uiLanguage = Codec<UILanguage>::read(*prefs, QStringLiteral("tarn.uiLanguage")).value_or(UILanguage::english);
    s.rcloneConfigPassword = co_await _migrateConfigPassword(prefs, secure, credentials);
    s.smtpPassword = _loadSmtpPassword(prefs, secure);
    // Keys are looked up in the table by member pointer, so they are spelled in one place only.
    for (auto token : {&S::telegramToken, &S::slackAppToken, &S::slackBotToken, &S::discordBotToken})
        s.*token = _loadSecret(prefs, secure, QString::fromLatin1(settingsField(token).key));

    for (const auto &field : kFields) {
        // The secrets were filled above, and the codecs read only the plain store.
        if (field.store == SettingStore::encrypted)
            continue;
        const QString key = QString::fromLatin1(field.key);
        std::visit(
            [&](auto member) {
                using T = std::remove_cvref_t<decltype(s.*member)>;
                // Assigned only when a usable value was read; otherwise the member initialiser
                // stands, such as 587 for smtpPort.
                if (const auto v = Codec<T>::read(*prefs, key))
                    s.*member = *v;
            },
            field.member);
    }
    // Tests for the key and not for an empty text: a log folder deliberately saved as empty stays
    // empty.
    if (!prefs->contains(QStringLiteral("tarn.rcloneLogFolder")))
        s.rcloneLogFolder = defaultLogFolder();
    co_return s;
}
