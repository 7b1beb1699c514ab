/*
 * Checks how the app lock password is kept, compared and replaced, and when the lock may be
 * switched on. One group of tests works on texts alone: it makes a verifier, takes it apart or
 * damages it, and asks whether a typed text matches. The other goes through the stored preferences
 * and the two global flags, lock on and locked, which outlive a single test and so are reset
 * before each one. Setting and upgrading a password are asynchronous, so those tests wait for the
 * result before they read the store.
 */
#include "test_env.h"

#include "util/global.h"
#include "controller/shell/app_lock.h"
#include "util/app_lock_password.h"
#include "db/preferences.h"
#include "db/secure_storage.h"

namespace {
// Reads the raw stored text, past the app lock's own functions, so a test sees what was really
// written. A missing entry and an empty one both come back as an empty string.
QString storedPassword()
{
    return SecureSharedPreferences::getInstance().getString(QString::fromLatin1(AppLock::kPasswordKey))
        .value_or(QString());
}
} // namespace

class TestAppLockSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The two flags are process-wide and not part of the preferences, so fresh preferences alone
    // would leave them as the previous test set them. The refusal check in enablingNeedsAPassword
    // relies on starting with the lock off.
    void init()
    {
        TestEnv::freshPreferences();
        Global::setAppLockOn(false);
        Global::setAppLocked(false);
    }

    void verifierHoldsNoPassword()
    {
        const QString password = QStringLiteral("correct horse");
        const QString v = AppLockPassword::makeVerifier(password);
        QVERIFY(AppLockPassword::isVerifier(v));
        QVERIFY(!v.contains(password));
        // The text has four fields: scheme, iteration count, salt and derived key. The base64
        // alphabet has no dollar sign, so the split cannot cut a salt or key in two. Reading with
        // value() turns a missing field into an empty string, which fails the comparison instead
        // of reading past the list.
        const QStringList parts = v.split(QLatin1Char('$'));
        QCOMPARE(parts.value(0), QStringLiteral("pbkdf2-sha256"));
        QCOMPARE(parts.value(1).toInt(), AppLockPassword::kIterations);
        QCOMPARE(QByteArray::fromBase64(parts.value(2).toLatin1()).size(), AppLockPassword::kSaltBytes);
        QCOMPARE(QByteArray::fromBase64(parts.value(3).toLatin1()).size(), AppLockPassword::kHashBytes);
        QVERIFY(AppLockPassword::matches(password, v));
        // A fresh salt each time: the same password never gives the same text.
        QVERIFY(AppLockPassword::makeVerifier(password) != AppLockPassword::makeVerifier(password));
    }

    // Texts are compared exactly: case counts, and a trailing space is part of the password on
    // both sides. The first row takes the text beyond ASCII.
    void verify_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("matches");
        QTest::newRow("same") << QStringLiteral("pässwörd 密码") << QStringLiteral("pässwörd 密码") << true;
        QTest::newRow("other case") << QStringLiteral("Secret") << QStringLiteral("secret") << false;
        QTest::newRow("trailing space kept") << QStringLiteral("secret ") << QStringLiteral("secret ") << true;
        QTest::newRow("trailing space missing") << QStringLiteral("secret ") << QStringLiteral("secret") << false;
        QTest::newRow("empty typed") << QStringLiteral("secret") << QString() << false;
    }
    void verify()
    {
        QFETCH(QString, password);
        QFETCH(QString, typed);
        QFETCH(bool, matches);
        const QString v = AppLockPassword::makeVerifier(password);
        QCOMPARE(AppLockPassword::matches(typed, v), matches);
    }

    void storedTextsThatAreNoVerifier_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("matches");
        // Each damaged text below is a copy of this good one with a single field replaced: 1 is
        // the iteration count, 2 the salt, 3 the derived key. A failed match can then be put down
        // to that one field.
        const QString good = AppLockPassword::makeVerifier(QStringLiteral("pw"));
        QStringList parts = good.split(QLatin1Char('$'));
        // An older installation kept the password itself: only it matches.
        QTest::newRow("plain password") << QStringLiteral("pw") << QStringLiteral("pw") << true;
        QTest::newRow("plain, other text") << QStringLiteral("pw") << QStringLiteral("pw2") << false;
        // With no password stored, an empty input must not count as a match, or pressing Enter
        // would open the lock.
        QTest::newRow("nothing stored") << QString() << QString() << false;
        QStringList badSalt = parts;
        // The percent sign is outside the base64 alphabet, so no salt can be decoded from this
        // field.
        badSalt[2] = QStringLiteral("%%%");
        // A damaged verifier is plain text to the check: only that very text
        // opens it, never the password it was made from.
        QTest::newRow("damaged salt") << badSalt.join(QLatin1Char('$')) << QStringLiteral("pw") << false;
        QStringList zeroCost = parts;
        zeroCost[1] = QStringLiteral("0");
        QTest::newRow("no iterations") << zeroCost.join(QLatin1Char('$')) << QStringLiteral("pw") << false;
        QStringList otherKey = parts;
        // This field is valid base64 for 32 bytes, the length of a SHA-256 digest. Scheme, count
        // and salt stay as they were made, so only the key differs.
        otherKey[3] = QString::fromLatin1(QByteArray(32, 'x').toBase64());
        QTest::newRow("other derived key") << otherKey.join(QLatin1Char('$')) << QStringLiteral("pw") << false;
    }
    void storedTextsThatAreNoVerifier()
    {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(bool, matches);
        QCOMPARE(AppLockPassword::matches(typed, stored), matches);
    }

    // The lock goes on only with a password; turning it off keeps the
    // password and clears "locked".
    void enablingNeedsAPassword()
    {
        auto &secure = SecureSharedPreferences::getInstance();
        QVERIFY(!AppLock::setEnabled(true));
        QVERIFY(!Global::appLockOn());
        // A refused switch leaves no entry behind: the key is absent, not stored as "false".
        QVERIFY(!secure.getString(QString::fromLatin1(AppLock::kEnabledKey)));

        // An empty password is refused and leaves hasPassword() false, so it cannot be used to get
        // past the check in setEnabled().
        QVERIFY(!QCoro::waitFor(AppLock::setPassword(QString())));
        QVERIFY(!AppLock::hasPassword());
        QVERIFY(QCoro::waitFor(AppLock::setPassword(QStringLiteral("open sesame"))));
        // The stored text carries a random salt, so it cannot be compared with a fixed string;
        // matching the password against it is the way to check it.
        QVERIFY(AppLockPassword::matches(QStringLiteral("open sesame"), storedPassword()));
        QVERIFY(AppLock::setEnabled(true));
        QVERIFY(Global::appLockOn());
        QCOMPARE(secure.getString(QString::fromLatin1(AppLock::kEnabledKey)), std::optional<QString>("true"));
        QVERIFY(AppLock::storedLockOn());

        // Set by hand so that switching the lock off has a locked state to clear.
        Global::setAppLocked(true);
        QVERIFY(AppLock::setEnabled(false));
        QVERIFY(!Global::appLockOn());
        QVERIFY(!Global::appLocked());
        QVERIFY(!AppLock::storedLockOn());
        QVERIFY(AppLock::hasPassword());
    }

    // Two passwords given quickly one after the other: the second is kept,
    // whichever derivation ends first.
    void laterPasswordWins()
    {
        // Both calls are started before either is waited for, so the two derivations overlap. Each
        // result tells whether that call's password was stored: the overtaken first call reports
        // false, even though nothing went wrong with its derivation.
        auto first = AppLock::setPassword(QStringLiteral("first"));
        auto second = AppLock::setPassword(QStringLiteral("second"));
        const bool firstStored = QCoro::waitFor(first);
        const bool secondStored = QCoro::waitFor(second);
        QVERIFY(!firstStored);
        QVERIFY(secondStored);
        QVERIFY(AppLockPassword::matches(QStringLiteral("second"), storedPassword()));
    }

    void plainPasswordIsUpgraded()
    {
        auto &secure = SecureSharedPreferences::getInstance();
        // Written straight to the store, because setPassword() would keep a verifier and leave
        // nothing to upgrade.
        secure.setString(QString::fromLatin1(AppLock::kPasswordKey), QStringLiteral("legacy pw"));
        QVERIFY(QCoro::waitFor(AppLock::upgradeStoredPassword()));
        const QString stored = storedPassword();
        QVERIFY(AppLockPassword::isVerifier(stored));
        QVERIFY(AppLockPassword::matches(QStringLiteral("legacy pw"), stored));
        // Nothing more to do the second time.
        QVERIFY(!QCoro::waitFor(AppLock::upgradeStoredPassword()));
        // A second conversion would draw a new salt and change the text, so an equal text shows
        // that the entry was not rewritten.
        QCOMPARE(storedPassword(), stored);
    }
};

TARN_TEST_MAIN(TestAppLockSettings)
#include "test_app_lock_settings.moc"
