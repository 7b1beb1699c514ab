#include "test_env.h"

#include "util/preferences.h"
#include "util/secure_storage.h"

#include <QDir>
#include <QUuid>

#include <cstdlib>

TestEnv::TestEnv()
{
    const QString home = _dir.path();
    for (const char *sub : {"config", "data", "cache", "runtime"})
        QDir().mkpath(home + QLatin1Char('/') + QLatin1String(sub));
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (home + QStringLiteral("/runtime")).toUtf8());
    // No test broadcasts on the network it runs on (the app processes that
    // tests start inherit this too).
    qputenv("TARN_NO_NAS_DISCOVERY", "1");
    Preferences::setFilePath(home + QStringLiteral("/config/Tarnvale/preferences.ini"));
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
