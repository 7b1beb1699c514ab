/*
 * Drives DiskUtil's mount, unmount and status calls against a live rclone, with a front in between
 * that counts the requests and can replace the answer to one of them. The two servers start once
 * and serve all tests, while the database, the selected connection, the replaced answer and the
 * hooks are renewed before each test, since they would otherwise carry over. A test inserts or
 * builds rows, runs an operation to its end, then looks at the returned value, the stored rows,
 * the request counts or the files on disk.
 */
#include "../../db/db_test_util.h"
#include "controller/rc_test_helpers.h"
#include "controller/mount/mount_test_rclone.h"
#include "controller/rclone_front.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/mount/disk_util.h"
#include "db/mount.h"
#include "platform/mount_driver.h"
#include "util/clock.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QScopeGuard>

namespace {
using namespace mounttest;

// As the mount dialog saves a row: with its cache mode.
Mount savedRow(const QString &owner, const QString &remote, const QString &path, const QString &point,
               const QString &status)
{
    Mount m = mountRow(owner, remote, path, point, status);
    m.setVfsCacheMode(QStringLiteral("writes"));
    return m;
}

} // namespace

// The mount operations against a real rclone (behind a front that can stand
// in for mount/listmounts), with a job database of their own; FUSE mounts
// where this machine has FUSE.
class TestMountOperations : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<RcloneServer> _rclone;
    // The selected connection points at this address with rclone's own user and password, so what
    // DiskUtil sends is counted here first.
    std::unique_ptr<RcloneFront> _front;
    std::optional<QJsonObject> _listmounts; // set: the front answers mount/listmounts itself
    bool _listmountsFails = false;
    std::unique_ptr<DbFolderFixture> _db;
    // Rows saved under this text belong to the selected connection; configuredMounts leaves rows
    // with another owner out.
    QString _owner;

