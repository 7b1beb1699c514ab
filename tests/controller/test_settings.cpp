/*
 * Checks how application settings travel between three places: a plain preferences file, an
 * encrypted store kept beside it, and the system keyring, which is replaced here by a map in
 * memory. Stores are seeded directly or through the controller, a load turns them into one
 * SettingsState record, and the record is compared field by field through the settingsFields()
 * table. The controller tests also watch stateChanged, the process-wide default locale and the
 * written keys. Preferences, encrypted store, keyring and controller are process-wide, so init()
 * has to rebuild them before a test seeds anything.
 */
#include "test_env.h"

#include "controller/shared_state/settings_controller.h"
#include "model/settings_state.h"
#include "platform/credential_store.h"
#include "util/clock.h"
#include "db/preferences.h"
#include "db/secure_storage.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <qcoro6/qcoro/qcorotask.h>

namespace {
// An in-memory keyring.
class MemoryCredentialStore : public CredentialStore {
public:
    // Holds secrets under the same key strings as the preferences. The config password tests fill
    // it and then expect the load to have emptied it.
    QMap<QString, QString> entries;
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // The explicit check separates a missing entry from one holding an empty string.
        // QMap::value() returns an empty QString for both, yet the load treats a found empty entry
        // as an answer and a missing one as a reason to look further.
        if (!entries.contains(key))
            co_return std::nullopt;
        co_return entries.value(key);
    }
    QCoro::Task<bool> remove(QString key) override
    {
        entries.remove(key);
        // Success is reported even when the key was absent, so removal here is idempotent.
        co_return true;
    }
};

Preferences &prefs()
{
    return Preferences::instance();
}
SecureSharedPreferences &secure()
{
    return SecureSharedPreferences::getInstance();
}

// Blocks until the load coroutine has finished, and hands back a fresh record without going
// through SettingsController. Tests can therefore read what the stores hold independently of the
// controller's own record.
SettingsState load(CredentialStore *credentials)
{
    return QCoro::waitFor(loadSettingsState(&prefs(), &secure(), credentials));
}

// The alternative held by the variant decides the QVariant's type, so a single QVariant column in
// the test tables can describe flags, numbers, strings and lists alike.
QVariant toVariant(const StoredSettingValue &v)
{
    return std::visit([](const auto &x) { return QVariant::fromValue(x); }, v);
}

// Looks a field up by its name, not by its storage key; the two differ for three fields. An
// unknown name ends the whole run through qFatal, which does not return, so no value is needed
// after the loop.
const SettingsField &fieldNamed(const QString &name)
{
    for (const auto &f : settingsFields()) {
        if (QLatin1String(f.name) == name)
            return f;
    }
    qFatal("no settings field %s", qPrintable(name));
}

// The fields in which two records differ, in declaration order.
QStringList differingFields(const SettingsState &a, const SettingsState &b)
{
    QStringList names;
    for (const auto &f : settingsFields()) {
        if (!settingsFieldEqual(f, a, b))
            names << QString::fromLatin1(f.name);
    }
    return names;
}

// A record in which every field holds something other than its default.
SettingsState allChanged()
{
    SettingsState s;
    s.rcloneLogFolder = SettingsState::defaultLogFolder();
    for (const auto &f : settingsFields()) {
        const QString name = QString::fromLatin1(f.name);
        // Each field carries a pointer to member of its own type, so the lambda is instantiated
        // once per type. s.*member is an lvalue and its decltype a reference; without
        // remove_cvref_t none of the is_same_v tests below would match.
        std::visit(
            [&](auto member) {
                using T = std::remove_cvref_t<decltype(s.*member)>;
                auto &v = s.*member;
                // Strings include the field's name, as in "x-smtpHost", so two fields that swapped
                // their keys would not compare equal after a round trip. Remaining enums step to
                // the next member and wrap: the size unit goes from 1 to (1 + 1) % 2 = 0. This
                // needs enumerators numbered from 0 without gaps, and at least two of them.
                if constexpr (std::is_same_v<T, bool>)
                    v = !v;
                else if constexpr (std::is_same_v<T, int>)
                    v = v + 11;
                else if constexpr (std::is_same_v<T, QString>)
                    v = QStringLiteral("x-") + name;
                else if constexpr (std::is_same_v<T, QStringList>)
                    v = QStringList{QStringLiteral("a@example.org")};
                else if constexpr (std::is_same_v<T, QColor>)
                    v = QColor::fromRgba(0x80112233);
                else if constexpr (std::is_same_v<T, Brightness>)
                    v = Brightness::Dark;
                else
                    v = static_cast<T>((static_cast<int>(v) + 1) % int(EnumMembers<T>::names.size()));
            },
            f.member);
    }
    return s;
}

