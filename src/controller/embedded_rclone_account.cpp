/*
 * Derives both sides of rclone's login from one stored password: the password file gets its hash
 * for rclone to check, the internal connection gets the password itself to send. Whichever side is
 * asked for first creates the password, and later calls read it back from the store.
 */
#include "controller/embedded_rclone_manager.h"

#include "controller/connection_controller.h"
#include "db/preferences.h"
#include "db/secure_storage.h"
#include "platform/private_file.h"
#include "service/analytics/usage_data_collector.h"
#include "util/dprint.h"
#include "util/secure_random.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

// The embedded rclone's rc account and the files kept for it beside the
// preference file.

QString EmbeddedRcloneManager::rcPasswordFilePath()
{
    // Running rclones are recognised by comparing this exact text with their command line, so
    // another spelling of the same path would make them strangers.
    return QFileInfo(Preferences::filePath()).absolutePath() + QLatin1Char('/')
           + QLatin1String(EarlyRclone::kPasswordFileName);
}

QString EmbeddedRcloneManager::earlyPlanPath()
{
    return QFileInfo(Preferences::filePath()).absoluteDir().filePath(QString::fromLatin1(EarlyRclone::kPlanFileName));
}

QString EmbeddedRcloneManager::writeRcPasswordFile(bool *rewritten)
{
    if (rewritten)
        *rewritten = false;
    const QString path = rcPasswordFilePath();
    const QByteArray digest = QCryptographicHash::hash(rcPassword().toUtf8(), QCryptographicHash::Sha1).toBase64();
    const QByteArray line = rcUserName().toUtf8() + ":{SHA}" + digest + '\n';
    // Mostly the file holds that line already: writing it again would only
    // wait for the disk.
    if (holdsPrivately(path, line))
        return path;
    // Set before the write is tried, so it is true even when the write fails and the returned path
    // is empty.
    if (rewritten)
        *rewritten = true;
    if (!replacePrivately(path, line)) {
        appLogError(QStringLiteral("EmbeddedRcloneManager: cannot write ") + path);
        return {};
    }
    return path;
}

QString EmbeddedRcloneManager::rcUserName()
{
    return QStringLiteral("tarnvale");
}

QString EmbeddedRcloneManager::rcPassword()
{
    auto &secure = SecureSharedPreferences::getInstance();
    const QString storeKey = QString::fromLatin1(ConnectionController::kRcPasswordKey);
    const std::optional<QString> stored = secure.getString(storeKey);
    if (stored && !stored->isEmpty())
        return *stored;
    // An empty stored value leads here too. 24 bytes are eight 3-byte groups, giving 32
    // characters.
    const QString made = QString::fromLatin1(
        secureRandomBytes(24).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    secure.setString(storeKey, made);
    return made;
}

ConnectionInfoPtr EmbeddedRcloneManager::makeInternalConnection(int port)
{
    // The port only goes into the address; nothing here tests whether an rclone listens on it.
    return std::make_shared<ConnectionInfo>(true, false, QString::fromLatin1(ConnectionInfo::kInternalName),
                                            QStringLiteral("http://127.0.0.1:%1").arg(port), rcUserName(),
                                            rcPassword(), true, UsageDataCollector::hostOsName());
}
