/*
 * Checks how FetchRemoteList loads, orders, looks up and replaces its records, and how connection
 * selection, place checks and path building use them. Requests go to the front, which answers them
 * through a replaceable function or leaves them to the one rclone server shared by the whole
 * class. Before each test and data row, init drops the list instance, restores the plain front and
 * selects it, so a test starts with nothing loaded. The failure tests load a good list first, then
 * change the answers and load again. Providers, the mount controller and the Dropbox hook are not
 * reset by init, so tests that touch them clean up themselves.
 */
#include "rc_test_helpers.h"
#include "rclone_front.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/fetch_remote_list.h"
#include "controller/mount/mount_controller.h"
#include "controller/places/place_guard.h"
#include "controller/remote_services.h"
#include "util/global.h"

#include <QJsonArray>
#include <QScopeGuard>

namespace {
// Seven remotes on top of "left" and "right", which the server has without this text; together
// they make the 9 that the size checks below expect. The aliases cover three kinds of target: a
// remote with a folder (c), a local path (d) and another alias (e to c to Zed).
const QString kConfig = QStringLiteral(
    "[Zed]\ntype = memory\n\n"
    "[a]\ntype = local\n\n"
    "[b]\ntype = local\n\n"
    "[c]\ntype = alias\nremote = Zed:photos/2024\n\n"
    "[d]\ntype = alias\nremote = /tmp/tarn-alias-target\n\n"
    "[e]\ntype = alias\nremote = c:sub\n\n"
    "[db]\ntype = dropbox\ndropbox_business = true\n");

// Keeps the order of the items, so comparing the result with a literal list checks sorting as well
// as membership.
QStringList names(const QList<RemoteItemPtr> &items)
{
    QStringList out;
    for (const auto &i : items)
        out.append(i->remoteName);
    return out;
}

int errorLines(const QString &part)
{
    return logLines(LogLevel::Error, part);
}

// Takes the reply by value, so the caller's copy keeps its own timing. The delay is in
// milliseconds and comes before the status line, which leaves the request open for that long.
FakeHttpServer::Response delayed(FakeHttpServer::Response r, int ms)
{
    r.delayBeforeStatusMs = ms;
    return r;
}
}

// The remote list against a real rclone holding local, memory and alias
// remotes. A front before it makes single calls fail or answer late; the
// Dropbox remote's fsinfo is always answered by the front, so nothing is
// asked of a service outside this machine.
class TestRemoteList : public QObject {
    Q_OBJECT

private:
    // The front is built on this server, so the server must outlive it. Declared first, it is also
    // destroyed last if cleanupTestCase does not get that far.
    std::unique_ptr<RcloneServer> _rclone;
    std::unique_ptr<RcloneFront> _front;

    // Installs the answers for the current test. The fixed reply for "db:" comes before `extra`,
    // so a test cannot replace it by accident. An answer of nullopt, from `extra` or for lack of
    // one, lets the request go on to rclone.
    void useFront(RcloneFront::Answer extra = {})
    {
        // `extra` is captured by value because the front calls this function long after useFront
        // has returned.
        _front->answer = [extra](const QString &endpoint, const QJsonObject &body)
            -> std::optional<FakeHttpServer::Response> {
            if (endpoint == QLatin1String("operations/fsinfo")
                && body.value(QStringLiteral("fs")).toString().startsWith(QLatin1String("db:")))
                return FakeHttpServer::Response::json({{"error", "no network in tests"}}, 500);
            return extra ? extra(endpoint, body) : std::nullopt;
        };
        // Request counts start again here, so a later count leaves out what an earlier reload in
        // the same test asked for.
        _front->server().clearRequests();
    }
    FetchRemoteList &list() { return FetchRemoteList::instance(); }
    // Runs the event loop until the load ends and returns its result: true for a loaded list,
    // false for a failure.
    bool reload() { return QCoro::waitFor(list().fetchAllRemoteDetails()); }

private Q_SLOTS:
    void initTestCase()
    {
        RcloneServer::Options o;
        o.extraConfig = kConfig;
        _rclone = std::make_unique<RcloneServer>(o);
        QVERIFY(_rclone->start());
        _front = std::make_unique<RcloneFront>(*_rclone);
        QVERIFY(_front->listen());
    }
    // Runs before each test and each data row. The list instance is dropped and the front is back
    // to plain answers before the connection is selected, so no record or faked reply of the
    // previous test reaches the next. The connection points at the front, not at rclone itself;
    // otherwise no call could be faked or counted.
    void init()
    {
        TestEnv::freshPreferences();
        FetchRemoteList::resetInstance();
        Global::logStore().clear();
        useFront();
        selectConnection(_front->address(), _rclone->user(), _rclone->password());
    }
    // Takes things down from user to provider: first the objects that hold or use a connection,
    // then the front, then the rclone behind it.
    void cleanupTestCase()
    {
        ConnectionController::resetInstance();
        FetchRemoteList::resetInstance();
        _front.reset();
        _rclone.reset();
    }

