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
    MountFixture _m;
    // Set: the front gives this answer to vfs/stats instead of rclone's.
    std::optional<FakeHttpServer::Response> _vfsStats;
    // The waits that were shown, with the count each showed first.
    QList<int> _shownCounts;
    bool _stopWhenShown = false;

    QString folder(const QString &name) const { return _m.folder(name); }
    // Mounts the local folder `source` with `cacheMode` at a new mount point.
    void mountLocal(const QString &source, const QString &cacheMode, const QString &point)
    {
        QVERIFY(_m.mountSaved(source, point, cacheMode));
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
            call = [this](const QString &endpoint, const QJsonObject &body) { return _m.rclone->call(endpoint, body).json; };
        QTRY_VERIFY2_WITH_TIMEOUT(uploadsTaken(call) > 0 || fileBytes(placed) == bytes,
                                  qPrintable(ours ? _m.rclone->log().right(2000) : QString()), 20000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        _m.start([this](const QString &endpoint, const QJsonObject &) -> std::optional<FakeHttpServer::Response> {
            if (endpoint == QLatin1String("vfs/stats") && _vfsStats)
                return *_vfsStats;
            return std::nullopt;
        });
    }
    void init()
    {
        _m.begin();
        _vfsStats.reset();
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
        _m.end();
    }
    void cleanupTestCase() { _m.stop(); }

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
        QCOMPARE(_m.rclone->call(QStringLiteral("options/set"), writeBack(Ms(1500))).status, 200);
        const QString source = folder(QStringLiteral("source"));
        const QString point = folder(QStringLiteral("point"));
        mountLocal(source, cacheMode, point);
        const QByteArray bytes = "written through the mount in mode " + cacheMode.toUtf8();
        QVERIFY(writeThrough(point + QStringLiteral("/note.txt"), bytes));
        awaitCloseTaken(source + QStringLiteral("/note.txt"), bytes);
        const int asked = _m.front->count(QStringLiteral("vfs/stats"));

        const UnmountResult result = QCoro::waitFor(DiskUtil::unmountRemote(point, nullptr));
        QVERIFY2(result.succeeded(), qPrintable(result.writes.unwrittenText()));
        QVERIFY(!inMountTable(point));
        // At once: nothing is left to arrive later.
        QCOMPARE(fileBytes(source + QStringLiteral("/note.txt")), bytes);
        QVERIFY(_m.front->count(QStringLiteral("vfs/stats")) > asked);
        // A cached write was waited for, with the count shown.
        if (cacheMode == QLatin1String("writes") || cacheMode == QLatin1String("full"))
            QVERIFY(_shownCounts.isEmpty() || _shownCounts.first() == 1);
    }

    // A file written through the mount whose close rclone has not taken up
    // (here: still open; a program's close reaches rclone a moment after
    // close() returned) is in none of rclone's counts, but its cache record
    // says it is not written: the wait before an unmount counts it, and
    // ends once the file is at its place.
    void aFileRcloneHasNotTakenUpIsWaitedFor()
    {
        skipWithoutFuse();
        QCOMPARE(_m.rclone->call(QStringLiteral("options/set"), writeBack(Ms(100))).status, 200);
        const QString source = folder(QStringLiteral("source"));
        const QString point = folder(QStringLiteral("point"));
        mountLocal(source, QStringLiteral("writes"), point);
        auto through = std::make_unique<QFile>(point + QStringLiteral("/open.txt"));
        QVERIFY(through->open(QIODevice::WriteOnly));
        QCOMPARE(through->write("not closed yet"), qint64(14));
        QVERIFY(through->flush());
        // Closed once the wait is on screen, as the close that was on its
        // way arrives.
        PendingWrites::shower() = [this, &through](PendingWrites *wait) {
            _shownCounts << wait->pending();
            QTimer::singleShot(0, wait, [&through] { through.reset(); });
        };
        const PendingWritesOutcome outcome = QCoro::waitFor(PendingWrites::waitFor(QStringList{point}));
        QCOMPARE(_shownCounts, QList<int>{1});
        QVERIFY2(outcome.allWritten(), qPrintable(outcome.unwrittenText()));
        QCOMPARE(fileBytes(source + QStringLiteral("/open.txt")), QByteArray("not closed yet"));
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
        QCOMPARE(_m.rclone->call(QStringLiteral("options/set"), writeBack(Ms(3'600'000))).status, 200);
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
        QVERIFY2(cache.startsWith(_m.rclone->cacheDir()), qPrintable(cache));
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
        QCOMPARE(_m.rclone->call(QStringLiteral("options/set"), writeBack(Ms(3'600'000))).status, 200);
        const QString source = folder(QStringLiteral("stranded"));
        const QString point = folder(QStringLiteral("point"));
        const std::optional<Mount> row = _m.mountSaved(source, point);
        QVERIFY(row);
        const qint64 id = awaitTask(Mount::insert(*row));
        QVERIFY(writeThrough(point + QStringLiteral("/late.txt"), "not yet there"));
        awaitCloseTaken(source + QStringLiteral("/late.txt"), "not yet there");
        _stopWhenShown = true;
        int shownWindow = 0;
        const auto unhook = hookTrayUnmounts(shownWindow);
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
        QCOMPARE(_m.front->lastBody(QStringLiteral("vfs/stats")).value(QStringLiteral("fs")).toString(),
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
        const QString source = folder(QStringLiteral("source"));
        const QString point = folder(QStringLiteral("point"));
        EmbeddedMount embedded(_m.dir->path(), source, point, stop ? Ms(3'600'000) : Ms(1500));
        QVERIFY2(embedded.error.isEmpty(), qPrintable(embedded.error));
        QVERIFY(writeThrough(point + QStringLiteral("/at-quit.txt"), "written just before the quit"));
        awaitCloseTaken(source + QStringLiteral("/at-quit.txt"), "written just before the quit",
                        [&embedded](const QString &endpoint, const QJsonObject &body) {
                            return embedded.call(endpoint, body);
                        });
        _stopWhenShown = stop;

        embedded.onQuitClose([](bool killRclone) -> QCoro::Task<> {
            if (killRclone)
                co_await EmbeddedRcloneManager::instance().kill();
        });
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
