#include "../../db/db_test_util.h"
#include "controller/mount/mount_test_rclone.h"
#include "controller/rc_test_helpers.h"
#include "controller/rclone_front.h"
#include "controller/seen_errors.h"
#include "holding_process.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/embedded_rclone_manager.h"
#include "controller/mount/disk_util.h"
#include "controller/mount/mount_manager_notifier.h"
#include "controller/mount/pending_writes.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shell/app_quit.h"
#include "controller/shell/tray_commands.h"
#include "l10n/localization_scope.h"
#include "util/dprint.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTimer>

#include <sys/mount.h>

using namespace mounttest;

namespace {
// The message of "title|message".
QString messageOf(const QString &seen)
{
    return seen.section(QLatin1Char('|'), 1);
}

} // namespace

// An unmount while programs hold files of the mount, and what the user is
// told when an unmount fails: real rclone, real FUSE mounts, real processes
// holding files through them.
class TestMountUnmountOutcomes : public QObject {
    Q_OBJECT

private:
    MountFixture _m;
    // Set: takes over these calls of the front (nullopt passes them on).
    std::function<std::optional<FakeHttpServer::Response>()> _onUnmount;
    std::function<std::optional<FakeHttpServer::Response>(const QJsonObject &)> _onVfsStats;
    std::optional<QJsonObject> _listmounts;
    std::vector<std::unique_ptr<HoldingProcess>> _holders;

