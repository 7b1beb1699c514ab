/*
 * Runs the controller's remote queries and mount calls to completion, one coroutine at a time, and
 * checks both what they return and what they sent. One rclone process and the front before it are
 * started once and shared, while init resets preferences, logs, connection and recorded requests
 * ahead of each test row. A test either lets rclone answer or installs a canned answer for one
 * endpoint, makes the call, then compares the result with the requests or log rows left behind. An
 * answer has to be installed before the call it is meant for, since installing one also empties
 * the request list that the later counts read.
 */
#include "../db/db_test_util.h"
#include "rc_test_helpers.h"
#include "rclone_front.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/remote_services.h"
#include "platform/windows_drive.h"

#include <QJsonArray>
#include <QTemporaryDir>

namespace {
using Answer = std::optional<FakeHttpServer::Response>;
}

// publicLinks_data has a column of this type, and QTest columns need a type known to Qt's
// meta-object system. The macro has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(std::optional<QString>)

// Size, disk usage, quota, link and folder queries, the drive probe and the
// mount calls against a real rclone (behind a front that records requests
// and can take single calls over).
class TestRemoteQueries : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<RcloneServer> _rclone;
    std::unique_ptr<RcloneFront> _front;
    // Stands for the screen that starts a mount or unmount. A fresh one is made for each row, and
    // the calls that log a row are handed it.
    std::unique_ptr<QObject> _screen;

    // Clearing the requests here makes count() and requests() cover only what follows the latest
    // answer. An empty function leaves the calls to the real rclone.
    void answer(RcloneFront::Answer a)
    {
        _front->answer = std::move(a);
        _front->server().clearRequests();
    }
    // Answers every call of `endpoint` with `r`.
    void answerEndpoint(const QString &endpoint, const FakeHttpServer::Response &r)
    {
        answer([endpoint, r](const QString &e, const QJsonObject &) -> Answer {
            // nullopt means "not taken over", so calls to other endpoints still reach rclone. That
            // matters where one query asks several endpoints and only one is to be faked.
            return e == endpoint ? Answer(r) : std::nullopt;
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        RcloneServer::Options o;
        // quota() needs this remote, as one that lacks the "About" feature.
        o.extraConfig = QStringLiteral("[mem]\ntype = memory\n");
        _rclone = std::make_unique<RcloneServer>(o);
        QVERIFY(_rclone->start());
        // The size tests depend on these two files: 3 bytes here and 2 in the subfolder give 5
        // bytes in 2 files. Changing a text or adding a file under docs changes those
        // expectations.
        QVERIFY(_rclone->writeFile(QStringLiteral("left"), QStringLiteral("docs/a.txt"), "aaa"));
        QVERIFY(_rclone->writeFile(QStringLiteral("left"), QStringLiteral("docs/sub/b.txt"), "bb"));
        _front = std::make_unique<RcloneFront>(*_rclone);
        QVERIFY(_front->listen());
    }
    void init()
    {
        TestEnv::freshPreferences();
        Global::logStore().clear();
        APICallLogNotifier::instance().clearLogs();
        // The connection points at the front's address but uses rclone's own user and password,
        // since calls that are not taken over end up at that rclone.
        selectConnection(_front->address(), _rclone->user(), _rclone->password());
        // Drops an answer left by the previous row, which would otherwise go on faking its
        // endpoint here.
        answer({});
        _screen = makeScreen();
    }
    void cleanupTestCase()
    {
        // Taken down in the reverse of the order of use: first the controller whose connection
        // names the front, then the front, then the rclone the front was built on.
        ConnectionController::resetInstance();
        _front.reset();
        _rclone.reset();
    }

    void sizes_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("fs");
        // The place's own one text: its leading "/" kept.
        QTest::newRow("remote, leading / kept") << "left" << "/docs" << "left:/docs";
        QTest::newRow("remote, plain path") << "left" << "docs" << "left:docs";
    }
    void sizes()
    {
        QFETCH(QString, remote);
        QFETCH(QString, path);
        QFETCH(QString, fs);
        const auto size = QCoro::waitFor(API::getSize(*Place::read(nullptr, remote, path)));
        QVERIFY(size);
        // The file in docs/sub is counted too, so the size is recursive.
        QCOMPARE(*size, QJsonObject({{"bytes", 5}, {"count", 2}}));
        QCOMPARE(_front->server().requests().last().json().value(QStringLiteral("fs")).toString(), fs);
    }

    void sizeOfALocalRootAndFailures()
    {
        // A local place is its absolute path.
        const QString local = _rclone->dataDir(QStringLiteral("left")).mid(1) + QStringLiteral("/docs");
        const auto size = QCoro::waitFor(API::getSize(*Place::read(nullptr, QStringLiteral("/"), local)));
        // The path was cut of its leading "/" with mid(1), and the remote "/" supplies it again:
        // "/tmp/x" is read as "tmp/x" and sent as "/tmp/x".
        QCOMPARE(_front->server().requests().last().json().value(QStringLiteral("fs")).toString(),
                 QStringLiteral("/") + local);
        QVERIFY(size);
        QCOMPARE(size->value(QStringLiteral("count")).toInt(), 2);

        QCOMPARE(QCoro::waitFor(API::getSize(*Place::read(nullptr, QStringLiteral("nosuch"), QStringLiteral("x")))),
                 std::nullopt);
        // A reply without "count" still gives a size: the missing number is read as 0 and the
        // bytes are kept.
        answerEndpoint(QStringLiteral("operations/size"), FakeHttpServer::Response::json({{"bytes", 7}}));
        QCOMPARE(*QCoro::waitFor(API::getSize(*Place::read(nullptr, QStringLiteral("left"), QString()))),
                 QJsonObject({{"bytes", 7}, {"count", 0}}));

        answer({});
        qint64 counted = 0;
        QCoro::waitFor(API::getTotalSize(QStringLiteral("left:docs"), [&counted](qint64 n) { counted += n; }));
        QCoro::waitFor(API::getTotalSize(QStringLiteral("nosuch:docs"), [&counted](qint64 n) { counted += n; }));
        // The callback receives the number of files (2), not the bytes (5), and the remote that
        // does not exist adds nothing to it.
        QCOMPARE(counted, 2);
    }

    void diskUsageIsMissingOnThisRclone()
    {
        const API::DiskUsageQuery q = QCoro::waitFor(API::queryDiskUsage(QStringLiteral("/")));
        // The query tells "this rclone cannot say" apart from a plain failure, while getDiskUsage
        // below reduces it to nullopt.
        QVERIFY(q.unsupported);
        QVERIFY(!q.usage);
        QCOMPARE(QCoro::waitFor(API::getDiskUsage(QStringLiteral("/"))), std::nullopt);
    }

    void driveProbe_data()
    {
        QTest::addColumn<QString>("os");
        QTest::addColumn<bool>("answerCAndD");
        QTest::addColumn<QStringList>("drives");
        QTest::addColumn<int>("calls");
        QTest::newRow("windows without core/du: stops at once") << "windows" << false << QStringList() << 1;
        QTest::newRow("linux without core/du") << "linux" << false << QStringList() << 1;
        // One drive that fails does not end the probe: 26 calls go out although only two are
        // answered with a size. In the rows above, the lack of core/du itself ends it after the
        // first call.
        QTest::newRow("windows with C: and D:") << "windows" << true << QStringList({"C:", "D:"}) << 26;
    }
    void driveProbe()
    {
        QFETCH(QString, os);
        QFETCH(bool, answerCAndD);
        QFETCH(QStringList, drives);
        QFETCH(int, calls);
        joinRemoteServices(ConnectionController::instance());
        // The probe reads the system from the selected connection, so it is set on that object
        // before getDrives runs.
        ConnectionController::instance().selectedConnection()->setOs(os);
        if (answerCAndD) {
            answer([](const QString &e, const QJsonObject &body) -> Answer {
                if (e != QLatin1String("core/du"))
                    return std::nullopt;
                const QString dir = body.value(QStringLiteral("dir")).toString();
                if (dir == QLatin1String("C:") || dir == QLatin1String("D:"))
                    return FakeHttpServer::Response::json({{"dir", dir}, {"info", QJsonObject{{"Free", 42}}}});
                // An error for a single drive, unlike the reply of an rclone that has no core/du
                // at all.
                return FakeHttpServer::Response::json({{"error", "no such drive"}}, 500);
            });
        } else {
            answer({});
        }
        const QList<WindowsDrive> found = QCoro::waitFor(WindowsDrive::getDrives(false));
        QStringList letters;
        for (const WindowsDrive &d : found) {
            letters.append(d.driveLetter);
            QCOMPARE(d.freeSpace, std::optional<qint64>(42));
        }
        QCOMPARE(letters, drives);
        QCOMPARE(_front->count(QStringLiteral("core/du")), calls);
        // These are process-wide, so they are emptied again for the tests that run after this one.
        WindowsDrive::setRemoteDriveSource(nullptr);
        API::dropboxBusinessHook() = nullptr;
        Providers::resetInstance();
    }

    void quota()
    {
        const RemoteAbout left = QCoro::waitFor(API::fetchRemoteAbout(QStringLiteral("left")));
        QVERIFY(left.total > 0);
        // The real figures depend on the machine's disk, so only their range is checked. A value
        // that is not known is -1, as the canned reply further down shows, so this also proves
        // that rclone gave one.
        QVERIFY(left.free >= 0);
        QCOMPARE(_front->count(QStringLiteral("operations/about")), 1);

        // A remote without the "About" feature is not asked.
        _front->server().clearRequests();
        QCOMPARE(QCoro::waitFor(API::fetchRemoteAbout(QStringLiteral("mem"))), RemoteAbout());
        QCOMPARE(_front->count(QStringLiteral("operations/about")), 0);

        answerEndpoint(QStringLiteral("operations/about"), FakeHttpServer::Response::json({{"total", 10}, {"used", 4}}));
        // Only total and used are in the reply; the two missing values stay at -1 instead of
        // becoming 0.
        QCOMPARE(QCoro::waitFor(API::fetchRemoteAbout(QStringLiteral("left"))), (RemoteAbout{10, 4, -1, -1}));
        answerEndpoint(QStringLiteral("operations/about"), FakeHttpServer::Response::json({{"error", "no"}}));
        QCOMPARE(QCoro::waitFor(API::fetchRemoteAbout(QStringLiteral("left"))), RemoteAbout());
    }

    // Either question of the measurement running out of time is a
    // time-out, not a remote without "About" (which would show as measured).
    void quotaTimeOutIsThrown_data()
    {
        QTest::addColumn<QString>("late");
        QTest::newRow("features") << QStringLiteral("operations/fsinfo");
        QTest::newRow("usage") << QStringLiteral("operations/about");
    }
    void quotaTimeOutIsThrown()
    {
        QFETCH(QString, late);
        FakeClock clock;
        // Has to be in place before the fetch starts, so that its time limit runs on the fake
        // clock.
        ClockOverride use(&clock);
        FakeHttpServer::Response answer = FakeHttpServer::Response::json(
            late == QLatin1String("operations/about") ? QJsonObject{{"total", 1}} : QJsonObject{});
        // The reply is held back for an hour (3600 * 1000 ms), which leaves the time limit as the
        // thing that ends the call.
        answer.delayBeforeStatusMs = 3600 * 1000;
        answerEndpoint(late, answer);
        QString message;
        QCoro::Task<RemoteAbout> fetching = API::fetchRemoteAbout(QStringLiteral("left"));
        // The clock may move only once the late call is out. In the "usage" row the features
        // question has to be answered by rclone first, and advancing earlier would time out the
        // wrong question.
        QTRY_COMPARE(_front->count(late), 1);
        clock.advance(API::kTimeLimit);
        try {
            awaitTask(std::move(fetching));
        } catch (const TimeoutFailure &e) {
            // Without a TimeoutFailure the message stays empty, so the comparison below also fails
            // when nothing is thrown.
            message = e.message();
        }
        QCOMPARE(message, QStringLiteral("Failed to fetch data for left within the given time"));
    }

    void publicLinks_data()
    {
        QTest::addColumn<std::optional<QJsonObject>>("reply"); // none: the real rclone answers
        QTest::addColumn<std::optional<QString>>("link");
        // Two kinds of "no link" are kept apart: a failed call gives an optional holding an empty
        // string, while a reply without a usable url gives nullopt.
        QTest::newRow("local backend: 500") << std::optional<QJsonObject>() << std::optional<QString>(QString());
        QTest::newRow("url") << std::optional<QJsonObject>(QJsonObject{{"url", "https://l.example/x"}})
                             << std::optional<QString>(QStringLiteral("https://l.example/x"));
        QTest::newRow("url null") << std::optional<QJsonObject>(QJsonObject{{"url", QJsonValue::Null}})
                                  << std::optional<QString>();
        QTest::newRow("no url") << std::optional<QJsonObject>(QJsonObject{}) << std::optional<QString>();
    }
    void publicLinks()
    {
        QFETCH(std::optional<QJsonObject>, reply);
        QFETCH(std::optional<QString>, link);
        if (reply)
            answerEndpoint(QStringLiteral("operations/publiclink"), FakeHttpServer::Response::json(*reply));
        QCOMPARE(QCoro::waitFor(API::getPublicLink(*Place::read(nullptr, QStringLiteral("left"), QStringLiteral("docs/a.txt")))),
                 link);
        // The place is sent in two parts, the remote's root as fs and the path below it as remote,
        // unlike the size query, which puts both into fs.
        QCOMPARE(_front->server().requests().last().json(),
                 QJsonObject({{"fs", "left:"}, {"remote", "docs/a.txt"}}));
    }

    void folderExists()
    {
        const auto at = [](const char *remote, const char *path) {
            return *Place::read(nullptr, QString::fromLatin1(remote), QString::fromLatin1(path));
        };
        const FileItemPtr docs = QCoro::waitFor(API::checkFolderExists(at("left", "docs")));
        QVERIFY(docs);
        QVERIFY(docs->IsDir);
        QCOMPARE(docs->Remote, std::optional<QString>(QStringLiteral("left")));
        QCOMPARE(docs->ID, std::optional<QString>(QStringLiteral("docs")));
        // The folder found is the place asked for, its leading "/" kept
        // (rclone's own Path is relative to the fs "left:/").
        const FileItemPtr rooted = QCoro::waitFor(API::checkFolderExists(at("left", "/docs")));
        QVERIFY(rooted);
        QCOMPARE(rooted->Path, QStringLiteral("/docs"));
        QCOMPARE(_front->server().requests().last().json().value(QStringLiteral("fs")).toString(), QStringLiteral("left:/"));
        QVERIFY(!QCoro::waitFor(API::checkFolderExists(at("left", "missing"))));
        // Something exists at this path, but it is a file, so it does not count as a folder.
        QVERIFY(!QCoro::waitFor(API::checkFolderExists(at("left", "docs/a.txt"))));
        QVERIFY(!QCoro::waitFor(API::checkFolderExists(at("nosuch", "docs"))));
    }

    void mountDefaultsLeaveTheRcBlockOut()
    {
        const QJsonObject all = _rclone->call(QStringLiteral("options/get")).json;
        // Makes sure there is an rc block to leave out; otherwise the key check below would prove
        // nothing.
        QVERIFY(all.contains(QStringLiteral("rc"))); // what rclone itself gives
        const QJsonObject options = QCoro::waitFor(API::fetchMountOptions());
        // QJsonObject returns its keys sorted, so the expected list has to be in alphabetical
        // order.
        QCOMPARE(options.keys(), QStringList({"mount", "mountTypes", "vfs"}));
        QVERIFY(!QJsonDocument(options).toJson().contains(_rclone->password().toUtf8()));
        const MountOptions converted = MountOptions::fromJson(options);
        QVERIFY(!converted.mountTypes.isEmpty());
        // rclone gives durations in nanoseconds: 300000000000 / 1000000000 = 300 seconds, or five
        // minutes.
        QCOMPARE(converted.vfs.dirCacheTime, 300000000000LL);

        // The mount types are optional: without them the list is empty and the other options
        // remain. Failing options/get, as further down, leaves nothing at all.
        answerEndpoint(QStringLiteral("mount/types"), FakeHttpServer::Response::json({{"error", "x"}}, 404));
        const QJsonObject withoutTypes = QCoro::waitFor(API::fetchMountOptions());
        QCOMPARE(withoutTypes.value(QStringLiteral("mountTypes")).toArray(), QJsonArray());
        QVERIFY(withoutTypes.contains(QStringLiteral("vfs")));

        answerEndpoint(QStringLiteral("options/get"), FakeHttpServer::Response::json({{"error", "x"}}, 500));
        QCOMPARE(QCoro::waitFor(API::fetchMountOptions()), QJsonObject());
    }

    // The defaults and the mount types come from one rclone: another
    // connection selected between the two calls gives nothing.
    void mountDefaultsOfOneRcloneOnly()
    {
        FakeHttpServer other;
        QVERIFY(other.listen());
        other.setHandler([](const FakeHttpServer::Request &r) {
            // The other rclone offers a usable list on purpose: if the second call went to it, its
            // types would turn up in the result and the test would fail.
            if (r.path.endsWith("mount/types"))
                return FakeHttpServer::Response::json({{"mountTypes", QJsonArray{QStringLiteral("other")}}});
            return FakeHttpServer::Response::json({{"version", "v1.60.1"}});
        });
        const auto otherConnection = std::make_shared<ConnectionInfo>(false, false, QStringLiteral("other"),
                                                                     other.url().toString(), QString(), QString(), false);
        answer([&otherConnection](const QString &e, const QJsonObject &) -> Answer {
            // Switches the connection while the first call is still being answered. Returning
            // nullopt lets rclone finish that answer, so the switch is the only thing that can
            // empty the result.
            if (e == QLatin1String("options/get"))
                ConnectionController::instance().setSelectedConnection(otherConnection);
            return std::nullopt;
        });
        QCOMPARE(QCoro::waitFor(API::fetchMountOptions()), QJsonObject());
    }

    void mountList_data()
    {
        QTest::addColumn<std::optional<QJsonObject>>("reply");
        QTest::addColumn<int>("errorLines");
        QTest::newRow("real, nothing mounted") << std::optional<QJsonObject>() << 0;
        QTest::newRow("mountPoints null") << std::optional<QJsonObject>(QJsonObject{{"mountPoints", QJsonValue::Null}})
                                          << 1;
        QTest::newRow("entry without Fs") << std::optional<QJsonObject>(QJsonObject{
            {"mountPoints", QJsonArray{QJsonObject{{"MountPoint", "/x"}}}}}) << 1;
    }
    void mountList()
    {
        QFETCH(std::optional<QJsonObject>, reply);
        QFETCH(int, errorLines);
        if (reply)
            answerEndpoint(QStringLiteral("mount/listmounts"), FakeHttpServer::Response::json(*reply));
        QCOMPARE(QCoro::waitFor(API::fetchMountList()), QList<MountPoint>());
        // The list is empty in all three rows, so only the log separates "nothing mounted" from a
        // reply that could not be read.
        QCOMPARE(logLines(LogLevel::Error, QStringLiteral("fetchMountList - Error: ")), errorLines);
    }

    void failedMountCallsWriteTheirRows()
    {
        QVERIFY(!QCoro::waitFor(API::unmount(QStringLiteral("/nowhere/mounted"), _screen.get())));
        // The newest row comes first, which is why first() is the unmount here and the mount after
        // the next call.
        QCOMPARE(logRows().first().jobGroupType, QStringLiteral("Unmount"));
        QCOMPARE(logRows().first().message, QStringLiteral("500"));
        QVERIFY(!QCoro::waitFor(API::mount(QStringLiteral("nosuch:"), QStringLiteral("/nowhere/x"),
                                           QStringLiteral("mount"), QJsonObject(), QJsonObject(), _screen.get())));
        QCOMPARE(logRows().first().jobGroupType, QStringLiteral("Mount"));
        QCOMPARE(logRows().first().message, QStringLiteral("Status Code: 500"));

        // A sending failure after the screen closed writes no row.
        answer([](const QString &, const QJsonObject &) -> Answer {
            FakeHttpServer::Response r;
            // Drops the connection without a status, so the call fails in sending rather than with
            // an HTTP error like the two above.
            r.abort = true;
            return r;
        });
        const int rows = logRows().size();
        // A null pointer stands for a screen that is already gone.
        QPointer<QObject> closed;
        QVERIFY(!QCoro::waitFor(API::mount(QStringLiteral("left:"), QStringLiteral("/x"), QStringLiteral("mount"),
                                           QJsonObject(), QJsonObject(), closed)));
        QCOMPARE(logRows().size(), rows);
        // The log was last cleared in init, so a count of 1 also shows that the earlier mount,
        // refused with a 500, wrote no line of this kind.
        QCOMPARE(logLines(LogLevel::Error, QStringLiteral("mount - Error: ")), 1);
    }

    void mountAndUnmountARemote()
    {
        QTemporaryDir point;
        const QString where = point.path() + QStringLiteral("/m");
        QVERIFY(QDir().mkpath(where));
        // DirCacheTime is in nanoseconds, so this is one second.
        QJsonObject vfs{{"CacheMode", 0}, {"DirCacheTime", 1000000000LL}};
        QVERIFY2(QCoro::waitFor(API::mount(QStringLiteral("left:"), where, QStringLiteral("mount"), QJsonObject(),
                                           vfs, _screen.get())),
                 qPrintable(_rclone->log().right(500)));
        QCOMPARE(logRows().first().status, OperationStatus::success);
        const QList<MountPoint> mounted = QCoro::waitFor(API::fetchMountList());
        QCOMPARE(mounted.size(), 1);
        QCOMPARE(mounted.first().mountPoint, where);
        // Looks through the file system itself, which shows that the mount serves left's files and
        // is not merely listed by rclone.
        QVERIFY(QFileInfo::exists(where + QStringLiteral("/docs/a.txt")));
        // The mount has to be gone before the temporary folder is destroyed at the end of the
        // test, because its removal goes through everything below it, the mount point included.
        QVERIFY(QCoro::waitFor(API::unmountAllActiveMounts(_screen.get())));
        QCOMPARE(QCoro::waitFor(API::fetchMountList()), QList<MountPoint>());
    }
};

TARN_TEST_MAIN(TestRemoteQueries)
#include "test_remote_queries.moc"