    void reloadSortsAliasesFirstThenByCodeUnits()
    {
        // The spy has to be in place before the reload starts, or the change to loading would be
        // missed and the count would be 1.
        QSignalSpy changed(&list(), &FetchRemoteList::changed);
        QVERIFY(reload());
        QCOMPARE(list().state(), RemoteListState::success);
        QCOMPARE(changed.count(), 2); // loading, then success
        // The five aliases come first, then the rest. Within a group the order is by code unit:
        // "Zed" precedes "a" because Z (0x5A) is smaller than a (0x61). An order that ignored case
        // would put it last, after "db".
        QCOMPARE(names(list().remoteItemList()),
                 QStringList({"c", "d", "e", "left", "right", "Zed", "a", "b", "db"}));
        const RemoteItemPtr left = list().getRemoteItem(QStringLiteral("left"));
        QCOMPARE(left->remoteType, QStringLiteral("alias"));
        QCOMPARE(left->provider, QString());
        // The features arrive after the list was announced.
        QTRY_VERIFY_WITH_TIMEOUT(left->fsInfo.has_value(), 10000);
        QVERIFY(left->getHashes().contains(QStringLiteral("md5")));
        // Equal only when the feature is known and false; an optional without a value would fail
        // here.
        QCOMPARE(left->getFeature(), std::optional<bool>(false));
        // The front answers db's fsinfo with status 500. That costs one error line and leaves this
        // record without features, but the reload has already succeeded and the record stays
        // listed.
        QTRY_VERIFY(errorLines(QStringLiteral("Failed to fetch fsinfo for db")) == 1);
        QVERIFY(!list().getRemoteItem(QStringLiteral("db"))->fsInfo);
        QCOMPARE(list().getRemoteItem(QStringLiteral("db"))->getHashes(), QStringList());
    }

    // A reload waiting behind another ends, as a failure, when the list
    // goes away; it used to wait for good.
    void waitingReloadEndsWithTheList()
    {
        useFront([](const QString &endpoint, const QJsonObject &) -> std::optional<FakeHttpServer::Response> {
            // An hour is far beyond the length of the test, so the first load cannot finish by
            // itself and the joined one can only end through the reset below.
            if (endpoint == QLatin1String("config/listremotes"))
                return delayed(FakeHttpServer::Response::json({{"remotes", QJsonArray()}}), 3600 * 1000);
            return std::nullopt;
        });
        QCoro::Task<bool> first = list().fetchAllRemoteDetails();
        QCoro::Task<bool> joined = list().fetchAllRemoteDetails();
        // Waits until the first load has really reached the front, so that the second is known to
        // be waiting behind a request in flight when the list goes away.
        QVERIFY(_front->server().waitForRequests(1));
        QVERIFY(!joined.isReady());
        FetchRemoteList::resetInstance();
        QTRY_VERIFY(joined.isReady());
        QCOMPARE(QCoro::waitFor(joined), false);
    }

