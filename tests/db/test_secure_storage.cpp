/*
 * Exercises SecureSharedPreferences, which keeps strings encrypted inside the plain Preferences
 * store, by looking at both sides of it. Values go in and come out through the secure object,
 * while raw entries are read or planted through Preferences under the same name with "secure_" in
 * front. The salt lives in that store too and is written by getInstance() when absent, so tests
 * that compare key lists or salts depend on when the instance is first fetched.
 */
#include "pref_writers.h"
#include "test_env.h"

#include "db/preferences.h"
#include "db/secure_storage.h"

#include <QRegularExpression>

class TestSecureStorage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs init before each test function and again before each data row, so no row sees
    // entries left by the one before it.
    void init() { TestEnv::freshPreferences(); }

    void freshStoreWritesOnlyTheSalt()
    {
        auto &prefs = Preferences::instance();
        // This has to come before getInstance(), which adds the salt entry and would make the list
        // non-empty.
        QVERIFY(prefs.keys().isEmpty());
        auto &secure = SecureSharedPreferences::getInstance();
        QCOMPARE(prefs.keys(), QStringList{QStringLiteral("secure_salt")});
        const QString salt = *prefs.getString(QStringLiteral("secure_salt"));
        // 32 bytes are ten groups of three and two bytes over: eleven groups of four characters,
        // 44 in all, the last one a single "=".
        QCOMPARE(salt.size(), 44);
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9+/]{43}=$")).match(salt).hasMatch());
        QCOMPARE(QByteArray::fromBase64(salt.toLatin1()).size(), 32);
        QVERIFY(secure.getKeys().isEmpty());

        // A second instance over the same store keeps the salt it finds.
        SecureSharedPreferences::resetInstance();
        // Only the construction matters here. Without the reset before it, the existing object
        // would be returned and the comparison below would prove nothing about reading a stored
        // salt.
        SecureSharedPreferences::getInstance();
        QCOMPARE(*prefs.getString(QStringLiteral("secure_salt")), salt);
    }

    // Processes that start together on a fresh store (the first start of
    // several windows) all encrypt under the salt that stays: every secret
    // any of them kept reads back afterwards.
    void processesStartingTogetherShareOneSalt()
    {
        constexpr int kRounds = 5;
        constexpr int kProcesses = 6;
        for (int round = 0; round < kRounds; ++round) {
            // A new store per round makes the processes compete for creating the salt again; on a
            // store that already has one there would be nothing to race for.
            const QString path = TestEnv::freshPreferences();
            QList<QStringList> writers;
            for (int i = 0; i < kProcesses; ++i)
                writers << QStringList{path, QStringLiteral("--secret"), QStringLiteral("secret%1").arg(i)};
            // An empty result means that the writers succeeded; otherwise the text says what
            // failed and becomes the test's message.
            const QString failed = runPrefWriters(writers);
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
            // Fetched only after the writers are done: on a store without a salt this call would
            // write one and join the race.
            auto &secure = SecureSharedPreferences::getInstance();
            for (int i = 0; i < kProcesses; ++i) {
                const QString name = QStringLiteral("secret%1").arg(i);
                // Each secret's value is its own name, so a mix-up between entries fails here just
                // as an unreadable one does, which comes back as nullopt.
                QCOMPARE(secure.getString(name), std::optional<QString>(name));
            }
        }
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("ascii") << QStringLiteral("s3cr3t password");
        // A null QString compares equal to an empty one, so the row accepts either form on the way
        // back, but not an absent value.
        QTest::newRow("empty") << QString();
        QTest::newRow("non-ascii") << QStringLiteral("pässwörd ключ 密码 🔑");
        QTest::newRow("one block exactly") << QStringLiteral("0123456789abcdef");
        QTest::newRow("colons") << QStringLiteral("a:b:c");
    }
    void roundTrip()
    {
        QFETCH(QString, value);
        auto &secure = SecureSharedPreferences::getInstance();
        QVERIFY(secure.setString(QStringLiteral("tarn.smtpPassword"), value));
        const auto back = secure.getString(QStringLiteral("tarn.smtpPassword"));
        QVERIFY(back.has_value());
        QCOMPARE(*back, value);

        // The stored text is Base64 of "<iv b64>:<cipher b64>", never the value.
        const QString stored = *Preferences::instance().getString(QStringLiteral("secure_tarn.smtpPassword"));
        // There are two layers of Base64. The colon is outside the Base64 alphabet, so the split
        // stays unambiguous even for the value "a:b:c".
        const QString inner = QString::fromUtf8(QByteArray::fromBase64(stored.toLatin1()));
        const QStringList parts = inner.split(QLatin1Char(':'));
        QCOMPARE(parts.size(), 2);
        QCOMPARE(QByteArray::fromBase64(parts[0].toLatin1()).size(), 16);
        const int cipherLen = static_cast<int>(QByteArray::fromBase64(parts[1].toLatin1()).size());
        QVERIFY(cipherLen > 0 && cipherLen % 16 == 0);
        // Padding always adds between 1 and 16 bytes, counted on the UTF-8 form. The 15 bytes of
        // "s3cr3t password" give 15 / 16 + 1 = 1 block, 16 bytes; the 16 bytes of
        // "0123456789abcdef" give 2 blocks, 32 bytes; an empty value still takes 16.
        QCOMPARE(cipherLen, (static_cast<int>(value.toUtf8().size()) / 16 + 1) * 16);
        // Any string contains the empty string, so this check would fail for the empty row.
        if (!value.isEmpty())
            QVERIFY(!stored.contains(value));
    }

    void twoWritesOfOneValueDiffer()
    {
        auto &secure = SecureSharedPreferences::getInstance();
        auto &prefs = Preferences::instance();
        QVERIFY(secure.setString(QStringLiteral("k"), QStringLiteral("same")));
        const QString first = *prefs.getString(QStringLiteral("secure_k"));
        QVERIFY(secure.setString(QStringLiteral("k"), QStringLiteral("same")));
        const QString second = *prefs.getString(QStringLiteral("secure_k"));
        // Equal values must not be recognisable as equal in the store. The differing text costs
        // nothing on reading, because the IV travels inside it and decrypt() takes the whole
        // stored string.
        QVERIFY(first != second);
        QCOMPARE(*secure.decrypt(first), QStringLiteral("same"));
        QCOMPARE(*secure.decrypt(second), QStringLiteral("same"));
    }

    void undecodableReadsAbsent_data()
    {
        QTest::addColumn<QString>("stored");
        const auto b64 = [](const QByteArray &b) { return QString::fromLatin1(b.toBase64()); };
        // Both pieces have a valid size of 16 bytes, so a row built from them fails for the defect
        // it names and not for another one.
        const QString iv = b64(QByteArray(16, 'i'));
        const QString block = b64(QByteArray(16, 'c'));
        QTest::newRow("not base64") << QStringLiteral("***not base64***");
        QTest::newRow("empty") << QString();
        QTest::newRow("no colon") << b64((iv + block).toUtf8());
        QTest::newRow("two colons") << b64((iv + ":" + block + ":" + block).toUtf8());
        QTest::newRow("iv not base64") << b64(("%%%%:" + block).toUtf8());
        // "short" decodes to 5 bytes where an IV needs 16.
        QTest::newRow("short iv") << b64((b64("short") + ":" + block).toUtf8());
        QTest::newRow("cipher not a block multiple") << b64((iv + ":" + b64("abc")).toUtf8());
        QTest::newRow("wrong key, bad padding") << b64((iv + ":" + block).toUtf8());
    }
    void undecodableReadsAbsent()
    {
        QFETCH(QString, stored);
        auto &secure = SecureSharedPreferences::getInstance();
        // Written past the encryption, straight under the prefixed name, so that reading "x" meets
        // exactly this text.
        Preferences::instance().setString(QStringLiteral("secure_x"), stored);
        QVERIFY(!secure.getString(QStringLiteral("x")).has_value());
        // A damaged entry must stay distinguishable from a stored "false", hence nullopt here too.
        QVERIFY(!secure.getBool(QStringLiteral("x")).has_value());
    }

    void getBool_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("true") << "true" << true;
        QTest::newRow("TrUe") << "TrUe" << true;
        QTest::newRow("false") << "false" << false;
        // Text that is present but is not "true", in whatever case, reads as false; only a missing
        // entry gives nullopt.
        QTest::newRow("yes") << "yes" << false;
        QTest::newRow("empty") << "" << false;
    }
    void getBool()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        auto &secure = SecureSharedPreferences::getInstance();
        QVERIFY(secure.setString(QStringLiteral("tarn.appLockEnabled"), text));
        QCOMPARE(secure.getBool(QStringLiteral("tarn.appLockEnabled")), std::optional<bool>(expected));
        QVERIFY(!secure.getBool(QStringLiteral("missing")).has_value());
        QVERIFY(secure.setBool(QStringLiteral("b"), true));
        QCOMPARE(secure.getBool(QStringLiteral("b")), std::optional<bool>(true));
    }

    void anotherMachineReadsAbsent()
    {
        auto &prefs = Preferences::instance();
        // The four objects share one store, and with it the salt. Only the identifier differs, so
        // a failed read below shows that the identifier takes part in the encryption.
        SecureSharedPreferences here(prefs, QStringLiteral("linux|alice|host-a"));
        QVERIFY(here.setString(QStringLiteral("tarn.telegramToken"), QStringLiteral("123:ABC")));
        SecureSharedPreferences again(prefs, QStringLiteral("linux|alice|host-a"));
        QCOMPARE(*again.getString(QStringLiteral("tarn.telegramToken")), QStringLiteral("123:ABC"));
        SecureSharedPreferences otherUser(prefs, QStringLiteral("linux|bob|host-a"));
        QVERIFY(!otherUser.getString(QStringLiteral("tarn.telegramToken")).has_value());
        SecureSharedPreferences otherHost(prefs, QStringLiteral("linux|alice|host-b"));
        QVERIFY(!otherHost.getString(QStringLiteral("tarn.telegramToken")).has_value());
    }

    void keysAndClear()
    {
        auto &prefs = Preferences::instance();
        auto &secure = SecureSharedPreferences::getInstance();
        QVERIFY(secure.setString(QStringLiteral("tarn.smtpPassword"), QStringLiteral("pw")));
        QVERIFY(prefs.setString(QStringLiteral("tarn.smtpHost"), QStringLiteral("mail.example")));
        // The names come back without the prefix, and neither the salt nor the plain entry is
        // listed.
        QCOMPARE(secure.getKeys(), QSet<QString>{QStringLiteral("tarn.smtpPassword")});
        const QString salt = *prefs.getString(QStringLiteral("secure_salt"));
        QVERIFY(secure.clear());
        QVERIFY(secure.getKeys().isEmpty());
        QVERIFY(!prefs.contains(QStringLiteral("secure_tarn.smtpPassword")));
        // The salt has to survive clear(): later instances take theirs from the store, and values
        // written after the clearing must be readable to them.
        QCOMPARE(*prefs.getString(QStringLiteral("secure_salt")), salt);
        QCOMPARE(*prefs.getString(QStringLiteral("tarn.smtpHost")), QStringLiteral("mail.example"));
        // The store still works after clearing.
        QVERIFY(secure.setString(QStringLiteral("a"), QStringLiteral("b")));
        QCOMPARE(*secure.getString(QStringLiteral("a")), QStringLiteral("b"));
    }

    void deviceIdentifierIsStable()
    {
        const QString id = SecureSharedPreferences::deviceIdentifier();
        QVERIFY(id.startsWith(QStringLiteral("linux|")));
        QCOMPARE(id.count(QLatin1Char('|')), 2);
        // A changed identifier makes existing secrets unreadable, as anotherMachineReadsAbsent
        // shows, so repeated calls have to agree.
        QCOMPARE(SecureSharedPreferences::deviceIdentifier(), id);
    }
};

TARN_TEST_MAIN(TestSecureStorage)
#include "test_secure_storage.moc"
