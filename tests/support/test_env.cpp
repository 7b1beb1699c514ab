#include "test_env.h"

#include "free_ports.h"

#include "db/preferences.h"
#include "db/secure_storage.h"
#include "platform/early_rclone.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaMethod>
#include <QTest>
#include <QUuid>

#include <cstdlib>



TestEnv::TestEnv()
{
    const QString home = _dir.path();
    for (const char *sub : {"config", "data", "cache", "runtime", "home"})
        QDir().mkpath(home + QLatin1Char('/') + QLatin1String(sub));
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The home folder too: the Local Disk tab's home node and everything
    // that falls back to the home folder are a temporary folder, so that no
    // test (one that deletes the home node among them) reaches the real one.
    qputenv("HOME", (home + QStringLiteral("/home")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (home + QStringLiteral("/runtime")).toUtf8());
    // No test broadcasts on the network it runs on (the app processes that
    // tests start inherit this too).
    qputenv("TARN_NO_NAS_DISCOVERY", "1");
    // The application processes that tests start look for rclone's port
    // from a free port of their own instead of all from the same default.
    if (const int port = freePortNumber(); port > 0)
        qputenv("TARN_FIRST_RCLONE_PORT", QByteArray::number(port));
    Preferences::setFilePath(home + QStringLiteral("/config/Tarnvale/preferences.ini"));
    // The rclones a test starts are kept by the launcher the build made,
    // as the application's are by the one beside it.
    EarlyRclone::setKeeperProgram(QStringLiteral(TARN_TEST_BIN_DIR "/../tarnvale"));
}

TestEnv::~TestEnv()
{
    SecureSharedPreferences::resetInstance();
}

QString TestEnv::freshPreferences()
{
    const QString path = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/prefs-")
                         + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".ini");
    SecureSharedPreferences::resetInstance();
    Preferences::setFilePath(path);
    return path;
}

int TarnTest::exec(QObject *testObject, int argc, char **argv)
{
    const QByteArray shard = qgetenv("TARN_TEST_SHARD");
    const qsizetype slash = shard.indexOf('/');
    const int part = shard.left(slash).toInt();
    const int parts = shard.mid(slash + 1).toInt();
    if (argc != 1 || slash < 0 || parts < 2 || part < 1 || part > parts)
        return QTest::qExec(testObject, argc, argv);
    // The test functions as QtTest finds them: private slots without
    // arguments, other than the fixtures and the data functions.
    static const QByteArrayList fixtures{"initTestCase", "cleanupTestCase", "init", "cleanup"};
    const QMetaObject *meta = testObject->metaObject();
    QByteArrayList chosen;
    int index = 0;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        if (m.methodType() != QMetaMethod::Slot || m.access() != QMetaMethod::Private || m.parameterCount() != 0
            || fixtures.contains(m.name()) || m.name().endsWith("_data"))
            continue;
        if (index++ % parts == part - 1)
            chosen << m.name();
    }
    if (chosen.isEmpty())
        return 0;
    std::vector<char *> args{argv[0]};
    for (QByteArray &name : chosen)
        args.push_back(name.data());
    return QTest::qExec(testObject, int(args.size()), args.data());
}

QString TestEnv::withHome(QString text)
{
    const QString home = QDir::homePath();
    return text.replace(QStringLiteral("<home>"), home.mid(1))
        .replace(QStringLiteral("<parent>"), QFileInfo(home).path().mid(1));
}
