#include "../../db/db_test_util.h"
#include "controller/mount/mount_test_rclone.h"
#include "controller/rc_test_helpers.h"
#include "controller/rclone_front.h"
#include "free_ports.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/embedded_rclone_manager.h"
#include "controller/mount/disk_util.h"
#include "controller/mount/mount_form.h"
#include "controller/mount/pending_writes.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shell/app_quit.h"
#include "controller/shell/tray_commands.h"
#include "controller/shared_state/settings_controller.h"
#include "db/preferences.h"
#include "l10n/localization_scope.h"
#include "platform/mount_driver.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTimer>

#include <sys/mount.h>

using namespace mounttest;

namespace {
// An rc call to the rclone that serves the mounts: its JSON answer.
using RcCall = std::function<QJsonObject(const QString &endpoint, const QJsonObject &body)>;

// The uploads rclone has queued or under way, over all its VFSes.
int uploadsTaken(const RcCall &call)
{
    int n = 0;
    for (const QJsonValue &fs : call(QStringLiteral("vfs/list"), {}).value(QStringLiteral("vfses")).toArray()) {
        const QJsonObject cache =
            call(QStringLiteral("vfs/stats"), {{QStringLiteral("fs"), fs}}).value(QStringLiteral("diskCache")).toObject();
        n += cache.value(QStringLiteral("uploadsQueued")).toInt() + cache.value(QStringLiteral("uploadsInProgress")).toInt();
    }
    return n;
}
} // namespace