    // A reload builds new records instead of changing the old ones, so code that holds an earlier
    // list can go on reading it. `before` keeps the old records alive, which also means a new
    // record cannot take over an old address and make the pointer comparison misleading.
    void snapshotsKeepTheirRecords()
    {
        QVERIFY(reload());
        const QList<RemoteItemPtr> before = list().remoteItemList();
        QVERIFY(reload());
        QCOMPARE(before.size(), list().remoteItemList().size());
        QVERIFY(before.first() != list().remoteItemList().first()); // new records
        QVERIFY(*before.first() == *list().remoteItemList().first()); // with equal fields
    }

    void lookups_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("found"); // remoteName of getRemoteItem; "-" for none
        QTest::addColumn<QString>("type"); // getRemoteType; "-" for none
        QTest::addColumn<QString>("resolved"); // remoteName of resolveRemoteItem; "-" for none
        QTest::addColumn<QString>("resolvedPath"); // its "path" option, for a local record
        QTest::addColumn<QString>("resolvedFolder"); // its path below its root, for a local record

        QTest::newRow("trailing colon") << "Zed:" << "Zed" << "memory" << "Zed" << "" << "";
        // The record found is the alias itself, but its type is that of its target: "c" is found
        // as "c", while type and resolved record come from Zed.
        QTest::newRow("alias to remote") << "c" << "c" << "memory" << "Zed" << "" << "";
        // The local root that holds the folder, never the folder as a remote name.
        QTest::newRow("alias to local path") << "d" << "d" << "local" << "/" << "/tmp/tarn-alias-target"
                                             << "tmp/tarn-alias-target";
        // Resolving stops after one step: e leads to c, which is itself an alias, so the type
        // stays "alias" and Zed is not reached.
        QTest::newRow("alias of alias: one level") << "e" << "e" << "alias" << "c" << "" << "";
        QTest::newRow("root /") << "/" << "/" << "local" << "/" << "/" << "";
        QTest::newRow("drive root C:/") << "C:/" << "C:/" << "local" << "C:/" << "C:/" << "";
        QTest::newRow("drive root C:\\") << "C:\\" << "C:\\" << "local" << "C:\\" << "C:\\" << "";
        // Without a slash this is read as a remote called "C". Names are case-sensitive, so the
        // listed "c" does not match and nothing is found.
        QTest::newRow("C: is a remote name") << "C:" << "-" << "-" << "-" << "" << "";
        QTest::newRow("case-sensitive") << "zed" << "-" << "-" << "-" << "" << "";
        QTest::newRow("empty") << "" << "-" << "-" << "-" << "" << "";
    }
    void lookups()
    {
        QFETCH(QString, name);
        QFETCH(QString, found);
        QFETCH(QString, type);
        QFETCH(QString, resolved);
        QFETCH(QString, resolvedPath);
        QFETCH(QString, resolvedFolder);
        QVERIFY(reload());
        const RemoteItemPtr item = list().getRemoteItem(name);
        QCOMPARE(item ? item->remoteName : QStringLiteral("-"), found);
        QCOMPARE(list().getRemoteType(name).value_or(QStringLiteral("-")), type);
        const RemoteItemPtr target = list().resolveRemoteItem(name);
        QCOMPARE(target ? target->remoteName : QStringLiteral("-"), resolved);
        // The path columns are compared for local records only. For d, the root "/" is the
        // record's name, the full folder is its "path" option, and the part below the root has no
        // leading slash.
        if (target && target->isLocal) {
            QCOMPARE(target->getOption(QStringLiteral("path"))->toString(), resolvedPath);
            QCOMPARE(target->path, resolvedFolder);
        }
        // Compares pointers, not fields: resolving a remote that is no alias must hand back the
        // listed record and not a copy of it.
        if (found == QLatin1String("Zed") && resolved == QLatin1String("Zed"))
            QCOMPARE(target, list().getRemoteItem(QStringLiteral("Zed"))); // the target's own record
    }

    void dropboxBusinessGetsSlashOnceJoined()
    {
        QVERIFY(reload());
        QVERIFY(list().isDropboxBusiness(QStringLiteral("db")));
        QVERIFY(!list().isDropboxBusiness(QStringLiteral("left")));
        // Starts without a hook whatever ran before, so that the first prepareFs shows the plain
        // form "db:" and the change to "db:/" can only come from joinRemoteServices.
        API::dropboxBusinessHook() = nullptr;
        QCOMPARE(API::prepareFs(QStringLiteral("db")), QStringLiteral("db:"));
        joinRemoteServices(ConnectionController::instance());
        QCOMPARE(API::prepareFs(QStringLiteral("db")), QStringLiteral("db:/"));
        QCOMPARE(API::prepareFs(QStringLiteral("left")), QStringLiteral("left:"));
        // The hook is global and would go on changing paths in later tests.
        API::dropboxBusinessHook() = nullptr;
    }

    // Details of one remote that cannot be read fail the whole reload, as a
    // list that cannot be read does: the list in hand stays, the failure
    // shows in the operation log, and the reload reports no success. A
    // remote rclone does not know (200 with {}) is listed with an unknown type.
    void detailsOfOneRemote_data()
    {
        QTest::addColumn<FakeHttpServer::Response>("reply");
        QTest::addColumn<QString>("type"); // of the remote "a"; "-" when the reload fails
        QTest::addColumn<QString>("failure"); // a part of the operation-log row
        FakeHttpServer::Response dropped;
        dropped.abort = true;
        QTest::newRow("status 500") << FakeHttpServer::Response::json({{"error", "broken"}}, 500) << "-"
                                    << "a: Status Code: 500, broken";
        QTest::newRow("status 401") << FakeHttpServer::Response::text("Unauthorized", 401) << "-"
                                    << "a: Status Code: 401";
        QTest::newRow("dropped connection") << dropped << "-" << "a: ";
        QTest::newRow("type not a text") << FakeHttpServer::Response::json({{"type", 5}}) << "-" << "\"type\" is not a text";
        QTest::newRow("not JSON") << FakeHttpServer::Response::text("garbage") << "-" << "a: ";
        QTest::newRow("no type") << FakeHttpServer::Response::json({}) << "unknown" << "";
        // A default Response has no body, and the test takes that as the sign to fake nothing, so
        // rclone's own answer for "a" is used.
        QTest::newRow("real") << FakeHttpServer::Response() << "local" << "";
    }
    void detailsOfOneRemote()
    {
        QFETCH(FakeHttpServer::Response, reply);
        QFETCH(QString, type);
        QFETCH(QString, failure);
        QVERIFY(reload());
        const QList<RemoteItemPtr> before = list().remoteItemList();
        QCOMPARE(before.size(), 9);
        // The dropped connection has no body either, so `abort` must be checked too; otherwise
        // that row would pass as the real one and the reload would succeed.
        const bool real = reply.body.isEmpty() && !reply.abort;
        useFront([reply, real](const QString &endpoint, const QJsonObject &body) -> std::optional<FakeHttpServer::Response> {
            // Only the details of "a" are replaced. The other eight remotes load normally, which
            // shows that a single bad answer decides the whole reload.
            if (!real && endpoint == QLatin1String("config/get") && body.value(QStringLiteral("name")) == QLatin1String("a"))
                return reply;
            return std::nullopt;
        });
        auto screen = makeScreen();
        GlobalWidgetRef::set(screen.get());
        // Declared after `screen`, so it runs before the screen is destroyed and the global
        // reference never dangles. It also covers the early return below and a failed check, which
        // leaves the function at once.
        const auto unset = qScopeGuard([] { GlobalWidgetRef::set(nullptr); });
        // Drops the rows of the first, good reload, so that the rows collected below belong to the
        // second one.
        APICallLogNotifier::instance().clearLogs();
        const bool loaded = type != QLatin1String("-");
        QCOMPARE(reload(), loaded);
        QCOMPARE(list().state(), loaded ? RemoteListState::success : RemoteListState::error);
        QStringList rows;
        for (const APICallLog &row : logRows())
            if (row.jobGroupType == QStringLiteral("Remote List") && row.status != OperationStatus::success)
                rows << row.message;
        if (!loaded) {
            QCOMPARE(list().remoteItemList(), before); // the very records, nothing rebuilt
            QCOMPARE(rows.size(), 1);
            QVERIFY2(rows.first().contains(failure), qPrintable(rows.first()));
            return;
        }
        QVERIFY(rows.isEmpty());
        const RemoteItemPtr a = list().getRemoteItem(QStringLiteral("a"));
        QVERIFY(a);
        QCOMPARE(a->remoteType, type);
        QCOMPARE(list().remoteItemList().size(), 9);
    }

    void unusableRemoteNames_data()
    {
        QTest::addColumn<FakeHttpServer::Response>("reply");
        QTest::addColumn<bool>("loaded"); // false: a failure that keeps the list
        QTest::addColumn<int>("errorLines");
        // An empty array, null and a missing key all mean that there are no remotes. That is a
        // success, and it empties the list, unlike the failures further down, which leave it as it
        // was.
        QTest::newRow("empty list") << FakeHttpServer::Response::json({{"remotes", QJsonArray()}}) << true << 0;
        QTest::newRow("null") << FakeHttpServer::Response::json({{"remotes", QJsonValue::Null}}) << true << 0;
        QTest::newRow("absent") << FakeHttpServer::Response::json({}) << true << 0;
        // Fails the load like the two rows after it, but without an error line that names
        // fetchRemoteItems; those two leave two such lines each.
        QTest::newRow("status 500") << FakeHttpServer::Response::json({{"error", "x"}}, 500) << false << 0;
        QTest::newRow("not JSON") << FakeHttpServer::Response::text("garbage") << false << 2;
        QTest::newRow("not texts") << FakeHttpServer::Response::json({{"remotes", QJsonArray{1, 2}}}) << false << 2;
    }
    void unusableRemoteNames()
    {
        QFETCH(FakeHttpServer::Response, reply);
        QFETCH(bool, loaded);
        QFETCH(int, errorLines);
        QVERIFY(reload());
        const QList<RemoteItemPtr> before = list().remoteItemList();
        QVERIFY(!before.isEmpty());
        useFront([reply](const QString &endpoint, const QJsonObject &) -> std::optional<FakeHttpServer::Response> {
            if (endpoint == QLatin1String("config/listremotes"))
                return reply;
            return std::nullopt;
        });
        Global::logStore().clear();
        QCOMPARE(reload(), loaded);
        QCOMPARE(list().state(), loaded ? RemoteListState::success : RemoteListState::error);
        // One comparison covers both outcomes: a successful load here has no remotes and empties
        // the list, while a failed one keeps the records checked as not empty above.
        QCOMPARE(list().remoteItemList().isEmpty(), loaded);
        if (!loaded)
            QCOMPARE(list().remoteItemList(), before);
        // The leading :: is needed because the fetched column `errorLines` hides the function of
        // the same name.
        QCOMPARE(::errorLines(QStringLiteral("fetchRemoteItems")), errorLines);
    }

    // A list that cannot be loaded from a real rclone (nothing listening,
    // a wrong password) is a failure: the list stays, the failure shows in
    // the operation log, and a new selection does not rebuild the scheduler.
    void aListThatCannotBeLoadedKeepsThePreviousOne_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::newRow("closed port") << false;
        QTest::newRow("wrong password") << true;
    }
    void aListThatCannotBeLoadedKeepsThePreviousOne()
    {
        QFETCH(bool, listening);
        QVERIFY(reload());
        const QList<RemoteItemPtr> before = list().remoteItemList();
        QCOMPARE(before.size(), 9);
        // A second server supplies a real address. Stopping it gives a port where nothing listens;
        // leaving it running gives one that turns the wrong password down.
        RcloneServer other;
        QVERIFY(other.start());
        const QString address = other.address();
        if (!listening)
            other.stop();
        auto &cc = ConnectionController::instance();
        joinRemoteServices(cc);
        // The spies are attached after joining and before the selection, so they see whatever the
        // selection sets off.
        QSignalSpy rebuilt(&cc, &ConnectionController::schedulerRebuildRequested);
        QSignalSpy changed(&cc, &ConnectionController::changed);
        QSignalSpy tested(&cc, &ConnectionController::selectionTested);
        auto screen = makeScreen();
        GlobalWidgetRef::set(screen.get());
        APICallLogNotifier::instance().clearLogs();
        cc.setSelectedConnection(std::make_shared<ConnectionInfo>(false, false, QStringLiteral("broken"), address,
                                                                  other.user(), QStringLiteral("wrong-pw"), true));
        QTRY_VERIFY_WITH_TIMEOUT(list().state() == RemoteListState::error, 20000);
        // Waiting for the end of the selection test gives meaning to the zero counts below;
        // checked earlier, they could be zero only because nothing had happened yet.
        QTRY_VERIFY_WITH_TIMEOUT(!tested.isEmpty(), 20000);
        QCOMPARE(list().remoteItemList(), before);
        // An explicit reload on the broken connection must fail in the same way and again leave
        // the records of the previous connection in place.
        QVERIFY(!QCoro::waitFor(list().fetchAllRemoteDetails()));
        QCOMPARE(list().remoteItemList(), before);
        QCOMPARE(rebuilt.count(), 0);
        QCOMPARE(changed.count(), 0);
        // One matching row is enough. The list was loaded twice on the broken connection, by the
        // selection and by the explicit call, so the number of rows is not fixed here.
        bool shown = false;
        for (const APICallLog &row : logRows())
            shown = shown || (row.status != OperationStatus::success && row.jobGroupType == QStringLiteral("Remote List"));
        QVERIFY(shown);
        // Undoes what the selection and joinRemoteServices left in global state, because init does
        // not touch any of it.
        GlobalWidgetRef::set(nullptr);
        API::dropboxBusinessHook() = nullptr;
        Providers::resetInstance();
        MountController::resetInstance();
    }

    void reloadOfSameConnectionJoinsTheRunningOne()
    {
        const RcloneServer &rclone = *_rclone;
        useFront([&rclone](const QString &endpoint, const QJsonObject &) -> std::optional<FakeHttpServer::Response> {
            if (endpoint != QLatin1String("config/listremotes"))
                return std::nullopt;
            // Fetches the true list from rclone directly and holds it back for 300 ms, so the
            // second call arrives while the first is still running.
            return delayed(FakeHttpServer::Response::text(rclone.call(endpoint).body), 300);
        });
        auto first = list().fetchAllRemoteDetails();
        auto second = list().fetchAllRemoteDetails();
        QVERIFY(QCoro::waitFor(second));
        QVERIFY(QCoro::waitFor(first));
        // Both tasks report success, yet rclone was asked for the names once: the second call
        // shares the result of the first.
        QCOMPARE(_front->count(QStringLiteral("config/listremotes")), 1);
        QCOMPARE(list().remoteItemList().size(), 9);
    }

    void reloadOfAnotherConnectionRunsAfterTheRunningOne()
    {
        const RcloneServer &rclone = *_rclone;
        useFront([&rclone](const QString &endpoint, const QJsonObject &) -> std::optional<FakeHttpServer::Response> {
            if (endpoint != QLatin1String("config/listremotes"))
                return std::nullopt;
            return delayed(FakeHttpServer::Response::text(rclone.call(endpoint).body), 300);
        });
        RcloneFront other(*_rclone);
        QVERIFY(other.listen());
        other.answer = [](const QString &endpoint, const QJsonObject &) -> std::optional<FakeHttpServer::Response> {
            // Names a single remote, so the final list shows which connection it came from: 1
            // record from this front, 9 from the first.
            if (endpoint == QLatin1String("config/listremotes"))
                return FakeHttpServer::Response::json({{"remotes", QJsonArray{"right"}}});
            return std::nullopt;
        };
        auto first = list().fetchAllRemoteDetails();
        // Switches the connection while the first load is still held back. The second load may not
        // share that result, since it belongs to another address, so each front is asked once and
        // the list ends up with the later selection's remotes.
        selectConnection(other.address(), _rclone->user(), _rclone->password());
        auto second = list().fetchAllRemoteDetails();
        QVERIFY(QCoro::waitFor(second));
        QVERIFY(QCoro::waitFor(first));
        QCOMPARE(_front->count(QStringLiteral("config/listremotes")), 1);
        QCOMPARE(other.count(QStringLiteral("config/listremotes")), 1);
        QCOMPARE(names(list().remoteItemList()), QStringList({"right"}));
    }

    // The place checks take what a loaded list read: judging a place of a
    // listed remote then asks rclone for no configuration, no list of
    // backends and nothing it was asked once the list loaded. A
    // configuration read for an earlier list is not taken: rclone is asked.
    void placeChecksTakeTheListsConfigurations_data()
    {
        QTest::addColumn<bool>("earlierList");
        QTest::newRow("this list's") << false;
        QTest::newRow("an earlier list's") << true;
    }
    void placeChecksTakeTheListsConfigurations()
    {
        QFETCH(bool, earlierList);
        joinRemoteServices(ConnectionController::instance());
        // Forgets earlier knowledge before the reload, so that any configuration the place checks
        // hold afterwards was read by this list.
        PlaceGuard::forget();
        QVERIFY(reload());
        const ConnectionInfoPtr c = ConnectionController::instance().selectedConnection();
        QCoro::waitFor(PlaceGuard::prepare(c));
        if (earlierList) {
            // What an earlier reload read arrives after this one's: it is
            // not kept (the place checks forgot this list's meanwhile).
            PlaceGuard::forget();
            QCoro::waitFor(PlaceGuard::prepare(c));
            // Offers a configuration under the previous generation number, with "/" as the target
            // of d instead of its real folder. If it were kept, the judgement would need no
            // config/get and the count below would be 0 instead of 1.
            PlaceGuard::knowRemoteConfig(c, FetchRemoteList::generation() - 1, QStringLiteral("d"),
                                         QJsonObject{{"type", "alias"}, {"remote", "/"}});
        }
        // Cleared after the reload and `prepare`, so the counts below cover only what reading and
        // judging the place asks for.
        _front->server().clearRequests();
        const std::optional<Place> place = Place::read(c, QStringLiteral("d"), QStringLiteral("sub"));
        QVERIFY(place);
        const PlaceGuard::Judged<CheckedPlace> judged = QCoro::waitFor(PlaceGuard::judge(PlaceGuard::Action::writeOnly, *place));
        QVERIFY2(judged, judged.hit ? qPrintable(judged.hit->detail) : "no refusal");
        QCOMPARE(_front->count(QStringLiteral("config/get")), earlierList ? 1 : 0);
        QCOMPARE(_front->count(QStringLiteral("config/providers")), 0);
        QCOMPARE(_front->count(QStringLiteral("operations/stat")), 0);
        QCOMPARE(_front->count(QStringLiteral("operations/fsinfo")), 0);
        API::dropboxBusinessHook() = nullptr;
    }

    void selectingAConnectionLoadsListProvidersAndMountDefaults()
    {
        // Providers and mount options are emptied first, so that finding them filled later proves
        // that this selection loaded them. The controller is reset before joining because the
        // services are joined to that one instance; a later reset would lose the link.
        Providers::resetInstance();
        MountController::resetInstance();
        ConnectionController::resetInstance();
        joinRemoteServices(ConnectionController::instance());
        QSignalSpy changed(&ConnectionController::instance(), &ConnectionController::changed);
        ConnectionController::instance().setSelectedConnection(std::make_shared<ConnectionInfo>(
            false, false, QStringLiteral("test"), _front->address(), _rclone->user(), _rclone->password(), true));
        // The list is complete by the time `changed` is emitted, so its size is checked without
        // waiting. Providers and mount options may arrive later and get waits of their own.
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 10000);
        QCOMPARE(list().remoteItemList().size(), 9);
        QTRY_VERIFY_WITH_TIMEOUT(!Providers::instance().providerItems.isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(MountController::instance().options().has_value(), 10000);
        QVERIFY(!MountController::instance().options()->mountTypes.isEmpty());
        API::dropboxBusinessHook() = nullptr;
        Providers::resetInstance();
        MountController::resetInstance();
    }
};

// The Q_OBJECT class is defined in this source file, so moc's output has to be included here,
// after the class definition.
TARN_TEST_MAIN(TestRemoteList)
#include "test_remote_list.moc"