    QString folder(const QString &name) const { return _m.folder(name); }
    // A saved mount of the local folder `source` at `point`, mounted (cache
    // mode "writes"); its id.
    qint64 mounted(const QString &source, const QString &point, const QString &remote = QStringLiteral("loc"))
    {
        const std::optional<Mount> row = _m.mountSaved(source, point, QStringLiteral("writes"), remote);
        return row ? awaitTask(Mount::insert(*row)) : -1;
    }
    HoldingProcess *hold(const QString &path)
    {
        _holders.push_back(std::make_unique<HoldingProcess>(HoldingProcess::Kind::open, path));
        return _holders.back()->start() ? _holders.back().get() : nullptr;
    }
    int unmountsSent() const
    {
        return _m.front->count(QStringLiteral("mount/unmount")) + _m.front->count(QStringLiteral("mount/unmountall"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        _m.start([this](const QString &endpoint, const QJsonObject &body) -> std::optional<FakeHttpServer::Response> {
            if (endpoint == QLatin1String("mount/unmount") && _onUnmount)
                return _onUnmount();
            if (endpoint == QLatin1String("vfs/stats") && _onVfsStats)
                return _onVfsStats(body);
            if (endpoint == QLatin1String("mount/listmounts") && _listmounts)
                return FakeHttpServer::Response::json(*_listmounts);
            return std::nullopt;
        });
    }
    void init()
    {
        _m.begin();
        _onUnmount = {};
        _onVfsStats = {};
        _listmounts.reset();
        PendingWrites::shower() = {};
        AlertNotifier::instance().clearAlert();
        Global::logStore().clear();
    }
    void cleanup()
    {
        _holders.clear();
        TrayCommands::hooks() = {};
        _m.end();
    }
    void cleanupTestCase() { _m.stop(); }

    // A file of the mount held open by another program while Unmount is
    // pressed: no unmount reaches rclone (it would fail, and shut the VFS
    // first), the mount stays and writes, and the user reads which file and
    // which program hold it. Once the program has let go, the same press
    // unmounts. The mount manager's row and its "Unmount all", the tray's
    // entry and its "Unmount all".
    void heldMountIsNotUnmounted_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("inner"); // held by a mount inside it, not a process
        QTest::newRow("manager row") << "manager" << false;
        QTest::newRow("manager unmount all") << "manager all" << false;
        QTest::newRow("tray entry") << "tray" << false;
        QTest::newRow("tray unmount all") << "tray all" << false;
        QTest::newRow("manager row, a mount inside") << "manager" << true;
    }
    void heldMountIsNotUnmounted()
    {
        QFETCH(QString, route);
        QFETCH(bool, inner);
        skipWithoutFuse();
        QCOMPARE(_m.rclone->call(QStringLiteral("options/set"), writeBack(Ms(100))).status, 200);
        const QString source = folder(QStringLiteral("source"));
        const QString point = folder(QStringLiteral("point"));
        const qint64 id = mounted(source, point);
        QVERIFY(id > 0);
        const QString held = point + QStringLiteral("/held.txt");
        HoldingProcess *holder = hold(held);
        QVERIFY(holder);
        const QString sub = point + QStringLiteral("/sub");
        if (inner) {
            holder->end();
            QVERIFY(QDir().mkpath(sub));
            if (::mount("none", QFile::encodeName(sub).constData(), "tmpfs", 0, nullptr) != 0)
                QSKIP("a tmpfs cannot be mounted here (not root)");
        }
        const auto unmountSub = qScopeGuard([sub] { ::umount2(QFile::encodeName(sub).constData(), MNT_DETACH); });

        QObject owner;
        MountManagerNotifier manager(&owner);
        SeenErrors seen(&manager);
        int shownWindow = 0;
        const auto unhook = hookTrayUnmounts(shownWindow);
        // One press of the route; what the user was told.
        const auto press = [&]() -> QString {
            const int before = seen.count();
            AlertNotifier::instance().clearAlert();
            if (route == QLatin1String("manager")) {
                QCoro::waitFor(manager.unmount(*awaitTask(Mount::getMount(id))));
            } else if (route == QLatin1String("manager all")) {
                QCoro::waitFor(manager.unmountAll());
            } else {
                const QString key = route == QLatin1String("tray") ? QStringLiteral("mount-remote-%1").arg(id)
                                                                    : QStringLiteral("mount-remote-unmount-all");
                QCoro::waitFor(TrayCommands::onTrayMenuItemClick(key));
                return AlertNotifier::instance().state().show ? AlertNotifier::instance().state().message : QString();
            }
            return seen.count() > before ? messageOf(seen.last()) : QString();
        };
        const int sent = unmountsSent();

        const QString told = press();
        QCOMPARE(unmountsSent(), sent);
        QVERIFY(inMountTable(point));
        QVERIFY2(told.startsWith(QStringLiteral("Not unmounted: programs have files of the mount open")), qPrintable(told));
        const QString named = inner ? QStringLiteral("%1 — another mount inside it").arg(sub)
                                    : QStringLiteral("%1 — sh (process %2)").arg(held).arg(holder->pid());
        QVERIFY2(told.contains(named), qPrintable(told));
        QCOMPARE(statusOf(id), QStringLiteral("mounted"));
        if (route.startsWith(QLatin1String("tray")))
            QCOMPARE(shownWindow, 1);
        // The mount still writes: a file written now reaches its place.
        QVERIFY(writeThrough(point + QStringLiteral("/after.txt"), "after the refusal"));
        QTRY_COMPARE_WITH_TIMEOUT(fileBytes(source + QStringLiteral("/after.txt")), QByteArray("after the refusal"), 30000);

        holder->end();
        if (inner)
            QCOMPARE(::umount2(QFile::encodeName(sub).constData(), 0), 0);
        QCOMPARE(press(), QString());
        QVERIFY(unmountsSent() > sent);
        QVERIFY(!inMountTable(point));
        QCOMPARE(fileBytes(source + QStringLiteral("/held.txt")), QByteArray("held\n"));
    }

    // Before an unmount rclone's mounts are listed once, and who holds the
    // mount and what is left to write are asked side by side from that
    // list. Only a wait for writes has the holders read again after it: a
    // program that opened a file of the mount meanwhile holds it, and no
    // unmount is sent.
    void unmountAsksOnceUnlessItWaited_data()
    {
        QTest::addColumn<bool>("waits");
        QTest::newRow("nothing left to write") << false;
        QTest::newRow("a file opened while the writes are waited for") << true;
    }
    void unmountAsksOnceUnlessItWaited()
    {
        QFETCH(bool, waits);
        skipWithoutFuse();
        if (waits)
            QCOMPARE(_m.rclone->call(QStringLiteral("options/set"), writeBack(Ms(1500))).status, 200);
        const QString source = folder(QStringLiteral("source"));
        const QString point = folder(QStringLiteral("point"));
        const qint64 id = mounted(source, point);
        QVERIFY(id > 0);
        if (waits)
            QVERIFY(writeThrough(point + QStringLiteral("/written.txt"), "written"));
        const QString opened = point + QStringLiteral("/opened.txt");
        PendingWrites::shower() = [&](PendingWrites *) { QVERIFY(hold(opened)); };
        QObject owner;
        MountManagerNotifier manager(&owner);
        SeenErrors seen(&manager);
        const qsizetype from = _m.front->server().requests().size();
        const int sent = unmountsSent();

        const bool done = QCoro::waitFor(manager.unmount(*awaitTask(Mount::getMount(id))));
        QCOMPARE(done, !waits);
        QCOMPARE(inMountTable(point), waits);
        if (!waits) {
            // What was asked between the press and the unmount.
            QStringList asked;
            const auto requests = _m.front->server().requests();
            for (qsizetype i = from; i < requests.size(); ++i) {
                const QString endpoint = QString::fromUtf8(requests.at(i).pathOnly()).mid(1);
                if (endpoint == QLatin1String("mount/unmount"))
                    break;
                asked << endpoint;
            }
            QCOMPARE(asked, (QStringList{QStringLiteral("mount/listmounts"), QStringLiteral("vfs/stats")}));
        } else {
            QCOMPARE(unmountsSent(), sent);
            QVERIFY2(messageOf(seen.last()).contains(QStringLiteral("%1 — sh (process %2)").arg(opened).arg(_holders.back()->pid())),
                     qPrintable(seen.last()));
            QCOMPARE(fileBytes(source + QStringLiteral("/written.txt")), QByteArray("written"));
        }
    }

    // Quitting ends the embedded rclone and its mounts with it: while a
    // program holds a file of one, the quit is refused naming it, and
    // rclone goes on running with the mount.
    void quitIsRefusedWhileAMountIsHeld()
    {
        skipWithoutFuse();
        const QString point = folder(QStringLiteral("point"));
        EmbeddedMount embedded(_m.dir->path(), folder(QStringLiteral("source")), point);
        QVERIFY2(embedded.error.isEmpty(), qPrintable(embedded.error));
        // The holder lets go before the mount is detached.
        const auto letGo = qScopeGuard([this] { _holders.clear(); });
        HoldingProcess *holder = hold(point + QStringLiteral("/open.txt"));
        QVERIFY(holder);
        int closed = 0;
        embedded.onQuitClose([&closed](bool) -> QCoro::Task<> {
            ++closed;
            co_return;
        });

        QVERIFY(!QCoro::waitFor(AppQuit::processMainAppQuit()));
        QCOMPARE(closed, 0);
        QVERIFY(EmbeddedRcloneManager::instance().port() != -1);
        QVERIFY(inMountTable(point));
        const QString told = AlertNotifier::instance().state().message;
        QVERIFY2(told.startsWith(QStringLiteral("Not done: this ends the embedded rclone, and its mounts with it")), qPrintable(told));
        QVERIFY2(told.contains(QStringLiteral("%1/open.txt — sh (process %2)").arg(point).arg(holder->pid())),
                 qPrintable(told));
    }

    // An unmount that fails anyway (here: a file opened between the look
    // for holders and the unmount, or rclone refusing): rclone is asked what
    // is true, the user reads it and the saved mount's status follows it,
    // never "mounted" for a mount that no longer writes. A VFS that rclone
    // does not find by the name it never answered to before proves nothing.
    void failedUnmountTellsWhatRcloneSays_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("told");
        // Stranded: the row's Mount afterwards, on the row as stored, or as
        // the list showed it before the unmount (rclone then refuses the
        // mount onto the point it still holds).
        QTest::addColumn<QString>("remount");
        const QString shut = QStringLiteral("The unmount of %1 failed, and rclone no longer writes through this mount. "
                                            "Written through it but not yet at their place: 1 file in rclone's cache "
                                            "(%2/vfs/loc");
        QTest::newRow("file opened meanwhile: VFS shut") << "opened" << "error" << shut << "the row as stored";
        QTest::newRow("file opened meanwhile: VFS shut, the row as shown before")
            << "opened" << "error" << shut << "the row as shown before";
        QTest::newRow("refused, still mounted") << "refused" << "mounted"
                                                << "The unmount of %1 failed. rclone still has it mounted, and what is written"
                                                << "";
        QTest::newRow("refused, but gone") << "refused after unmounting" << "unmounted"
                                           << "rclone reported the unmount of %1 as failed, but no longer lists it" << "";
        QTest::newRow("no VFS by that name, never")
            << "opened, VFS never found" << "error"
            << "The unmount of %1 failed, and whether it is still mounted and what becomes of what is written through "
               "it is not known: no VFS found with name"
            << "";
    }
    void failedUnmountTellsWhatRcloneSays()
    {
        QFETCH(QString, failure);
        QFETCH(QString, status);
        QFETCH(QString, told);
        QFETCH(QString, remount);
        skipWithoutFuse();
        const QString source = folder(QStringLiteral("source"));
        const QString point = folder(QStringLiteral("point"));
        const qint64 id = mounted(source, point);
        QVERIFY(id > 0);
        const QString held = point + QStringLiteral("/held.txt");
        // The first unmount only.
        int unmounts = 0;
        _onUnmount = [&]() -> std::optional<FakeHttpServer::Response> {
            if (unmounts++ > 0)
                return std::nullopt;
            if (failure.startsWith(QLatin1String("opened"))) {
                if (!hold(held))
                    qWarning("the holder did not start");
                return std::nullopt;
            }
            if (failure == QLatin1String("refused after unmounting"))
                _m.rclone->call(QStringLiteral("mount/unmount"), {{QStringLiteral("mountPoint"), point}});
            return FakeHttpServer::Response::text("{\"error\":\"refused\",\"status\":500}", 500);
        };
        if (failure.endsWith(QLatin1String("never found"))) {
            _onVfsStats = [](const QJsonObject &body) -> std::optional<FakeHttpServer::Response> {
                const QJsonObject error{{QStringLiteral("error"),
                                         QStringLiteral("no VFS found with name \"%1\"").arg(body.value("fs").toString())},
                                        {QStringLiteral("status"), 500}};
                return FakeHttpServer::Response::text(QJsonDocument(error).toJson(), 500);
            };
        }
        QObject owner;
        MountManagerNotifier manager(&owner);
        SeenErrors seen(&manager);

        QVERIFY(!QCoro::waitFor(manager.unmount(*awaitTask(Mount::getMount(id)))));
        QCOMPARE(seen.count(), 1);
        const QString message = messageOf(seen.last());
        const QString expected =
            told.contains(QLatin1String("%2")) ? told.arg(point, _m.rclone->cacheDir()) : told.arg(point);
        QVERIFY2(message.startsWith(expected), qPrintable(message));
        QCOMPARE(statusOf(id), status);
        // What the manager shows after it read the list again.
        QCOMPARE(manager.state()->mounts.size(), 1);
        QCOMPARE(manager.state()->mounts.first().status(), status);
        if (remount.isEmpty())
            return;

        // Stranded: what is written through the mount now stays in the
        // cache. Once the holder has let go, mounting it again (the row's
        // Mount) unmounts and mounts it, and rclone writes every file.
        QVERIFY(message.contains(QStringLiteral("mount it again")));
        _holders.clear();
        QVERIFY(writeThrough(point + QStringLiteral("/new.txt"), "written while stranded"));
        QVERIFY(!QFile::exists(source + QStringLiteral("/new.txt")));
        QCOMPARE(_m.rclone->call(QStringLiteral("options/set"), writeBack(Ms(100))).status, 200);
        Mount row = *awaitTask(Mount::getMount(id));
        if (remount == QLatin1String("the row as shown before")) {
            row.setStatus(QStringLiteral("mounted"));
            row.setLastError(std::nullopt);
        }
        const int mountsSent = _m.front->count(QStringLiteral("mount/mount"));
        const bool remounted = QCoro::waitFor(manager.mount(row));
        QVERIFY2(remounted, qPrintable(seen.last() + QStringLiteral(" — log: ") + lastLogLines()));
        // A row shown as stranded is unmounted before its mount; any other
        // learns it from rclone's refusal of the mount.
        QCOMPARE(_m.front->count(QStringLiteral("mount/mount")) - mountsSent,
                 remount == QLatin1String("the row as shown before") ? 2 : 1);
        QCOMPARE(statusOf(id), QStringLiteral("mounted"));
        QTRY_COMPARE_WITH_TIMEOUT(fileBytes(source + QStringLiteral("/new.txt")), QByteArray("written while stranded"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(fileBytes(source + QStringLiteral("/held.txt")), QByteArray("held\n"), 30000);
    }

    // A stranded mount mounted again, through the row's Mount and the
    // tray's entry: rclone ends the old mount in a task of its own after
    // its unmount, and that task, coming after the new mount (a loaded
    // machine delays it), unmounted the new mount or left it mounted but
    // unknown to rclone (nothing could unmount it then). The mount, this
    // machine's own, is unmounted here and rclone's end of it awaited;
    // rclone's unmount is not asked for. The new mount stays: rclone lists
    // it, it writes, and rclone unmounts it when asked. Rounds, as the old
    // end can come late.
    void strandedMountMountedAgainStays_data()
    {
        QTest::addColumn<QString>("route");
        QTest::newRow("manager row") << "manager";
        QTest::newRow("tray entry") << "tray";
    }
    void strandedMountMountedAgainStays()
    {
        QFETCH(QString, route);
        skipWithoutFuse();
        QCOMPARE(_m.rclone->call(QStringLiteral("options/set"), writeBack(Ms(100))).status, 200);
        const auto restore = qScopeGuard(
            [this] { _m.rclone->call(QStringLiteral("options/set"), writeBack(kRcloneDefaultWriteBack)); });
        const QString source = folder(QStringLiteral("source"));
        const QString point = folder(QStringLiteral("point"));
        const qint64 id = mounted(source, point);
        QVERIFY(id > 0);
        const QJsonObject atPoint{{QStringLiteral("mountPoint"), point}};
        QObject owner;
        MountManagerNotifier manager(&owner);
        SeenErrors seen(&manager);
        int shownWindow = 0;
        const auto unhook = hookTrayUnmounts(shownWindow);
        TrayCommands::hooks().mountRemote = [](Mount row) { return DiskUtil::mountRemote(row, nullptr); };
        for (int round = 0; round < 3; ++round) {
            // A file held open while rclone is asked to unmount: the unmount
            // fails after rclone shut the VFS, and the row says so.
            QVERIFY(hold(point + QStringLiteral("/held.txt")));
            QCOMPARE(_m.rclone->call(QStringLiteral("mount/unmount"), atPoint).status, 500);
            _holders.clear();
            awaitTask(Mount::updateStatus(id, QStringLiteral("error"), DiskUtil::kStrandedError));
            const Mount row = *awaitTask(Mount::getMount(id));
            QVERIFY(QCoro::waitFor(DiskUtil::isStranded(row)));
            const int unmounts = unmountsSent();
            const int mounts = _m.front->count(QStringLiteral("mount/mount"));

            if (route == QLatin1String("manager"))
                QVERIFY2(QCoro::waitFor(manager.mount(row)),
                         qPrintable(seen.last() + QStringLiteral(" — log: ") + lastLogLines()));
            else
                QCoro::waitFor(TrayCommands::onTrayMenuItemClick(QStringLiteral("mount-remote-%1").arg(id)));
            // Why rclone was asked after all, where it was.
            QVERIFY2(unmountsSent() == unmounts, qPrintable(lastLogLines()));
            QCOMPARE(_m.front->count(QStringLiteral("mount/mount")), mounts + 1);
            const QList<MountPoint> listed = QCoro::waitFor(API::fetchMountList());
            QVERIFY2(DiskUtil::isRowMounted(row, listed), qPrintable(QString::number(round)));
            QVERIFY(inMountTable(point));
            QVERIFY(writeThrough(point + QStringLiteral("/round.txt"), QByteArray::number(round)));
            QTRY_COMPARE_WITH_TIMEOUT(fileBytes(source + QStringLiteral("/round.txt")), QByteArray::number(round), 30000);
        }
        QCOMPARE(seen.count(), 0);
        QCOMPARE(_m.rclone->call(QStringLiteral("mount/unmount"), atPoint).status, 200);
        QVERIFY(!inMountTable(point));
    }

    // rclone accepts a mount but no longer lists it once the list is read
    // again (as when its end of an earlier mount at the point came after
    // the new one): the row's Mount tells so and is not done, and the row
    // shows "unmounted".
    void mountAcceptedButNotListedIsNotDone()
    {
        skipWithoutFuse();
        const QString source = folder(QStringLiteral("source"));
        const QString point = folder(QStringLiteral("point"));
        const std::optional<Mount> saved = _m.mountSaved(source, point);
        QVERIFY(saved);
        QCOMPARE(_m.rclone->call(QStringLiteral("mount/unmount"), {{QStringLiteral("mountPoint"), point}}).status, 200);
        const qint64 id = awaitTask(Mount::insert(*saved));
        const auto unmount = qScopeGuard([this, point] {
            _listmounts.reset();
            _m.rclone->call(QStringLiteral("mount/unmount"), {{QStringLiteral("mountPoint"), point}});
        });
        _listmounts = QJsonObject{{QStringLiteral("mountPoints"), QJsonArray()}};
        QObject owner;
        MountManagerNotifier manager(&owner);
        SeenErrors seen(&manager);

        QVERIFY(!QCoro::waitFor(manager.mount(*awaitTask(Mount::getMount(id)))));
        QCOMPARE(seen.count(), 1);
        QCOMPARE(messageOf(seen.last()), AppLocalizations::of().mountNotKept(point));
        QCOMPARE(statusOf(id), QStringLiteral("unmounted"));
    }

    // rclone reports the unmount as failed but has unmounted it, a file
    // written through the mount still in its cache: the user reads what did
    // not reach its place first, as after an unmount, then what rclone said.
    void refusedButGoneTellsWhatIsLeft()
    {
        skipWithoutFuse();
        QCOMPARE(_m.rclone->call(QStringLiteral("options/set"), writeBack(Ms(3'600'000))).status, 200);
        const auto restore = qScopeGuard(
            [this] { _m.rclone->call(QStringLiteral("options/set"), writeBack(kRcloneDefaultWriteBack)); });
        const QString source = folder(QStringLiteral("source"));
        const QString point = folder(QStringLiteral("point"));
        QVERIFY(mounted(source, point) > 0);
        QVERIFY(writeThrough(point + QStringLiteral("/late.txt"), "late"));
        // The user stops waiting for the write once the wait is on screen.
        PendingWrites::shower() = [](PendingWrites *wait) { QTimer::singleShot(0, wait, [wait] { wait->stop(); }); };
        _onUnmount = [this, point]() -> std::optional<FakeHttpServer::Response> {
            _m.rclone->call(QStringLiteral("mount/unmount"), {{QStringLiteral("mountPoint"), point}});
            return FakeHttpServer::Response::text("{\"error\":\"refused\",\"status\":500}", 500);
        };
        const UnmountResult result = QCoro::waitFor(DiskUtil::unmountRemote(point, nullptr));
        QVERIFY(!result.unmounted);
        QCOMPARE(result.writes.left, 1);
        const QString told = result.problemText();
        QVERIFY2(told.startsWith(result.writes.unwrittenText() + QStringLiteral("\n\n")), qPrintable(told));
        QVERIFY2(told.endsWith(AppLocalizations::of().unmountFailedButUnmounted(point)), qPrintable(told));
        QVERIFY(!QFile::exists(source + QStringLiteral("/late.txt")));
    }

    // A mount whose place carries options of its own (their values may be
    // credentials) is named with those values hidden in every log line and
    // every text: an rclone that lists the mount by the place as written,
    // and quotes it back in its errors.
    void placeWithOptionsIsRedacted_data()
    {
        QTest::addColumn<QString>("route");
        QTest::newRow("unmount, writes not known") << "unmount";
        QTest::newRow("failed unmount") << "failed unmount";
        QTest::newRow("tray menu label") << "tray label";
    }
    void placeWithOptionsIsRedacted()
    {
        QFETCH(QString, route);
        const QString secret = QStringLiteral("Xsecret9");
        const QString remote = QStringLiteral(":local,nounc=") + secret;
        const QString source = folder(QStringLiteral("source"));
        const QString point = folder(QStringLiteral("point"));
        const QString place = remote + QLatin1Char(':') + source;
        _listmounts = QJsonObject{{QStringLiteral("mountPoints"),
                                   QJsonArray{QJsonObject{{QStringLiteral("Fs"), place}, {QStringLiteral("MountPoint"), point}}}}};
        const qint64 id = awaitTask(Mount::insert(mountRow(_m.owner, remote, source, point, QStringLiteral("mounted"))));
        // Nothing is mounted for real: rclone's unmount is answered here.
        const bool refuse = route == QLatin1String("failed unmount");
        _onUnmount = [refuse]() -> std::optional<FakeHttpServer::Response> {
            if (refuse)
                return FakeHttpServer::Response::text("{\"error\":\"refused\",\"status\":500}", 500);
            return FakeHttpServer::Response::json(QJsonObject{});
        };
        QStringList texts;
        if (route != QLatin1String("tray label")) {
            QObject owner;
            MountManagerNotifier manager(&owner);
            SeenErrors seen(&manager);
            QVERIFY(!QCoro::waitFor(manager.unmount(*awaitTask(Mount::getMount(id)))));
            QCOMPARE(seen.count(), 1);
            texts << messageOf(seen.last());
            // rclone's own answer, quoting the place, is told with it hidden.
            QVERIFY2(texts.first().contains(QStringLiteral("no VFS found with name \":local,nounc=***:") + source),
                     qPrintable(texts.first()));
        } else {
            const QList<Mount> rows = QCoro::waitFor(DiskUtil::configuredMounts());
            const QList<TrayMenuItem> menu = TrayCommands::buildMenu(TrayCommands::currentLabels(), {}, rows);
            for (const TrayMenuItem &item : menu)
                for (const TrayMenuItem &sub : item.submenu)
                    texts << sub.label;
            QVERIFY2(texts.contains(QStringLiteral(":local,nounc=***:%1 (%2)").arg(source, point)),
                     qPrintable(texts.join(QLatin1Char('\n'))));
        }
        for (const LogEntry &e : Global::logStore().entries())
            texts << e.message;
        for (const APICallLog &row : logRows())
            texts << row.message;
        for (const QString &text : std::as_const(texts))
            QVERIFY2(!text.contains(secret), qPrintable(text));
    }
};

TARN_TEST_MAIN(TestMountUnmountOutcomes)
#include "test_mount_unmount_outcomes.moc"