// An unmount, and the end of the embedded rclone at quit, wait for what was
// written through a mount and is still in rclone's cache: real rclone, real
// FUSE mounts, the bytes checked where they were meant to go.
class TestMountPendingWrites : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<RcloneServer> _rclone;
    std::unique_ptr<RcloneFront> _front;
    // Set: the front gives this answer to vfs/stats instead of rclone's.
    std::optional<FakeHttpServer::Response> _vfsStats;
    std::unique_ptr<DbFolderFixture> _db;
    std::unique_ptr<QTemporaryDir> _dir;
    QString _owner;
    // The waits that were shown, with the count each showed first.
    QList<int> _shownCounts;
    bool _stopWhenShown = false;

    // A new folder of the test's.
    QString folder(const QString &name)
    {
        const QString path = _dir->filePath(name);
        QDir().mkpath(path);
        return path;
    }
    // Mounts the local folder `source` with `cacheMode` at a new mount point.
    void mountLocal(const QString &source, const QString &cacheMode, const QString &point)
    {
        Mount row = mountRow(_owner, QStringLiteral("loc"), source, point, QStringLiteral("configured"));
        row.setVfsCacheMode(cacheMode);
        QVERIFY2(QCoro::waitFor(DiskUtil::mountRemote(row, nullptr)), qPrintable(_rclone->log().right(2000)));
    }
    // Waits until rclone has taken the close of the file just written
    // through a mount: its upload is queued or under way, or (in the modes
    // without a cache) `placed` holds `bytes`. The kernel hands a close to
    // the mount's process after close() has returned, and only then does
    // rclone's cache queue the file; a user's click comes long after that,
    // a test's next line may come before it.
    void awaitCloseTaken(const QString &placed, const QByteArray &bytes, RcCall call = {})
    {
        const bool ours = !call;
        if (ours)
            call = [this](const QString &endpoint, const QJsonObject &body) { return _rclone->call(endpoint, body).json; };
        QTRY_VERIFY2_WITH_TIMEOUT(uploadsTaken(call) > 0 || fileBytes(placed) == bytes,
                                  qPrintable(ours ? _rclone->log().right(2000) : QString()), 20000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        startBehindFront(_rclone, _front, QStringLiteral("[loc]\ntype = local\n"),
                         []() -> std::optional<FakeHttpServer::Response> { return std::nullopt; });
        _front->answer = [this](const QString &endpoint, const QJsonObject &) -> std::optional<FakeHttpServer::Response> {
            if (endpoint == QLatin1String("vfs/stats") && _vfsStats)
                return *_vfsStats;
            return std::nullopt;
        };
    }
    void init()
    {
        _db = std::make_unique<DbFolderFixture>();
        _dir = std::make_unique<QTemporaryDir>();
        selectConnection(_front->address(), _rclone->user(), _rclone->password());
        _owner = ConnectionController::instance().selectedConnectionInfo();
        _vfsStats.reset();
        DiskUtil::hooks() = DiskUtil::Hooks{};
        _shownCounts.clear();
        _stopWhenShown = false;
        PendingWrites::shower() = [this](PendingWrites *wait) {
            _shownCounts << wait->pending();
            // As a user would: the press comes after the wait is on screen.
            if (_stopWhenShown)
                QTimer::singleShot(0, wait, [wait] { wait->stop(); });
        };
    }
    void cleanup()
    {
        PendingWrites::shower() = {};
        _rclone->call(QStringLiteral("mount/unmountall"));
        _rclone->call(QStringLiteral("options/set"), writeBack(kRcloneDefaultWriteBack));
        _db.reset();
        _dir.reset();
    }
    void cleanupTestCase()
    {
        ConnectionController::resetInstance();
        _front.reset();
        _rclone.reset();
    }

    // In every cache mode the mount dialog offers: a file written through
    // the mount and unmounted at once is at its place when the unmount
    // reports success.
    void unmountAtOnceLeavesNothingInTheCache_data()
    {
        QTest::addColumn<QString>("cacheMode");
        for (const QString &mode : MountForm::cacheModes())
            QTest::newRow(qPrintable(mode)) << mode;
    }
    void unmountAtOnceLeavesNothingInTheCache()
    {
        QFETCH(QString, cacheMode);
        skipWithoutFuse();
        // Shorter than rclone's default, long enough to be met at once.
        QCOMPARE(_rclone->call(QStringLiteral("options/set"), writeBack(Ms(1500))).status, 200);
        const QString source = folder(QStringLiteral("source"));
        const QString point = folder(QStringLiteral("point"));
        mountLocal(source, cacheMode, point);
        const QByteArray bytes = "written through the mount in mode " + cacheMode.toUtf8();
        QVERIFY(writeThrough(point + QStringLiteral("/note.txt"), bytes));
        awaitCloseTaken(source + QStringLiteral("/note.txt"), bytes);
        const int asked = _front->count(QStringLiteral("vfs/stats"));

        const UnmountResult result = QCoro::waitFor(DiskUtil::unmountRemote(point, nullptr));
        QVERIFY2(result.succeeded(), qPrintable(result.writes.unwrittenText()));
        QVERIFY(!inMountTable(point));
        // At once: nothing is left to arrive later.
        QCOMPARE(fileBytes(source + QStringLiteral("/note.txt")), bytes);
        QVERIFY(_front->count(QStringLiteral("vfs/stats")) > asked);
        // A cached write was waited for, with the count shown.
        if (cacheMode == QLatin1String("writes") || cacheMode == QLatin1String("full"))
            QVERIFY(_shownCounts.isEmpty() || _shownCounts.first() == 1);
    }

    // The user stops waiting: the mount ends, and the outcome says the file
    // is still in rclone's cache (where its bytes are) and not at its place.
    // Unmount one and unmount all alike.
    void stoppedWaitLeavesTheFileInTheCacheAndSaysSo_data()
    {
        QTest::addColumn<bool>("all");
        QTest::newRow("unmount") << false;
        QTest::newRow("unmount all") << true;
    }
    void stoppedWaitLeavesTheFileInTheCacheAndSaysSo()
    {
        QFETCH(bool, all);
        skipWithoutFuse();
        QCOMPARE(_rclone->call(QStringLiteral("options/set"), writeBack(Ms(3'600'000))).status, 200);
        const QString source = folder(QStringLiteral("stranded"));
        const QString point = folder(QStringLiteral("point"));
        mountLocal(source, QStringLiteral("writes"), point);
        QVERIFY(writeThrough(point + QStringLiteral("/late.txt"), "not yet there"));
        awaitCloseTaken(source + QStringLiteral("/late.txt"), "not yet there");
        _stopWhenShown = true;

        const UnmountResult result = QCoro::waitFor(all ? DiskUtil::unmountAllRemotes(nullptr)
                                                        : DiskUtil::unmountRemote(point, nullptr));
        QCOMPARE(_shownCounts, QList<int>{1});
        QVERIFY(result.unmounted);
        QVERIFY(!inMountTable(point));
        QVERIFY(!result.succeeded());
        QVERIFY(result.writes.stopped);
        QCOMPARE(result.writes.left, 1);
        QCOMPARE(result.writes.cachePaths.size(), 1);
        const QString cache = result.writes.cachePaths.first();
        QVERIFY2(cache.startsWith(_rclone->cacheDir()), qPrintable(cache));
        QVERIFY(!QFile::exists(source + QStringLiteral("/late.txt")));
        QCOMPARE(fileBytes(cache + QStringLiteral("/late.txt")), QByteArray("not yet there"));
        const QString told = result.writes.unwrittenText();
        QVERIFY2(told.startsWith(QStringLiteral("Unmounted, but not everything written through the mount reached its "
                                                "place: 1 file still in rclone's cache (%1).")
                                     .arg(cache)),
                 qPrintable(told));
    }

    // The tray menu's entry of a mounted saved mount and its "Unmount all":
    // the same wait, and what was left is told over the main window, which
    // is brought up (the window may be hidden behind the tray).
    void trayUnmountTellsWhatIsLeft_data()
    {
        QTest::addColumn<bool>("all");
        QTest::newRow("the mount's entry") << false;
        QTest::newRow("unmount all") << true;
    }
    void trayUnmountTellsWhatIsLeft()
    {
        QFETCH(bool, all);
        skipWithoutFuse();
        QCOMPARE(_rclone->call(QStringLiteral("options/set"), writeBack(Ms(3'600'000))).status, 200);
        const QString source = folder(QStringLiteral("stranded"));
        const QString point = folder(QStringLiteral("point"));
        mountLocal(source, QStringLiteral("writes"), point);
        const qint64 id = awaitTask(Mount::insert(mountRow(_owner, QStringLiteral("loc"), source, point,
                                                           QStringLiteral("mounted"))));
        QVERIFY(writeThrough(point + QStringLiteral("/late.txt"), "not yet there"));
        awaitCloseTaken(source + QStringLiteral("/late.txt"), "not yet there");
        _stopWhenShown = true;
        int shownWindow = 0;
        TrayCommands::hooks().showMainWindow = [&shownWindow] { ++shownWindow; };
        TrayCommands::hooks().unmountRemotes = [](QStringList points) {
            return DiskUtil::unmountRemotes(points, nullptr);
        };
        const auto unhook = qScopeGuard([] { TrayCommands::hooks() = {}; });
        AlertNotifier::instance().clearAlert();

        QCoro::waitFor(TrayCommands::onTrayMenuItemClick(all ? QStringLiteral("mount-remote-unmount-all")
                                                              : QStringLiteral("mount-remote-%1").arg(id)));
        QCOMPARE(_shownCounts, QList<int>{1});
        QVERIFY(!inMountTable(point));
        QVERIFY(!QFile::exists(source + QStringLiteral("/late.txt")));
        QCOMPARE(shownWindow, 1);
        QVERIFY(AlertNotifier::instance().state().show);
        QVERIFY2(AlertNotifier::instance().state().message.startsWith(
                     QStringLiteral("Unmounted, but not everything written through the mount reached its place: 1 "
                                    "file still in rclone's cache (")),
                 qPrintable(AlertNotifier::instance().state().message));
    }

    // What rclone does not tell is not taken for "nothing pending": an
    // rclone without vfs/stats, a refusal (two mounts of one fs, which
    // rclone 1.60 cannot tell apart), an answer without counts. A cache
    // mode without a cache ("off") is known to hold nothing.
    void whatRcloneDoesNotTellIsNotKnown_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("pending");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no vfs/stats") << QByteArray("{\"error\":\"couldn't find method \\\"vfs/stats\\\"\",\"status\":404}")
                                      << 404 << -1 << QStringLiteral("couldn't find method \"vfs/stats\"");
        QTest::newRow("several VFSes of the fs")
            << QByteArray("{\"error\":\"more than one VFS active with name \\\"loc:/x\\\"\",\"status\":500}") << 500 << -1
            << QStringLiteral("more than one VFS active with name \"loc:/x\"");
        QTest::newRow("cache without counts") << QByteArray("{\"diskCache\":{\"path\":\"/c\"},\"opt\":{\"CacheMode\":2}}")
                                              << 200 << -1 << QStringLiteral("rclone's vfs/stats has no upload counts");
        QTest::newRow("no cache in a cached mode") << QByteArray("{\"opt\":{\"CacheMode\":3}}") << 200 << -1
                                                   << QStringLiteral("rclone's vfs/stats names no cache for it");
        QTest::newRow("cut reply") << QByteArray("{\"diskCache\":{\"uploadsQ") << 200 << -1 << QStringLiteral("FormatException");
        QTest::newRow("cache mode off") << QByteArray("{\"opt\":{\"CacheMode\":0}}") << 200 << 0 << QString();
        QTest::newRow("queued and uploading")
            << QByteArray("{\"diskCache\":{\"path\":\"/c\",\"uploadsInProgress\":2,\"uploadsQueued\":3},\"opt\":{\"CacheMode\":2}}")
            << 200 << 5 << QString();
    }
    void whatRcloneDoesNotTellIsNotKnown()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        QFETCH(int, pending);
        QFETCH(QString, reason);
        _vfsStats = FakeHttpServer::Response::text(answer, status);
        const API::VfsUploads uploads = QCoro::waitFor(API::fetchVfsUploads(QStringLiteral("loc:/x")));
        QCOMPARE(_front->lastBody(QStringLiteral("vfs/stats")).value(QStringLiteral("fs")).toString(),
                 QStringLiteral("loc:/x"));
        QCOMPARE(uploads.pending.value_or(-1), pending);
        QVERIFY2(uploads.unknownReason.startsWith(reason), qPrintable(uploads.unknownReason));
    }

    // Through an unmount, a "not known" is no success and is told.
    void unmountWithoutVfsStatsIsNoSuccess()
    {
        skipWithoutFuse();
        const QString source = folder(QStringLiteral("source"));
        const QString point = folder(QStringLiteral("point"));
        mountLocal(source, QStringLiteral("writes"), point);
        _vfsStats = FakeHttpServer::Response::text("{\"error\":\"couldn't find method \\\"vfs/stats\\\"\",\"status\":404}", 404);

        const UnmountResult result = QCoro::waitFor(DiskUtil::unmountRemote(point, nullptr));
        QVERIFY(result.unmounted);
        QVERIFY(!result.succeeded());
        QCOMPARE(result.writes.left, 0);
        QCOMPARE(result.writes.unwrittenText(),
                 QStringLiteral("Unmounted, but whether everything written through the mount reached its place is not "
                                "known: loc:%1: couldn't find method \"vfs/stats\"")
                     .arg(source));
        QVERIFY(_shownCounts.isEmpty());
    }

    // Quitting with the setting that stops the embedded rclone ends its
    // mounts: the quit waits for what they still have to write (the file
    // is at its place once the quit is through), or, when the user stops
    // waiting, leaves it in the cache.
    void quitWaitsForTheEmbeddedRclonesWrites_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("waited for") << false;
        QTest::newRow("user stops waiting") << true;
    }
    void quitWaitsForTheEmbeddedRclonesWrites()
    {
        QFETCH(bool, stop);
        skipWithoutFuse();
        // The start makes a new manager (the one before it is gone): the
        // manager is asked for each time, never held across the start.
        const auto stopRclone = qScopeGuard([] { EmbeddedRcloneManager::instance().stop(); });
        const ConnectionInfoPtr internal = startEmbeddedStoppedAtQuit(_dir->path());
        QVERIFY(internal);
        const QString source = folder(QStringLiteral("source"));
        const QString point = folder(QStringLiteral("point"));
        const auto unmount = qScopeGuard([point] {
            if (inMountTable(point))
                ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
        });
        const Ms delay = stop ? Ms(3'600'000) : Ms(1500);
        QCOMPARE(QCoro::waitFor(API::postTo(internal, QStringLiteral("options/set"), QJsonDocument(writeBack(delay)).toJson()))
                     .status,
                 200);
        QCOMPARE(mountFolder(internal, source, point), 200);
        QVERIFY(writeThrough(point + QStringLiteral("/at-quit.txt"), "written just before the quit"));
        awaitCloseTaken(source + QStringLiteral("/at-quit.txt"), "written just before the quit",
                        [internal](const QString &endpoint, const QJsonObject &body) {
                            return QJsonDocument::fromJson(
                                       QCoro::waitFor(API::postTo(internal, endpoint, QJsonDocument(body).toJson())).body)
                                .object();
                        });
        _stopWhenShown = stop;

        AppQuit::hooks().closeApp = [](bool killRclone) -> QCoro::Task<> {
            if (killRclone)
                co_await EmbeddedRcloneManager::instance().kill();
        };
        const auto unhook = qScopeGuard([] { AppQuit::hooks() = {}; });
        QVERIFY(QCoro::waitFor(AppQuit::processMainAppQuit()));
        QCOMPARE(EmbeddedRcloneManager::instance().port(), -1);
        QVERIFY(!inMountTable(point));
        if (stop) {
            QCOMPARE(_shownCounts, QList<int>{1});
            QVERIFY(!QFile::exists(source + QStringLiteral("/at-quit.txt")));
        } else {
            QCOMPARE(fileBytes(source + QStringLiteral("/at-quit.txt")), QByteArray("written just before the quit"));
        }
    }
};

TARN_TEST_MAIN(TestMountPendingWrites)
#include "test_mount_pending_writes.moc"
