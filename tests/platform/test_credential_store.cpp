#include "session_bus.h"
#include "test_env.h"

#include "model/settings_state.h"
#include "db/settings_store.h"
#include "platform/credential_store.h"
#include "db/preferences.h"
#include "db/secure_storage.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>

#include <qcoro6/qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

// The desktop keyring through QtKeychain, against a private session bus with
// its own gnome-keyring: an entry an older installation left there is read
// and then deleted once it has moved to the encrypted store.
class TestCredentialStore : public QObject {
    Q_OBJECT

    SessionBus _bus;
    QProcess _keyring;

    // Writes through the keychain library directly, since the entry has to exist before the store
    // is asked for it. The arguments are taken by value because a coroutine may still need them
    // after the caller's temporaries are gone.
    static QCoro::Task<bool> writeEntry(QString key, QString value)
    {
        QKeychain::WritePasswordJob job(QStringLiteral("Tarnvale"));
        // The job is a local variable of the coroutine, so it must not also delete itself when
        // done.
        job.setAutoDelete(false);
        job.setKey(key);
        job.setTextData(value);
        // The wait is prepared before start(), so that the signal cannot be missed.
        auto finished = qCoro(&job, &QKeychain::Job::finished);
        job.start();
        co_await finished;
        co_return job.error() == QKeychain::NoError;
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString dbus = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString gnomeKeyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (dbus.isEmpty() || gnomeKeyring.isEmpty())
            QSKIP("dbus-daemon or gnome-keyring-daemon is not installed");

        const QByteArray address = _bus.start();
        QVERIFY(!address.isEmpty());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The daemon must register on the private bus and not on that of the user's desktop.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(address));
        _keyring.setProcessEnvironment(env);
        _keyring.start(gnomeKeyring, {"--foreground", "--unlock", "--components=secrets"});
        QVERIFY(_keyring.waitForStarted());
        _keyring.write("test-keyring-password");
        // With --unlock the daemon reads the password from its standard input, and closing the
        // channel marks the end of it.
        _keyring.closeWriteChannel();

        // A started process is not yet a registered service, so this polls for up to 10 seconds.
        const bool up = QTest::qWaitFor(
            []() {
                return QDBusConnection::sessionBus().interface()->isServiceRegistered(
                    QStringLiteral("org.freedesktop.secrets"));
            },
            10000);
        if (!up)
            QSKIP("the secret service did not start");
    }

    void cleanupTestCase()
    {
        // Also reached after a skip in initTestCase(), when the daemon may not have been started.
        if (_keyring.state() != QProcess::NotRunning) {
            _keyring.terminate();
            _keyring.waitForFinished(5000);
        }
        _bus.stop();
    }

    void init() { TestEnv::freshPreferences(); }

    void readAndRemove()
    {
        KeychainCredentialStore store;
        const QString key = QStringLiteral("tarn.test.entry");
        QCOMPARE(QCoro::waitFor(store.read(key)), std::optional<QString>());
        QVERIFY(QCoro::waitFor(writeEntry(key, QStringLiteral("from-keyring"))));
        QCOMPARE(QCoro::waitFor(store.read(key)), std::optional<QString>(QStringLiteral("from-keyring")));
        QVERIFY(QCoro::waitFor(store.remove(key)));
        QCOMPARE(QCoro::waitFor(store.read(key)), std::optional<QString>());
    }

    void configPasswordMovesOutOfTheKeyring()
    {
        const QString key = QStringLiteral("tarn.rcloneConfigPassword");
        QVERIFY(QCoro::waitFor(writeEntry(key, QStringLiteral("ring-pw"))));
        // Both old places now hold a password, with different values, so the check on the loaded
        // state shows that the keyring's one wins.
        Preferences::instance().setString(key, QStringLiteral("old-plain-pw"));
        KeychainCredentialStore store;
        const SettingsState loaded = QCoro::waitFor(loadSettingsState(
            &Preferences::instance(), &SecureSharedPreferences::getInstance(), &store));
        QCOMPARE(loaded.rcloneConfigPassword, QStringLiteral("ring-pw"));
        // After loading, the encrypted store must hold the only copy: the plain preference and the
        // keyring entry are both expected to be gone.
        QCOMPARE(SecureSharedPreferences::getInstance().getString(key), std::optional<QString>("ring-pw"));
        QVERIFY(!Preferences::instance().contains(key));
        QCOMPARE(QCoro::waitFor(store.read(key)), std::optional<QString>());
    }
};

TARN_TEST_MAIN(TestCredentialStore)
#include "test_credential_store.moc"
