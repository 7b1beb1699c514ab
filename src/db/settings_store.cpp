/*
 * Fills a SettingsState from the plain store, the encrypted store and the credential store, and
 * turns single fields back into storable values. For plain fields std::visit finds the member's
 * type, and the Codec for that type does the reading or writing. Secrets take a separate path that
 * moves older copies into the encrypted store, so loading may also write and delete. Loading is a
 * coroutine that suspends on the credential store, so the three objects behind its pointers must
 * live until it finishes.
 */
#include "db/settings_store.h"

#include "db/preferences.h"
#include "db/secure_storage.h"
#include "platform/credential_store.h"

#include <limits>

namespace {
using S = SettingsState;

// How each member type is kept in the plain store. Reading gives nullopt for
// an absent key and for anything the type cannot take (a text under an
// integer key, an index outside the enumeration), so the field keeps its
// default.
template<class T>
struct Codec;

// The primary template has no body, so a settings member of a type without a specialisation stops
// the build.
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
        // Compared as 64-bit numbers before the cast: 3000000000 gives nullopt instead of a
        // wrapped negative int.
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
// Kept as a boolean, true for dark.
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
// Kept as the unsigned 0xAARRGGBB number in 64 bits: opaque white is 4294967295, which would not
// fit an int.
template<>
struct Codec<QColor> {
    static std::optional<QColor> read(const Preferences &p, const QString &k)
    {
        const auto v = p.getInt(k);
        if (!v || *v < 0 || *v > 0xFFFFFFFFLL)
            return std::nullopt;
        return QColor::fromRgba(static_cast<QRgb>(*v));
    }
    static StoredSettingValue write(const QColor &v) { return qint64(v.rgba()); }
};

// Enumerations stored by member index.
template<class En>
struct IndexCodec {
    // The index is the stored form, so reordering members or inserting one before others changes
    // what existing files mean. With three names, 0 to 2 are accepted and 3 gives nullopt.
    static std::optional<En> read(const Preferences &p, const QString &k)
    {
        const auto v = p.getInt(k);
        if (!v || *v < 0 || *v >= static_cast<qint64>(EnumMembers<En>::names.size()))
            return std::nullopt;
        return static_cast<En>(*v);
    }
    static StoredSettingValue write(En v) { return qint64(static_cast<int>(v)); }
};
template<>
struct Codec<NotificationSizeUnit> : IndexCodec<NotificationSizeUnit> {};
template<>
struct Codec<ExplorerViewLayout> : IndexCodec<ExplorerViewLayout> {};
template<>
struct Codec<UILanguage> : IndexCodec<UILanguage> {};

// Enumerations stored by member name, read back without regard to case.
template<class En>
struct NameCodec {
    // The name is the stored form here: members may be reordered, but a renamed one is no longer
    // found under its old text.
    static std::optional<En> read(const Preferences &p, const QString &k) { return enumByName<En>(p.getString(k)); }
    static StoredSettingValue write(En v) { return enumName(v); }
};
template<>
struct Codec<EmailServiceType> : NameCodec<EmailServiceType> {};
template<>
struct Codec<ThemeMode> : NameCodec<ThemeMode> {};
template<>
struct Codec<RcloneLogLevel> : NameCodec<RcloneLogLevel> {
    // Hides the inherited write while read stays the inherited one, so the text written here has
    // to be one that enumByName accepts.
    static StoredSettingValue write(RcloneLogLevel v) { return rcloneLogLevelText(v); }
};

// A non-empty encrypted value wins and any plain copy left over is deleted. Otherwise, also when
// the encrypted value cannot be decrypted, the plain text is moved over and returned.
QString loadSecret(Preferences *prefs, SecureSharedPreferences *secure, const QString &key)
{
    const auto encrypted = secure->getString(key);
    if (encrypted && !encrypted->isEmpty()) {
        // Asking first spares the usual load, with no plain copy left, the locked read and edit of
        // the file that remove() does.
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
    return *plain;
}

QString loadSmtpPassword(Preferences *prefs, SecureSharedPreferences *secure)
{
    return loadSecret(prefs, secure, QStringLiteral("tarn.smtpPassword"));
}

// Looks in the credential store first, then the plain store, and in the encrypted store last. A
// copy found in either of the first two replaces the encrypted value, unlike in loadSecret, where
// the encrypted one wins.
QCoro::Task<QString> migrateConfigPassword(Preferences *prefs, SecureSharedPreferences *secure,
                                           CredentialStore *credentials)
{
    const QString key = QString::fromLatin1(kRcloneConfigPasswordKey);
    const std::optional<QString> fromKeyring = co_await credentials->read(key);
    if (fromKeyring) {
        // The older copies go only after the encrypted write succeeded. When it fails they stay
        // for the next load to try again, and the caller gets the password either way.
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
    // The usual end once nothing is left to move; an absent or undecodable value becomes an empty
    // text.
    co_return secure->getString(key).value_or(QString());
}
} // namespace

StoredSettingValue storedSettingValue(const SettingsField &field, const SettingsState &state)
{
    // The lambda is instantiated for each member pointer type in the variant; T is the bare member
    // type, without the const and reference that come from `state`.
    return std::visit(
        [&](auto member) -> StoredSettingValue {
            using T = std::remove_cvref_t<decltype(state.*member)>;
            return Codec<T>::write(state.*member);
        },
        field.member);
}

QCoro::Task<SettingsState> loadSettingsState(Preferences *prefs, SecureSharedPreferences *secure,
                                             CredentialStore *credentials)
{
    SettingsState s;
    // An absent or out-of-range index gives English here, whatever default the struct carries.
    s.uiLanguage = Codec<UILanguage>::read(*prefs, QStringLiteral("tarn.uiLanguage")).value_or(UILanguage::english);
    s.rcloneConfigPassword = co_await migrateConfigPassword(prefs, secure, credentials);
    s.smtpPassword = loadSmtpPassword(prefs, secure);
    for (auto token : {&S::telegramToken, &S::slackAppToken, &S::slackBotToken, &S::discordBotToken})
        s.*token = loadSecret(prefs, secure, QString::fromLatin1(settingsField(token).key));

    for (const auto &field : settingsFields()) {
        // The plain codecs would look for these in the wrong store. A new encrypted field
        // therefore needs its own loading step above, or it keeps its default.
        if (field.store == SettingStore::encrypted)
            continue;
        const QString key = QString::fromLatin1(field.key);
        std::visit(
            [&](auto member) {
                using T = std::remove_cvref_t<decltype(s.*member)>;
                // On nullopt the member is not assigned and keeps the default from the
                // construction of `s`.
                if (const auto v = Codec<T>::read(*prefs, key))
                    s.*member = *v;
            },
            field.member);
    }
    // Presence of the key decides, not its content: a folder stored as an empty text stays empty
    // and does not turn into the default.
    if (!prefs->contains(QStringLiteral("tarn.rcloneLogFolder")))
        s.rcloneLogFolder = SettingsState::defaultLogFolder();
    co_return s;
}
