/*
 * Checks the app lock's password code at two levels. Some cases make verifier texts with
 * makeVerifier() and test them directly with verify(), touching no stored password. The others go
 * through the preference store: they set, upgrade or enable, then read back what was kept with
 * storedPassword(). init() runs before each test function and each data row, so every case starts
 * without a stored password. The asynchronous calls are driven by QCoro::waitFor(), which runs the
 * event loop until the task has ended.
 */
#include "test_env.h"

#include "model/global.h"
#include "util/app_lock_password.h"
#include "util/preferences.h"
#include "util/secure_storage.h"

namespace {
// A cheap cost for the cases that are about the form, not the cost.
constexpr int kQuick = 1000;

// A missing entry and an empty one both come back as an empty string, so callers need no separate
// check for absence.
QString storedPassword()
{
    return SecureSharedPreferences::getInstance().getString(QString::fromLatin1(AppLockPassword::kPasswordKey))
        .value_or(QString());
}
} // namespace

class TestAppLockPassword : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        TestEnv::freshPreferences();
        // A failed QVERIFY leaves its function at once, perhaps with the lock flags still set;
        // resetting them here keeps that from reaching the next case.
        Global::setAppLockOn(false);
        Global::setAppLocked(false);
    }

    void verifierHoldsNoPassword()
    {
        const QString password = QStringLiteral("correct horse");
        // No cost is passed here, so the iteration field below must show the default, kIterations.
        const QString v = AppLockPassword::makeVerifier(password);
        QVERIFY(AppLockPassword::isVerifier(v));
        QVERIFY(!v.contains(password));
        // The text has four fields: scheme, iterations, salt and derived key. Base64 never
        // contains '$', so the split cannot cut through the last two. value() yields an empty
        // string for a missing field, which then fails its comparison instead of reading out of
        // range.
        const QStringList parts = v.split(QLatin1Char('$'));
        QCOMPARE(parts.value(0), QStringLiteral("pbkdf2-sha256"));
        QCOMPARE(parts.value(1).toInt(), AppLockPassword::kIterations);
        QCOMPARE(QByteArray::fromBase64(parts.value(2).toLatin1()).size(), AppLockPassword::kSaltBytes);
        QCOMPARE(QByteArray::fromBase64(parts.value(3).toLatin1()).size(), AppLockPassword::kKeyBytes);
        QVERIFY(AppLockPassword::verify(password, v));
        // A fresh salt each time: the same password never gives the same text.
        QVERIFY(AppLockPassword::makeVerifier(password, kQuick) != AppLockPassword::makeVerifier(password, kQuick));
    }

    void verify_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("matches");
        // A match needs makeVerifier() and verify() to turn non-ASCII text into the same bytes.
        QTest::newRow("same") << QStringLiteral("pässwörd 密码") << QStringLiteral("pässwörd 密码") << true;
        QTest::newRow("other case") << QStringLiteral("Secret") << QStringLiteral("secret") << false;
        QTest::newRow("trailing space kept") << QStringLiteral("secret ") << QStringLiteral("secret ") << true;
        // Together with the row above this rules out trimming: if both sides were trimmed, this
        // row would match.
        QTest::newRow("trailing space missing") << QStringLiteral("secret ") << QStringLiteral("secret") << false;
        QTest::newRow("empty typed") << QStringLiteral("secret") << QString() << false;
    }
    void verify()
    {
        QFETCH(QString, password);
        QFETCH(QString, typed);
        QFETCH(bool, matches);
        const QString v = AppLockPassword::makeVerifier(password, kQuick);
        QCOMPARE(AppLockPassword::verify(typed, v), matches);
        // The asynchronous form must give the same answer as the direct one for every row.
        QCOMPARE(QCoro::waitFor(AppLockPassword::verifyAsync(typed, v)), matches);
    }

    void storedTextsThatAreNoVerifier_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("matches");
        const QString good = AppLockPassword::makeVerifier(QStringLiteral("pw"), kQuick);
        // Each damaged row below copies these fields and changes one: 1 is the iteration count, 2
        // the salt, 3 the key.
        QStringList parts = good.split(QLatin1Char('$'));
        // An older installation kept the password itself: only it matches.
        QTest::newRow("plain password") << QStringLiteral("pw") << QStringLiteral("pw") << true;
        QTest::newRow("plain, other text") << QStringLiteral("pw") << QStringLiteral("pw2") << false;
        // Compared as plain text the two empty strings would be equal, yet an empty entry must not
        // open a lock that has no password.
        QTest::newRow("nothing stored") << QString() << QString() << false;
        QStringList badSalt = parts;
        // '%' lies outside the base64 alphabet.
        badSalt[2] = QStringLiteral("%%%");
        // A damaged verifier is plain text to the check: only that very text
        // opens it, never the password it was made from.
        QTest::newRow("damaged salt") << badSalt.join(QLatin1Char('$')) << QStringLiteral("pw") << false;
        QStringList zeroCost = parts;
        zeroCost[1] = QStringLiteral("0");
        QTest::newRow("no iterations") << zeroCost.join(QLatin1Char('$')) << QStringLiteral("pw") << false;
        QStringList otherKey = parts;
        // This field still decodes, to 32 bytes that are not the ones derived from "pw", so even
        // the right password must be refused.
        otherKey[3] = QString::fromLatin1(QByteArray(32, 'x').toBase64());
        QTest::newRow("other derived key") << otherKey.join(QLatin1Char('$')) << QStringLiteral("pw") << false;
    }
    void storedTextsThatAreNoVerifier()
    {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(bool, matches);
        QCOMPARE(AppLockPassword::verify(typed, stored), matches);
    }

    // The lock goes on only with a password; turning it off keeps the
    // password and clears "locked".
    void enablingNeedsAPassword()
    {
        auto &secure = SecureSharedPreferences::getInstance();
        // The refused call must leave no trace, neither in the running state nor as a stored key.
        QVERIFY(!AppLockPassword::setEnabled(true));
        QVERIFY(!Global::appLockOn());
        QVERIFY(!secure.getString(QString::fromLatin1(AppLockPassword::kEnabledKey)));

        QVERIFY(!QCoro::waitFor(AppLockPassword::setPassword(QString())));
        QVERIFY(!AppLockPassword::hasPassword());
        QVERIFY(QCoro::waitFor(AppLockPassword::setPassword(QStringLiteral("open sesame"))));
        QVERIFY(AppLockPassword::verify(QStringLiteral("open sesame"), storedPassword()));
        QVERIFY(AppLockPassword::setEnabled(true));
        QVERIFY(Global::appLockOn());
        QCOMPARE(secure.getString(QString::fromLatin1(AppLockPassword::kEnabledKey)), std::optional<QString>("true"));
        QVERIFY(AppLockPassword::isLockOn());

        // Set by hand so that the appLocked() check below proves something; init() had already
        // cleared the flag.
        Global::setAppLocked(true);
        QVERIFY(AppLockPassword::setEnabled(false));
        QVERIFY(!Global::appLockOn());
        QVERIFY(!Global::appLocked());
        QVERIFY(!AppLockPassword::isLockOn());
        QVERIFY(AppLockPassword::hasPassword());
    }

    // Two passwords given quickly one after the other: the second is kept,
    // whichever derivation ends first.
    void laterPasswordWins()
    {
        // A QCoro task starts running when it is called, so both calls are under way before either
        // is waited for.
        auto first = AppLockPassword::setPassword(QStringLiteral("first"));
        auto second = AppLockPassword::setPassword(QStringLiteral("second"));
        const bool firstStored = QCoro::waitFor(first);
        const bool secondStored = QCoro::waitFor(second);
        // The overtaken call reports false, which tells its caller that its password was not kept.
        // Both results are collected first, so no task is still pending if a check ends the
        // function.
        QVERIFY(!firstStored);
        QVERIFY(secondStored);
        QVERIFY(AppLockPassword::verify(QStringLiteral("second"), storedPassword()));
    }

    void plainPasswordIsUpgraded()
    {
        auto &secure = SecureSharedPreferences::getInstance();
        // Written straight to the store, because setPassword() would save a verifier instead of
        // the plain text.
        secure.setString(QString::fromLatin1(AppLockPassword::kPasswordKey), QStringLiteral("legacy pw"));
        QVERIFY(QCoro::waitFor(AppLockPassword::upgradeStoredPassword()));
        const QString stored = storedPassword();
        QVERIFY(AppLockPassword::isVerifier(stored));
        QVERIFY(AppLockPassword::verify(QStringLiteral("legacy pw"), stored));
        // Nothing more to do the second time.
        QVERIFY(!QCoro::waitFor(AppLockPassword::upgradeStoredPassword()));
        // The exact text is compared: deriving again would use a new salt and change it, even for
        // the same password.
        QCOMPARE(storedPassword(), stored);
    }
};

TARN_TEST_MAIN(TestAppLockPassword)
#include "test_app_lock_password.moc"
