/*
 * Brings up rclone processes for the mount tests and takes them down again. One arrangement keeps
 * a real rclone behind a front for a whole test case and gives each test its own database and
 * folder: start comes before begin, and each begin is paired with an end before stop. The other
 * runs the application's embedded rclone for as long as one object lives and mounts through rc
 * calls. Coroutines are waited for, so results are at hand when a helper returns.
 */
#include "controller/mount/mount_test_rclone.h"

#include "controller/rc_test_helpers.h"
#include "free_ports.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/embedded_rclone_manager.h"
#include "controller/mount/disk_util.h"
#include "controller/shell/app_quit.h"
#include "db/preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <sys/mount.h>

namespace mounttest {

ConnectionInfoPtr startEmbeddedStoppedAtQuit(const QString &dir)
{
    Preferences::instance().setString(QStringLiteral("tarn.usageServerAddress"), QString());
    Preferences::instance().setBool(QString::fromLatin1(AppQuit::kKillRcloneKey), true);
    // Reset first, so that the port set below reaches the manager that is started and not one left
    // from before.
    EmbeddedRcloneManager::resetInstance();
    auto &manager = EmbeddedRcloneManager::instance();
    manager.setFirstPort(freePorts(1));
    const QString config = dir + QStringLiteral("/rclone.conf");
    // Opening for writing creates the config or empties one already there; the unnamed QFile
    // closes it at once.
    if (!QFile(config).open(QIODevice::WriteOnly))
        return {};
    if (!QCoro::waitFor(manager.start(config, QString(), QString(), RcloneServer::executable(), false, QString())).success)
        return {};
    return EmbeddedRcloneManager::makeInternalConnection(manager.port());
}

int mountFolder(const ConnectionInfoPtr &rclone, const QString &source, const QString &point)
{
    const QJsonObject mount{{QStringLiteral("fs"), source},
                            {QStringLiteral("mountPoint"), point},
                            {QStringLiteral("vfsOpt"), QJsonObject{{QStringLiteral("CacheMode"), 2}}}};
    return QCoro::waitFor(API::postTo(rclone, QStringLiteral("mount/mount"), QJsonDocument(mount).toJson())).status;
}

// A failed QVERIFY returns from this helper only, not from the test, so callers have to look at
// what they got: when rclone does not start, `front` is left untouched.
void startBehindFront(std::unique_ptr<RcloneServer> &rclone, std::unique_ptr<RcloneFront> &front,
                      const QString &extraConfig, std::function<std::optional<FakeHttpServer::Response>()> listmounts)
{
    RcloneServer::Options o;
    o.extraConfig = extraConfig;
    rclone = std::make_unique<RcloneServer>(o);
    QVERIFY(rclone->start());
    front = std::make_unique<RcloneFront>(*rclone);
    QVERIFY(front->listen());
    front->answer = [listmounts = std::move(listmounts)](const QString &endpoint,
                                                         const QJsonObject &) -> std::optional<FakeHttpServer::Response> {
        if (endpoint == QLatin1String("mount/listmounts"))
            return listmounts();
        if (endpoint != QLatin1String("vfs/list"))
            return std::nullopt;
        // `listmounts` runs again here, so one that counts its calls or changes its answers is
        // reached by both endpoints. Where it has no answer, or a status other than 200, the real
        // rclone is asked.
        const std::optional<FakeHttpServer::Response> mounts = listmounts();
        if (!mounts || mounts->status != 200)
            return std::nullopt;
        QJsonArray names;
        // An entry whose Fs is "loc:/a" adds "loc:/a"; two mounts of one source add it twice.
        for (const QJsonValue &m : QJsonDocument::fromJson(mounts->body)["mountPoints"].toArray())
            names.append(m[QStringLiteral("Fs")]);
        return FakeHttpServer::Response::json(QJsonObject{{QStringLiteral("vfses"), names}});
    };
}

// ---- MountFixture ----------------------------------------------------------------------------

void MountFixture::start(RcloneFront::Answer answer)
{
    startBehindFront(rclone, front, QStringLiteral("[loc]\ntype = local\n"),
                     []() -> std::optional<FakeHttpServer::Response> { return std::nullopt; });
    // Replaces the whole answer function, its vfs/list part included. `front` is null when rclone
    // did not start.
    if (front)
        front->answer = std::move(answer);
}

void MountFixture::begin()
{
    db = std::make_unique<DbFolderFixture>();
    dir = std::make_unique<QTemporaryDir>();
    selectConnection(front->address(), rclone->user(), rclone->password());
    owner = ConnectionController::instance().selectedConnectionInfo();
    DiskUtil::hooks() = DiskUtil::Hooks{};
}

void MountFixture::end()
{
    // Asked of rclone itself, past the front, whose answer function might reply instead. Mounts
    // end before the folder is removed, since a mount point in use cannot be deleted.
    rclone->call(QStringLiteral("mount/unmountall"));
    // This rclone outlives the test, so a delay set by one would reach the next.
    rclone->call(QStringLiteral("options/set"), writeBack(kRcloneDefaultWriteBack));
    db.reset();
    dir.reset();
}

void MountFixture::stop()
{
    ConnectionController::resetInstance();
    // The front was built on the server, so it goes first.
    front.reset();
    rclone.reset();
}

QString MountFixture::folder(const QString &name) const
{
    // Links are resolved before the name is added, as canonicalFilePath gives an empty string for
    // a path that does not exist yet.
    const QString path = QFileInfo(dir->path()).canonicalFilePath() + QLatin1Char('/') + name;
    QDir().mkpath(path);
    return path;
}

std::optional<Mount> MountFixture::mountSaved(const QString &source, const QString &point, const QString &cacheMode,
                                              const QString &remote)
{
    Mount row = mountRow(owner, remote, source, point, QStringLiteral("mounted"));
    row.setVfsCacheMode(cacheMode);
    if (!QCoro::waitFor(DiskUtil::mountRemote(row, nullptr))) {
        qWarning("the mount of %s at %s failed; rclone's log ends:\n%s", qPrintable(source), qPrintable(point),
                 qPrintable(rclone->log().right(2000)));
        return std::nullopt;
    }
    return row;
}

// ---- EmbeddedMount ---------------------------------------------------------------------------

EmbeddedMount::EmbeddedMount(const QString &dir, const QString &source, const QString &point, Ms delay)
    : _point(point)
{
    connection = startEmbeddedStoppedAtQuit(dir);
    if (!connection) {
        error = QStringLiteral("the embedded rclone did not start");
        return;
    }
    // Set before the mount, since it holds for VFSes mounted afterwards; the default of 5000 ms is
    // sent as 5,000,000,000 ns.
    const int set = QCoro::waitFor(API::postTo(connection, QStringLiteral("options/set"),
                                               QJsonDocument(writeBack(delay)).toJson()))
                        .status;
    if (set != 200)
        error = QStringLiteral("options/set answered %1").arg(set);
    else if (const int mounted = mountFolder(connection, source, point); mounted != 200)
        error = QStringLiteral("mount/mount answered %1").arg(mounted);
}

EmbeddedMount::~EmbeddedMount()
{
    AppQuit::hooks() = {};
    // The test may have unmounted it already. MNT_DETACH takes the mount out of the tree even
    // while files on it are open.
    if (inMountTable(_point))
        ::umount2(QFile::encodeName(_point).constData(), MNT_DETACH);
    // The start made a new manager: it is asked for, never held.
    EmbeddedRcloneManager::instance().stop();
}

QJsonObject EmbeddedMount::call(const QString &endpoint, const QJsonObject &body) const
{
    // An answer that is no JSON object comes back as an empty one, and the status is dropped.
    return QJsonDocument::fromJson(QCoro::waitFor(API::postTo(connection, endpoint, QJsonDocument(body).toJson())).body)
        .object();
}

void EmbeddedMount::onQuitClose(std::function<QCoro::Task<>(bool killRclone)> closeApp)
{
    AppQuit::hooks().closeApp = std::move(closeApp);
}

} // namespace mounttest