// Writes every field of `s` to the stores as the controller would.
void store(const SettingsState &s)
{
    for (const auto &f : settingsFields()) {
        const StoredSettingValue v = storedSettingValue(f, s);
        // An encrypted field must have a string as its stored form, since std::get throws
        // std::bad_variant_access for another alternative.
        if (f.store == SettingStore::encrypted)
            secure().setString(QString::fromLatin1(f.key), std::get<QString>(v));
        else
            SettingsController::saveSetting(QString::fromLatin1(f.key), v);
    }
}

// Picks the setter by the value's runtime type and not by the field's type. That lets a test put a
// wrong type under a key, such as the text "abc" under the port. Both integer widths go through
// setInt, and types without a case of their own are stored as text.
void writePlain(const QString &key, const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool: prefs().setBool(key, value.toBool()); break;
    case QMetaType::Int:
    case QMetaType::LongLong: prefs().setInt(key, value.toLongLong()); break;
    case QMetaType::QStringList: prefs().setStringList(key, value.toStringList()); break;
    default: prefs().setString(key, value.toString());
    }
}

using Update = std::function<void(SettingsController &)>;
} // namespace

// The macro specialises a Qt template and so has to stand at global scope. The alias can still be
// named here because the members of an unnamed namespace are visible in the rest of the file.
Q_DECLARE_METATYPE(Update)

class TestSettings : public QObject {
    Q_OBJECT

    MemoryCredentialStore _keyring;

private Q_SLOTS:
    // QtTest runs this before each test function and again before each data row, so rows do not
    // see each other's keys. Opening the encrypted store here puts its salt into the preferences
    // before a test takes a snapshot of the keys.
    void init()
    {
        TestEnv::freshPreferences();
        secure(); // the salt, written once when the encrypted store opens
        _keyring.entries.clear();
        CredentialStore::install(&_keyring);
        SettingsController::resetInstance();
        resetSettingsControllerProvider();
        // The default locale belongs to the process, and both language updates and loads change
        // it. Without this line a test would start with whatever locale the previous one left
        // behind.
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    }
    // QtTest calls this after a failed test too, so the keyring member does not stay installed
    // beyond the test that used it.
    void cleanup() { CredentialStore::install(nullptr); }

    void keysFollowFieldNames()
    {
        // Every key is "tarn." + the field name but for three older keys.
        const QMap<QString, QString> exceptions{
            {QStringLiteral("localRcloneLocation"), QStringLiteral("tarn.rcloneLocation")},
            {QStringLiteral("localRcloneConfigLocation"), QStringLiteral("tarn.rcloneConfigLocation")},
            {QStringLiteral("showSyncCompletedNotification"), QStringLiteral("tarn.showSyncCompletionNotification")},
        };
        QStringList secrets;
        for (const auto &f : settingsFields()) {
            const QString name = QString::fromLatin1(f.name);
            // The fallback argument builds the regular key: smtpHost must be stored as
            // "tarn.smtpHost", while localRcloneLocation is found in the map and must be
            // "tarn.rcloneLocation". Changing a key would cut users off from the values they have
            // already stored.
            QCOMPARE(QString::fromLatin1(f.key), exceptions.value(name, QStringLiteral("tarn.") + name));
            if (f.store == SettingStore::encrypted)
                secrets << name;
        }
        // Compared as an ordered list, so adding, dropping or reordering an encrypted field in the
        // table fails here.
        QCOMPARE(secrets, (QStringList{"smtpPassword", "rcloneConfigPassword", "telegramToken", "slackAppToken",
                                       "slackBotToken", "discordBotToken"}));
    }

    void emptyStoreGivesDefaults()
    {
        const SettingsState loaded = load(&_keyring);
        SettingsState expected;
        // A default-constructed record has an empty log folder; the load fills in the default one
        // when no key is stored. The expected record needs the same step, and the check below
        // makes sure that the folder is not empty, or the comparison would not show that the load
        // filled it in.
        expected.rcloneLogFolder = SettingsState::defaultLogFolder();
        QVERIFY(!expected.rcloneLogFolder.isEmpty());
        QCOMPARE(differingFields(loaded, expected), QStringList());
        QCOMPARE(loaded.locale(), QLocale(QStringLiteral("en_US")));
        QCOMPARE(loaded.themeColor.rgba(), 0xFF2196F3u);
        QCOMPARE(loaded.rcloneGlobalFlags, QStringLiteral("--s3-directory-markers"));
        // Loading writes no setting and no secret.
        QCOMPARE(secure().getKeys(), QSet<QString>());
        // The salt written during init() is the one key allowed to exist.
        QCOMPARE(prefs().keys(), QStringList{QStringLiteral("secure_salt")});
    }