private Q_SLOTS:
    void initTestCase()
    {
        startBehindFront(_rclone, _front, QStringLiteral("[loc]\ntype = local\n"),
                         [this]() -> std::optional<FakeHttpServer::Response> {
                             // Tested before _listmounts, so a test can turn the failure on while
                             // an earlier answer is still set.
                             if (_listmountsFails)
                                 return FakeHttpServer::Response::json({{"error", "boom"}}, 500);
                             if (_listmounts)
                                 return FakeHttpServer::Response::json(*_listmounts);
                             // No answer here means that the request goes on to the real rclone.
                             return std::nullopt;
                         });
    }
    void init()
    {
        _db = std::make_unique<DbFolderFixture>();
        selectConnection(_front->address(), _rclone->user(), _rclone->password());
        // Must follow selectConnection, because it describes the connection selected at that
        // moment.
        _owner = ConnectionController::instance().selectedConnectionInfo();
        // The foreign owner in configuredMountsSettleTheStatuses has the same ending, so the two
        // differ in the address alone.
        QVERIFY(_owner.endsWith(QStringLiteral("_(linux)")));
        _listmounts.reset();
        _listmountsFails = false;
        // The hooks outlive a test. A rebuildTray left from incompleteRequestsSendNothing would
        // still refer to that test's local counter.
        DiskUtil::hooks() = DiskUtil::Hooks{};
    }
    void cleanup()
    {
        // rclone is shared by all tests, so a mount left by a failed one would show up in the next
        // one's list.
        _rclone->call(QStringLiteral("mount/unmountall"));
        _db.reset();
    }
    void cleanupTestCase()
    {
        // Taken down from the user to the used: the controller talks to the front, and the front
        // passes requests on to rclone.
        ConnectionController::resetInstance();
        _front.reset();
        _rclone.reset();
    }

    // Statuses follow rclone's list for the selected connection's rows only;
    // without a list from rclone the stored statuses stay.
    void configuredMountsSettleTheStatuses()
    {
        const qint64 seen = awaitTask(Mount::insert(savedRow(_owner, "gdrive", "/docs", "/mnt/a", "configured")));
        const qint64 gone = awaitTask(Mount::insert(savedRow(_owner, "gdrive", "/x", "/mnt/b", "mounted")));
        const qint64 failed = awaitTask(Mount::insert(savedRow(_owner, "box", "", "/mnt/c", "error")));
        // Same remote, path and mount point as the row before the last, which turns to unmounted;
        // only the owner keeps this one at "mounted".
        const qint64 foreign =
            awaitTask(Mount::insert(savedRow(QStringLiteral("http://elsewhere_(linux)"), "gdrive", "/x", "/mnt/b", "mounted")));
        // The first entry must match the row "/docs" although it carries a {ab12} marker and has
        // no slash before docs. The second has the remote and path of the "error" row but another
        // mount point, so it must not count as that row's mount.
        _listmounts = QJsonObject{{"mountPoints", QJsonArray{QJsonObject{{"Fs", "gdrive{ab12}:docs"}, {"MountPoint", "/mnt/a"}},
                                                             QJsonObject{{"Fs", "box:"}, {"MountPoint", "/elsewhere"}}}}};

        const QList<Mount> rows = awaitTask(DiskUtil::configuredMounts());
        QStringList shown;
        for (const Mount &m : rows)
            shown << QString::number(*m.id()) + QLatin1Char('=') + *m.status();
        // The foreign row is absent, and a row in "error" that rclone does not list keeps its
        // error instead of becoming unmounted.
        QCOMPARE(shown, (QStringList{QString::number(seen) + "=mounted", QString::number(gone) + "=unmounted",
                                     QString::number(failed) + "=error"}));
        // The new statuses must also be in the database, not just in the returned rows.
        QCOMPARE(statusOf(seen), QStringLiteral("mounted"));
        QCOMPARE(statusOf(gone), QStringLiteral("unmounted"));
        QCOMPARE(statusOf(failed), QStringLiteral("error"));
        QCOMPARE(statusOf(foreign), QStringLiteral("mounted"));

        // If the 500 were read as an empty list, the row at /mnt/a would now turn to unmounted.
        _listmountsFails = true;
        const QList<Mount> kept = awaitTask(DiskUtil::configuredMounts());
        QCOMPARE(kept.size(), 3);
        QCOMPARE(kept.first().status(), QStringLiteral("mounted"));
        QCOMPARE(statusOf(seen), QStringLiteral("mounted"));
    }

    // An incomplete row or an empty mount point sends nothing and schedules
    // no refresh; a sent call schedules the tray and tab refresh 1 s later.
    void incompleteRequestsSendNothing()
    {
        FakeClock clock;
        Clock::install(&clock);
        // Declared after the clock, so it runs first at scope end and the installed pointer never
        // outlives the local clock.
        const auto restore = qScopeGuard([] { Clock::install(nullptr); });
        int rebuilt = 0;
        DiskUtil::hooks().rebuildTray = [&] { ++rebuilt; };
        // The front keeps counting across tests, so the checks compare with these starting values.
        const int mountsBefore = _front->count(QStringLiteral("mount/mount"));
        const int unmountsBefore = _front->count(QStringLiteral("mount/unmount"));

        // Has a remote and a mount point and lacks only the mount type, so the refusal can have no
        // other cause.
        Mount noType = savedRow(_owner, "left", "", "/tmp/nowhere", "configured");
        noType.setMountCmdType(QString());
        QVERIFY(!QCoro::waitFor(DiskUtil::mountRemote(noType, nullptr)));
        Mount noRemote = savedRow(_owner, "", "", "/tmp/nowhere", "configured");
        QVERIFY(!QCoro::waitFor(DiskUtil::mountRemote(noRemote, nullptr)));
        QVERIFY(!QCoro::waitFor(DiskUtil::unmountRemote(QString(), nullptr)).unmounted);
        QCOMPARE(_front->count(QStringLiteral("mount/mount")), mountsBefore);
        QCOMPARE(_front->count(QStringLiteral("mount/unmount")), unmountsBefore);
        QCOMPARE(clock.pending(), 0);

        // rclone refuses this unmount; the refresh follows all the same.
        QVERIFY(!QCoro::waitFor(DiskUtil::unmountRemote(QStringLiteral("/not/mounted"), nullptr)).unmounted);
        QCOMPARE(_front->count(QStringLiteral("mount/unmount")), unmountsBefore + 1);
        // Together the two steps make exactly 1000 ms: nothing may run at 999, and one rebuild
        // must have run at 1000.
        clock.advance(std::chrono::milliseconds(999));
        QCOMPARE(rebuilt, 0);
        clock.advance(std::chrono::milliseconds(1));
        QCOMPARE(rebuilt, 1);
    }

    // A real FUSE mount of an alias remote: a file written through the mount
    // point arrives in the remote; a local-type remote mounted the same way is
    // seen as mounted; unmount and unmount all end both.
    void realFuseMounts()
    {
        const MountDriver::Check fuse = MountDriver::linuxFuse();
        if (!fuse.installed)
            QSKIP(qPrintable(QStringLiteral("no FUSE here: ") + fuse.missing));
        // Declared before the unmount guard, so the folders are deleted after the mounts in them
        // have ended.
        QTemporaryDir points;
        const QString aliasPoint = points.filePath(QStringLiteral("alias"));
        const QString localPoint = points.filePath(QStringLiteral("local"));
        QVERIFY(QDir().mkpath(aliasPoint));
        QVERIFY(QDir().mkpath(localPoint));
        // Whatever happens below, nothing stays mounted.
        const auto unmount = qScopeGuard([this] { _rclone->call(QStringLiteral("mount/unmountall")); });

        // This row is not saved, so the row inserted further down is the only one that
        // configuredMounts returns.
        const Mount alias = savedRow(_owner, "left", "", aliasPoint, "configured");
        QVERIFY2(QCoro::waitFor(DiskUtil::mountRemote(alias, nullptr)), qPrintable(_rclone->log()));
        {
            // The inner block ends the life of the QFile, which closes it; without the close the
            // upload would not begin.
            QFile through(aliasPoint + QStringLiteral("/written.txt"));
            QVERIFY(through.open(QIODevice::WriteOnly));
            through.write("through the mount");
        }
        // With cache mode "writes" the upload follows the close.
        const QString arrived = _rclone->dataDir(QStringLiteral("left")) + QStringLiteral("/written.txt");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(arrived), 20000);
        // Asks rclone as well as the disk: "through the mount" is 17 bytes, so a file that exists
        // but is still incomplete does not pass.
        QTRY_COMPARE_WITH_TIMEOUT(
            _rclone->call(QStringLiteral("operations/stat"), {{"fs", "left:"}, {"remote", "written.txt"}})
                .json.value(QStringLiteral("item")).toObject().value(QStringLiteral("Size")).toInt(),
            17, 20000);

        const QString rightDir = _rclone->dataDir(QStringLiteral("right"));
        QVERIFY(QDir().mkpath(rightDir));
        const qint64 id = awaitTask(Mount::insert(savedRow(_owner, "loc", rightDir, localPoint, "configured")));
        // Read back from the database so that the mounted row carries its id, as a saved mount
        // does.
        const Mount local = *awaitTask(Mount::getMount(id));
        QVERIFY(QCoro::waitFor(DiskUtil::mountRemote(local, nullptr)));
        QCOMPARE(awaitTask(DiskUtil::configuredMounts()).first().status(), QStringLiteral("mounted"));

        QVERIFY(QCoro::waitFor(DiskUtil::unmountRemote(localPoint, nullptr)).succeeded());
        QCOMPARE(awaitTask(DiskUtil::configuredMounts()).first().status(), QStringLiteral("unmounted"));
        // The alias mount is still active here, so unmounting all has something left to end.
        QVERIFY(QCoro::waitFor(DiskUtil::unmountAllRemotes(nullptr)).succeeded());
        QCOMPARE(QCoro::waitFor(API::fetchMountList()), QList<MountPoint>());
    }
};

TARN_TEST_MAIN(TestMountOperations)
#include "test_mount_operations.moc"