    // Each row stores one raw value under one field's key and names the form that field should
    // have after loading. Rows with bad input expect the default back, in place of an error or a
    // neighbouring valid value.
    void storedForms_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("expected"); // the field's stored form after the load

        QTest::newRow("language 8") << "uiLanguage" << QVariant(8) << QVariant(qint64(8));
        // Languages run from 0 to 8, so 9 is the first index out of range and falls back to 0.
        QTest::newRow("language out of range") << "uiLanguage" << QVariant(9) << QVariant(qint64(0));
        QTest::newRow("language negative") << "uiLanguage" << QVariant(-1) << QVariant(qint64(0));
        QTest::newRow("language as text") << "uiLanguage" << QVariant("german") << QVariant(qint64(0));
        QTest::newRow("email type in capitals") << "emailServiceType" << QVariant("OWNSMTP") << QVariant("ownSmtp");
        // Names match without regard to case, and the record gives back the canonical spelling:
        // "tarnvalerelay" goes in and "tarnvaleRelay" comes out.
        QTest::newRow("email type lower case")
            << "emailServiceType" << QVariant("tarnvalerelay") << QVariant("tarnvaleRelay");
        QTest::newRow("email type unknown") << "emailServiceType" << QVariant("pigeon") << QVariant("ownSmtp");
        QTest::newRow("theme mode Dark") << "themeMode" << QVariant("Dark") << QVariant("dark");
        QTest::newRow("log level NOTICE") << "rcloneLogLevel" << QVariant("NOTICE") << QVariant("NOTICE");
        QTest::newRow("log level debug") << "rcloneLogLevel" << QVariant("debug") << QVariant("DEBUG");
        QTest::newRow("log level unknown") << "rcloneLogLevel" << QVariant("verbose") << QVariant("NOTICE");
        QTest::newRow("brightness true") << "brightness" << QVariant(true) << QVariant(true);
        QTest::newRow("brightness false") << "brightness" << QVariant(false) << QVariant(false);
        QTest::newRow("unit megabytes") << "notifyOnlyForJobsUnit" << QVariant(0) << QVariant(qint64(0));
        // The fallback is the field's default and not simply the first member: for this unit that
        // is 1, while 0 is a valid stored choice.
        QTest::newRow("unit out of range") << "notifyOnlyForJobsUnit" << QVariant(2) << QVariant(qint64(1));
        QTest::newRow("layout vertical") << "explorerViewLayout" << QVariant(1) << QVariant(qint64(1));
        QTest::newRow("layout out of range") << "explorerViewLayout" << QVariant(7) << QVariant(qint64(0));
        QTest::newRow("port as text") << "smtpPort" << QVariant("abc") << QVariant(qint64(587));
        // Loading does not clamp. The 0 to 65535 limit is applied by updateSmtpPort, so a larger
        // number already in the store survives a load unchanged.
        QTest::newRow("port kept as stored") << "smtpPort" << QVariant(70000) << QVariant(qint64(70000));
        QTest::newRow("boolean as text") << "killRcloneWithApp" << QVariant("maybe") << QVariant(true);
        // The colour is kept as an unsigned ARGB number. 0x80112233 is 2148606515, above the
        // largest 32-bit int, so it has to be passed as qint64 to stay positive; negative numbers
        // count as invalid, as the next row shows.
        QTest::newRow("colour") << "themeColor" << QVariant(qint64(0x80112233)) << QVariant(qint64(0x80112233));
        QTest::newRow("colour negative") << "themeColor" << QVariant(-5) << QVariant(qint64(0xFF2196F3));
        // An empty string that was stored is a value in its own right. Only a missing key brings
        // in the default folder.
        QTest::newRow("log folder empty stays empty") << "rcloneLogFolder" << QVariant("") << QVariant("");
        QTest::newRow("recipients") << "notificationRecipients" << QVariant(QStringList{"a@x", "b@x"})
                                    << QVariant(QStringList{"a@x", "b@x"});
        QTest::newRow("old key of the rclone location")
            << "localRcloneLocation" << QVariant("/opt/rclone") << QVariant("/opt/rclone");
    }
    void storedForms()
    {
        QFETCH(QString, field);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, expected);
        const SettingsField &f = fieldNamed(field);
        writePlain(QString::fromLatin1(f.key), stored);
        const SettingsState loaded = load(&_keyring);
        // Comparing stored forms lets a row name an enum by its text or index without knowing the
        // C++ type.
        QCOMPARE(toVariant(storedSettingValue(f, loaded)), expected);
        // Nothing else moved off its default.
        SettingsState defaults;
        defaults.rcloneLogFolder = SettingsState::defaultLogFolder();
        const QStringList changed = differingFields(loaded, defaults);
        // The list is empty for rows that end at the default, such as an out-of-range language.
        // Otherwise it may hold just the field under test, which shows that one bad value does not
        // disturb the others.
        QVERIFY(changed.isEmpty() || changed == QStringList{field});
    }

    void languageGivesLocale_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("locale");
        QTest::newRow("indonesian") << 8 << "id_ID";
        QTest::newRow("traditional chinese") << 5 << "zh_TW";
        QTest::newRow("simplified chinese") << 4 << "zh_CN";
        QTest::newRow("korean") << 1 << "ko_KR";
    }
    void languageGivesLocale()
    {
        QFETCH(int, index);
        QFETCH(QString, locale);
        prefs().setInt(QStringLiteral("tarn.uiLanguage"), index);
        const SettingsState loaded = load(&_keyring);
        // The stored number is the enumerator's own value, so reordering the languages would
        // change the meaning of preferences already saved.
        QCOMPARE(int(loaded.uiLanguage), index);
        QCOMPARE(loaded.locale(), QLocale(locale));
    }

    void plainSecretsMoveToEncryptedStore_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("plain");     // empty: no plain key
        QTest::addColumn<QString>("encrypted"); // empty: no encrypted value
        QTest::addColumn<QString>("expected");
        // rcloneConfigPassword is left out because its precedence is the reverse: for these five
        // the encrypted copy beats the plain one, for that field the plain copy wins. It has its
        // own table below.
        for (const char *field : {"smtpPassword", "telegramToken", "slackAppToken", "slackBotToken", "discordBotToken"}) {
            QTest::addRow("%s plain only", field) << field << "plain-pw" << "" << "plain-pw";
            QTest::addRow("%s both", field) << field << "plain-pw" << "enc-pw" << "enc-pw";
            QTest::addRow("%s encrypted only", field) << field << "" << "enc-pw" << "enc-pw";
        }
    }
    void plainSecretsMoveToEncryptedStore()
    {
        QFETCH(QString, field);
        QFETCH(QString, plain);
        QFETCH(QString, encrypted);
        QFETCH(QString, expected);
        const SettingsField &f = fieldNamed(field);
        const QString key = QString::fromLatin1(f.key);
        if (!plain.isEmpty())
            prefs().setString(key, plain);
        if (!encrypted.isEmpty())
            secure().setString(key, encrypted);

        const SettingsState first = load(&_keyring);
        QCOMPARE(toVariant(storedSettingValue(f, first)), QVariant(expected));
        QCOMPARE(secure().getString(key), std::optional<QString>(expected));
        // The plain copy has to go even when it lost to an encrypted one, as in the "both" rows.
        QVERIFY(!prefs().contains(key));
        // Nothing is left in clear text anywhere in the file.
        QFile file(prefs().path());
        // Reads the raw bytes from disk, because a missing key in memory would not prove that the
        // clear text has left the file. The rewrite must be on disk by the time the load returns.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("plain-pw"));

        // By now there is nothing left to move, so this load has to find the secret in the
        // encrypted store alone.
        const SettingsState second = load(&_keyring);
        QCOMPARE(toVariant(storedSettingValue(f, second)), QVariant(expected));
    }

    void configPasswordMigration_data()
    {
        // A QVariant column is used because a string could not tell "no entry" from "an entry that
        // is empty".
        QTest::addColumn<QVariant>("keyring"); // invalid: no entry
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("encrypted");
        QTest::addColumn<QString>("expected");
        QTest::newRow("keyring wins over both copies") << QVariant("ring-pw") << "plain-pw" << "enc-pw" << "ring-pw";
        // An empty entry in the keyring still ends the search: the result is "" although the
        // encrypted store holds "enc-pw".
        QTest::newRow("empty keyring entry counts as found") << QVariant("") << "" << "enc-pw" << "";
        QTest::newRow("plain moves") << QVariant() << "plain-pw" << "" << "plain-pw";
        // Order of precedence for this password is keyring, then plain copy, then encrypted copy.
        QTest::newRow("plain wins over encrypted") << QVariant() << "plain-pw" << "enc-pw" << "plain-pw";
        QTest::newRow("encrypted only") << QVariant() << "" << "enc-pw" << "enc-pw";
        QTest::newRow("nowhere") << QVariant() << "" << "" << "";
    }
    void configPasswordMigration()
    {
        QFETCH(QVariant, keyring);
        QFETCH(QString, plain);
        QFETCH(QString, encrypted);
        QFETCH(QString, expected);
        const QString key = QStringLiteral("tarn.rcloneConfigPassword");
        if (keyring.isValid())
            _keyring.entries.insert(key, keyring.toString());
        if (!plain.isEmpty())
            prefs().setString(key, plain);
        if (!encrypted.isEmpty())
            secure().setString(key, encrypted);

        QCOMPARE(load(&_keyring).rcloneConfigPassword, expected);
        QVERIFY(_keyring.entries.isEmpty());
        QVERIFY(!prefs().contains(key));
        // For an empty keyring entry the encrypted store must now hold "" as well. If the old
        // "enc-pw" stayed there, the second load below would bring it back, since the keyring
        // entry is gone by then. The row with no password anywhere makes no demand on the
        // encrypted store.
        if (!expected.isEmpty() || keyring.isValid())
            QCOMPARE(secure().getString(key), std::optional<QString>(expected));
        QCOMPARE(load(&_keyring).rcloneConfigPassword, expected);
    }

    void noKeyringMeansNothingToMove()
    {
        // The real keyring: no secret service runs here, so the request
        // fails and the load goes on with the plain copy.
        CredentialStore::install(nullptr);
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        prefs().setString(QStringLiteral("tarn.rcloneConfigPassword"), QStringLiteral("plain-pw"));
        // The keyring's failure ends the wait, not the request's time limit:
        // on this clock that limit never passes.
        FakeClock still;
        // The clock is declared before the override, so it is destroyed after it and stays valid
        // for as long as the override refers to it.
        ClockOverride use(&still);
        // Started directly and not through load(), whose blocking wait has no limit. Polling
        // isReady() turns a load that hangs into a failure after 60 seconds; once it is ready,
        // waitFor just hands over the result.
        auto loading = loadSettingsState(&prefs(), &secure(), &CredentialStore::instance());
        QTRY_VERIFY_WITH_TIMEOUT(loading.isReady(), 60000);
        const SettingsState loaded = QCoro::waitFor(loading);
        QCOMPARE(loaded.rcloneConfigPassword, QStringLiteral("plain-pw"));
        QCOMPARE(secure().getString(QStringLiteral("tarn.rcloneConfigPassword")), std::optional<QString>("plain-pw"));
    }

    void copyWithKeepsDuplicateNameDialog()
    {
        // Starting from a record without defaults exposes a copy that resets a field. The edit
        // further down flips showDuplicateNameDialog too, yet the copy is expected to keep the
        // original's value, so smtpHost is the sole difference.
        SettingsState original = allChanged();
        const SettingsState same = original.copyWith({});
        QCOMPARE(differingFields(same, original), QStringList());
        const SettingsState changed = original.copyWith([](SettingsState &s) {
            s.smtpHost = QStringLiteral("mail.example.org");
            s.showDuplicateNameDialog = !s.showDuplicateNameDialog;
        });
        QCOMPARE(differingFields(changed, original), QStringList{QStringLiteral("smtpHost")});
    }

    void updateWritesItsOwnKey_data()
    {
        // The stored column holds the value after the controller has normalised the argument. It
        // must differ from the field's default, because an update that changes nothing emits no
        // signal and the test expects exactly one.
        QTest::addColumn<Update>("update");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("stored"); // the written value

        // The parameter types do the conversion: each lambda becomes an Update and each literal a
        // QVariant. QtTest checks the type streamed into a row against its column, so a bare
        // lambda would not fit.
        const auto row = [](const char *name, Update u, const char *field, QVariant stored) {
            QTest::newRow(name) << u << QString::fromLatin1(field) << stored;
        };
        row("port above range", [](auto &c) { c.updateSmtpPort(70000); }, "smtpPort", qint64(65535));
        row("port below range", [](auto &c) { c.updateSmtpPort(-1); }, "smtpPort", qint64(0));
        row("threshold", [](auto &c) { c.updateNotifyOnlyForJobsLargerThan(10); }, "notifyOnlyForJobsLargerThan",
            qint64(10));
        // Addresses are trimmed, empty ones dropped and repeats removed, with case kept
        // significant: the five inputs shrink to "a@x" and "A@x".
        row("recipients normalised",
            [](auto &c) { c.updateNotificationRecipients({" a@x ", "", "a@x", "A@x", "  "}); },
            "notificationRecipients", QStringList{"a@x", "A@x"});
        row("brightness dark", [](auto &c) { c.updateBrightness(Brightness::Dark); }, "brightness", true);
        row("theme colour", [](auto &c) { c.updateThemeColor(QColor::fromRgba(0x80112233)); }, "themeColor",
            qint64(0x80112233));
        row("theme mode", [](auto &c) { c.updateThemeMode(ThemeMode::dark); }, "themeMode", "dark");
        row("email service", [](auto &c) { c.updateEmailServiceType(EmailServiceType::tarnvaleRelay); },
            "emailServiceType", "tarnvaleRelay");
        row("unit", [](auto &c) { c.updateNotifyOnlyForJobsUnit(NotificationSizeUnit::megabytes); },
            "notifyOnlyForJobsUnit", qint64(0));
        row("layout", [](auto &c) { c.updateExplorerViewLayout(ExplorerViewLayout::vertical); },
            "explorerViewLayout", qint64(1));
        row("log level", [](auto &c) { c.updateRcloneLogLevel(RcloneLogLevel::debug); }, "rcloneLogLevel", "DEBUG");
        // Three spellings meet here: the method and the key say "Completion", the field says
        // "Completed".
        row("notification key differs from the name",
            [](auto &c) { c.updateShowSyncCompletionNotification(false); }, "showSyncCompletedNotification", false);
        row("rclone location", [](auto &c) { c.updateLocalRcloneLocation("/opt/rclone"); }, "localRcloneLocation",
            "/opt/rclone");
        row("smtp password", [](auto &c) { c.updateSmtpPassword("s3cret"); }, "smtpPassword", "s3cret");
        row("config password", [](auto &c) { c.updateRcloneConfigPassword("s3cret"); }, "rcloneConfigPassword",
            "s3cret");
        row("discord token", [](auto &c) { c.updateDiscordBotToken("s3cret"); }, "discordBotToken", "s3cret");
    }
    void updateWritesItsOwnKey()
    {
        QFETCH(Update, update);
        QFETCH(QString, field);
        QFETCH(QVariant, stored);
        auto &c = SettingsController::instance();
        // The old record can be kept for comparison because an update installs a new one and
        // leaves this one as it was.
        const SettingsStatePtr before = c.state();
        const QStringList keysBefore = prefs().keys();
        QSignalSpy spy(&c, &SettingsController::stateChanged);

        update(c);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<SettingsStatePtr>(), c.state());
        QCOMPARE(differingFields(*c.state(), *before), QStringList{field});

        const SettingsField &f = fieldNamed(field);
        const QString key = QString::fromLatin1(f.key);
        if (f.store == SettingStore::encrypted) {
            QCOMPARE(secure().getString(key), std::optional<QString>(stored.toString()));
            QVERIFY(!prefs().contains(key));
            // The encrypted store keeps its entries in the same preferences file under a prefixed
            // key, so one new key is expected there and none under the plain name.
            QCOMPARE(prefs().keys().size(), keysBefore.size() + 1); // only "secure_<key>"
        } else {
            QStringList expectedKeys = keysBefore;
            if (!expectedKeys.contains(key))
                expectedKeys << key;
            QStringList keysAfter = prefs().keys();
            keysAfter.sort();
            expectedKeys.sort();
            QCOMPARE(keysAfter, expectedKeys);
        }
        QCOMPARE(toVariant(storedSettingValue(f, *c.state())), stored);
        // The next load reads the same value back.
        QVERIFY(settingsFieldEqual(f, load(&_keyring), *c.state()));

        // The same value again: no new record, no observer, no write.
        prefs().remove(key);
        secure().remove(key);
        const SettingsStatePtr after = c.state();
        update(c);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(c.state(), after);
        QVERIFY(!prefs().contains(key));
        QVERIFY(!secure().getString(key));
    }

    void negativeThresholdStoresZero()
    {
        auto &c = SettingsController::instance();
        // Moves the threshold away from zero first, so that the negative value is a real change
        // and has to be written.
        c.updateNotifyOnlyForJobsLargerThan(10);
        c.updateNotifyOnlyForJobsLargerThan(-5);
        QCOMPARE(c.state()->notifyOnlyForJobsLargerThan, 0);
        QCOMPARE(prefs().getInt(QStringLiteral("tarn.notifyOnlyForJobsLargerThan")), std::optional<qint64>(0));
    }

    void recipientsPassedTwiceWriteOnce()
    {
        auto &c = SettingsController::instance();
        QSignalSpy spy(&c, &SettingsController::stateChanged);
        c.updateNotificationRecipients({QStringLiteral("a@x"), QStringLiteral(" b@x")});
        // Normalises to "a@x", "b@x", the list already held, so no signal follows. The reversed
        // list below does count as a change, because order matters.
        c.updateNotificationRecipients({QStringLiteral("a@x"), QStringLiteral("b@x "), QStringLiteral("a@x")});
        QCOMPARE(spy.count(), 1);
        c.updateNotificationRecipients({QStringLiteral("b@x"), QStringLiteral("a@x")});
        QCOMPARE(spy.count(), 2);
    }

    void languageSwitchesLocale()
    {
        auto &c = SettingsController::instance();
        QSignalSpy spy(&c, &SettingsController::stateChanged);
        // The current language again leaves the application's locale alone.
        QLocale::setDefault(QLocale(QStringLiteral("fr_FR")));
        // English is the language of a fresh record. The French locale set above acts as a marker:
        // had the call gone on to set the locale, it would have been replaced by en_US.
        c.updateUILanguage(UILanguage::english);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(QLocale(), QLocale(QStringLiteral("fr_FR")));
        QVERIFY(!prefs().contains(QStringLiteral("tarn.uiLanguage")));

        c.updateUILanguage(UILanguage::japanese);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(c.state()->locale(), QLocale(QStringLiteral("ja_JP")));
        QCOMPARE(QLocale(), QLocale(QStringLiteral("ja_JP")));
        QCOMPARE(prefs().getInt(QStringLiteral("tarn.uiLanguage")), std::optional<qint64>(6));
    }

    void configPasswordReadsTheNewValueAtOnce()
    {
        auto &c = SettingsController::instance();
        c.updateRcloneConfigPassword(QStringLiteral("new-pw"));
        // Read straight after the update, with no load and no event loop in between.
        QCOMPARE(c.rcloneConfigPassword(), QStringLiteral("new-pw"));
    }

    void loadSettingsReplacesStateAndLocale()
    {
        prefs().setInt(QStringLiteral("tarn.uiLanguage"), 3);
        prefs().setString(QStringLiteral("tarn.smtpHost"), QStringLiteral("mail.example.org"));
        // Creating the controller does not read the stores; its record keeps plain defaults until
        // loadSettings() has run.
        auto &c = SettingsController::instance();
        QCOMPARE(c.state()->rcloneLogFolder, QString()); // before any load
        QSignalSpy spy(&c, &SettingsController::stateChanged);
        QCoro::waitFor(c.loadSettings());
        // The load replaces the record as a whole, so several changed fields still give one
        // signal.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(c.state()->uiLanguage, UILanguage::german);
        QCOMPARE(c.state()->smtpHost, QStringLiteral("mail.example.org"));
        QCOMPARE(c.state()->rcloneLogFolder, SettingsState::defaultLogFolder());
        QCOMPARE(QLocale(), QLocale(QStringLiteral("de_DE")));
    }

    void providerLoadsOnFirstUse()
    {
        prefs().setBool(QStringLiteral("tarn.startMinimized"), true);
        auto &c = settingsControllerProvider();
        QCOMPARE(&c, &SettingsController::instance());
        // The provider starts the load without waiting for it, so the value shows up only once the
        // event loop has run.
        QTRY_VERIFY(c.state()->startMinimized);
        QSignalSpy spy(&c, &SettingsController::stateChanged);
        // A second call must not load again. Processing events gives anything it might have queued
        // the chance to run before the count is checked.
        settingsControllerProvider();
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 0);
    }

    void restoreAllOnDefaultsDoesNothing()
    {
        auto &c = SettingsController::instance();
        // The load has to come first: before it the log folder is empty, which differs from the
        // default, and restoreAll() would have something to restore.
        QCoro::waitFor(c.loadSettings());
        const QStringList keys = prefs().keys();
        QSignalSpy spy(&c, &SettingsController::stateChanged);
        c.restoreAll();
        QCOMPARE(spy.count(), 0);
        QCOMPARE(prefs().keys(), keys);
    }

    void restoreAllOrderAndKeptFields()
    {
        const SettingsState changed = allChanged();
        store(changed);
        // These two keys share the encrypted store but are not in the settings table, so a restore
        // that wiped the store instead of going field by field would lose them.
        secure().setString(QStringLiteral("tarn.appLockEnabled"), QStringLiteral("true"));
        secure().setString(QStringLiteral("tarn.appLockPassword"), QStringLiteral("verifier"));
        auto &c = SettingsController::instance();
        QCoro::waitFor(c.loadSettings());
        QCOMPARE(differingFields(*c.state(), changed), QStringList());
        // Matches the loaded language, as allChanged() moves it from 0 to 1, Korean. Restoring
        // English must then switch the locale to en_US.
        QLocale::setDefault(QLocale(QStringLiteral("ko_KR")));

        QStringList order;
        SettingsStatePtr previous = c.state();
        connect(&c, &SettingsController::stateChanged, this, [&](SettingsStatePtr next) {
            // Each signal is reduced to the fields it changed since the one before. The baseline
            // must move forward each time, or earlier fields would be listed again with every
            // later signal.
            order << differingFields(*previous, *next);
            previous = next;
        });
        c.restoreAll();

        // This is the order in which restoreAll() works, not the order of declaration:
        // rcloneConfigPassword comes before smtpPassword here and after it in the table.
        const QStringList expected{
            "uiLanguage", "brightness", "checkForUpdatesAutomatically", "launchAtLogin", "localRclonePort",
            "explorerViewLayout", "localRcloneLocation", "localRcloneConfigLocation", "defaultDownloadFolder",
            "defaultUploadFolder", "themeColor", "themeMode", "showDownloadJobs", "showUploadJobs", "showSyncJobs",
            "showJobStateLog", "rcloneLogFolder", "rcloneLogFileName", "rcloneGlobalFlags", "rcloneConfigPassword",
            "rcloneConfigPasswordCommand", "rcloneLogLevel", "rcloneLogEnabled", "killRcloneWithApp",
            "startMinimized", "autoDetectSynologyNAS", "showLocalCloudFolders", "showRcloneHelp",
            "notifyJobCompletion", "emailServiceType", "smtpHost", "smtpPort", "smtpUsername", "smtpFromAddress",
            "smtpPassword", "notificationRecipients", "notifyOnlyForJobsLargerThan", "notifyOnlyForJobsUnit",
            "discordNotifyEnabled", "discordBotToken", "discordUserId", "discordApplicationId"};
        QCOMPARE(order, expected);
        QCOMPARE(QLocale(), QLocale(QStringLiteral("en_US")));

        // Every restored field is back at its default; the rest kept theirs.
        SettingsState defaults;
        defaults.rcloneLogFolder = SettingsState::defaultLogFolder();
        QStringList kept;
        for (const auto &f : settingsFields()) {
            if (!expected.contains(QLatin1String(f.name))) {
                kept << QString::fromLatin1(f.name);
                // Because allChanged() gave each field a value other than its default, a field
                // cannot satisfy both branches by accident. The message names the field that
                // failed.
                QVERIFY2(settingsFieldEqual(f, *c.state(), changed), f.name);
            } else {
                QVERIFY2(settingsFieldEqual(f, *c.state(), defaults), f.name);
            }
        }
        // Spelled out so that a new field added to the table fails here until it is listed either
        // as restored or as kept.
        QCOMPARE(kept, (QStringList{"confirmDragAndDrop", "showComparisonCompleted", "showDuplicateNameDialog",
                                    "confirmDeleteFilesCompare", "showSyncCompletedNotification",
                                    "showNetworkErrorDialog", "databaseFolder", "telegramNotifyEnabled", "telegramToken",
                                    "telegramChatId", "slackNotifyEnabled", "slackAppToken", "slackBotToken",
                                    "slackUserId", "usageServerAddress", "usageSecurityKey", "emailRelayAddress",
                                    "updateFeedAddress", "featureForumAddress", "websiteAddress"}));

        // The stores agree with the record; the app-lock values stay.
        const SettingsState reloaded = load(&_keyring);
        // A restore that changed the record but not the stores would pass the checks above and
        // show up here, as old values coming back on the next load.
        QCOMPARE(differingFields(reloaded, *c.state()), QStringList());
        QCOMPARE(secure().getString(QStringLiteral("tarn.appLockEnabled")), std::optional<QString>("true"));
        QCOMPARE(secure().getString(QStringLiteral("tarn.appLockPassword")), std::optional<QString>("verifier"));
    }
};

// The Q_OBJECT class is defined in a .cpp file, so its moc output is included at the end, where
// the class is already complete.
TARN_TEST_MAIN(TestSettings)
#include "test_settings.moc"
