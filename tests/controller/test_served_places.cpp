#include "disk_tree.h"
#include "guarded_entries.h"
#include "rc_test_helpers.h"
#include "rclone_front.h"
#include "rclone_serve.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/fetch_remote_list.h"
#include "controller/places/place_guard.h"
#include "controller/places/served_places.h"
#include "l10n/localization_scope.h"

#include <QHostInfo>
#include <QJsonArray>
#include <QNetworkInterface>

using namespace Qt::StringLiterals;

namespace served_places {
// One step of a row: a reload of the remote list ("reload"), or an entry on
// a place of the served remote, refused or run.
struct Step {
    QString entry, path;
    bool refused = true;
};
} // namespace served_places
Q_DECLARE_METATYPE(served_places::Step)

namespace served_places {
using DiskTree::kFolder;
using DiskTree::snapshot;
using DiskTree::Tree;

// A webdav or sftp remote of the application whose server is an `rclone
// serve` of this machine's "/" (confined: the fixture's "/"), with rclone's
// defaults: it answers from the listings it keeps for minutes, or hides
// dot-folders where a filter says so, so the file the guard makes below the
// home folder for its question is not found through it. Saved jobs and
// batch steps that would delete, replace or move the home folder, the
// folder holding it, or write a run's replaced files into it are refused,
// saying why; the trees are compared on disk after every step has ended.
class TestServedPlaces : public QObject {
    Q_OBJECT

    GuardedRowStart _row;
    std::unique_ptr<RcloneServer> _rclone;
    // The home folder as this process sees it.
    QString _home;

    // The folders a row may change (entryFolders), with what they hold.
    QList<Tree> now() const { return entryTrees(*_rclone); }

    void writeTrees()
    {
        QVERIFY(emptyEntryFolders(*_rclone));
        const QStringList folders = entryFolders(*_rclone);
        QVERIFY(DiskTree::write(_home, {{u"notes.txt"_s, "the user's notes"},
                                        {u"home.txt"_s, "home"},
                                        {u"x"_s, kFolder},
                                        {u"x/x.txt"_s, "x"},
                                        {u".config"_s, kFolder},
                                        {u".config/app.conf"_s, "settings"}}));
        QVERIFY(DiskTree::write(folders[0], {{u"other/o.txt"_s, "another user's"}, {u"other/notes.txt"_s, "another user's notes"}}));
        QVERIFY(DiskTree::write(folders[1], {{u"src"_s, kFolder}, {u"src/notes.txt"_s, "replaced"}, {u"src/s/s.txt"_s, "s"}}));
    }

    // Makes the remote `name` of the application reach `serve`.
    void makeRemote(const QString &name, const RcloneServe &serve)
    {
        const RcloneServer::Reply r = serve.createRemote(*_rclone, name);
        QVERIFY2(r.status == 200, r.body.constData());
    }

    QString run(const QString &entry, const QString &remote, const QString &path)
    {
        // A run's replaced files go to its backup folder on the same server:
        // the other user's notes would replace the user's.
        return runGuardedEntry(entry, remote, TestEnv::withHome(path), _row.screen.get(),
                               remote + u':' + TestEnv::withHome(u"<parent>/other"_s));
    }

    // The refusals a step on `remote`:`path` may meet: the marker's, where it
    // was seen, or the served place's, naming the folder it lists.
    QStringList refusals(const QString &entry, const QString &remote, const QString &path) const
    {
        const AppLocalizations &t = AppLocalizations::of();
        const QString shown = RootGuard::placeText(remote, TestEnv::withHome(path));
        const QString home = QDir::homePath(), parent = QFileInfo(home).path();
        const QString hint = u"\n"_s + t.rootRefusalHint();
        QStringList out;
        if (path == u"<home>"_s)
            out = {t.rootIsHome(shown) + hint, t.placeNotFollowed(shown, t.placeServedFromHere(home))};
        else if (path == u"<parent>"_s)
            out = {t.rootHoldsHome(shown, home) + hint, t.placeNotFollowed(shown, t.placeServedFromHere(parent))};
        if (entry.contains(u"--backup-dir"_s)) {
            for (QString &text : out)
                text = t.flagPlaceRefused(u"--backup-dir"_s, text);
        }
        return out;
    }

    // The steps, each with its trees compared after it ended: a refused step
    // changed nothing, and gave one of the refusals of its place.
    void runSteps(const QList<Step> &steps, const QString &remote)
    {
        for (const Step &s : steps) {
            if (s.entry == u"reload"_s) {
                QVERIFY(awaitTask(FetchRemoteList::instance().fetchAllRemoteDetails()));
                continue;
            }
            if (s.entry == u"edit home"_s) {
                // Every file of home grows: a listing the server kept shows
                // the old sizes.
                QVERIFY(DiskTree::write(_home, {{u"notes.txt"_s, "the user's notes, edited since"},
                                                {u"home.txt"_s, "home, edited since"},
                                                {u"x/x.txt"_s, "x, edited since"}}));
                continue;
            }
            const QList<Tree> before = now();
            const QString refusal = run(s.entry, remote, s.path);
            QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
            const QString what = s.entry + u' ' + remote + u':' + s.path;
            if (!s.refused) {
                QVERIFY2(refusal.isEmpty(), qPrintable(what + u": "_s + refusal));
                continue;
            }
            QVERIFY2(now() == before, qPrintable(what + u" changed the trees:\n"_s + DiskTree::describe(now())));
            QVERIFY2(refusals(s.entry, remote, s.path).contains(refusal), qPrintable(what + u": "_s + refusal));
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        RcloneServer::Options o;
        o.confined = true;
        _rclone = std::make_unique<RcloneServer>(o);
        if (!_rclone->start())
            QSKIP("rclone cannot run confined here: no server of this machine's \"/\" is tried");
        PlaceGuard::setConfinedRoot(_rclone->confinedRoot());
        _home = _rclone->confinedRoot() + QDir::homePath();
    }
    void cleanupTestCase()
    {
        _rclone.reset();
        PlaceGuard::setConfinedRoot(QString());
    }
    void init()
    {
        // Every row has a server of its own under the same name: the guard
        // starts from nothing.
        _row.begin();
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        writeTrees();
    }
    void cleanup() { _row.end(); }

    void servedHome_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QStringList>("serveArgs");
        QTest::addColumn<QList<Step>>("steps");
        const QList<std::tuple<const char *, QString, QStringList>> servers{
            {"webdav", u"webdav"_s, {}},
            {"sftp", u"sftp"_s, {}},
            {"webdav hiding dot-files", u"webdav"_s, {u"--exclude"_s, u".*"_s}},
            // rclone 1.60 hides folders only by a rule that ends in "/".
            {"webdav hiding dot-folders, keeping no listing", u"webdav"_s,
             {u"--exclude"_s, u".*/"_s, u"--dir-cache-time"_s, u"1ms"_s}},
            {"sftp hiding dot-folders", u"sftp"_s, {u"--exclude"_s, u".*/"_s}},
            // The control: a server that keeps no listing and hides nothing.
            {"webdav keeping no listing", u"webdav"_s, {u"--dir-cache-time"_s, u"1ms"_s}},
        };
        const QList<std::pair<const char *, QList<Step>>> scenarios{
            {"the first question", {{u"saved delete job"_s, u"<home>"_s}}},
            {"after a refusal",
             {{u"saved delete job"_s, u"<home>"_s},
              {u"saved sync job"_s, u"<parent>"_s},
              {u"batch delete"_s, u"<parent>"_s}}},
            {"after a remote-list reload",
             {{u"batch delete"_s, u"<home>"_s},
              {u"reload"_s, QString()},
              {u"saved sync job"_s, u"<home>"_s},
              {u"batch sync"_s, u"<home>"_s}}},
            {"after a backup read of home",
             {{u"saved copy job from"_s, u"<home>"_s, false},
              {u"saved delete job"_s, u"<home>"_s},
              {u"batch move"_s, u"<home>"_s}}},
            {"after home's files were edited",
             {{u"saved copy job from"_s, u"<home>"_s, false},
              {u"edit home"_s, QString()},
              {u"batch sync"_s, u"<home>"_s},
              {u"saved delete job"_s, u"<home>"_s},
              {u"saved sync job"_s, u"<parent>"_s}}},
            {"--backup-dir",
             {{u"saved copy job from"_s, u"<home>"_s, false},
              {u"saved sync job's --backup-dir"_s, u"<home>"_s},
              {u"saved sync job's --backup-dir"_s, u"<parent>"_s}}},
        };
        for (const auto &[label, protocol, args] : servers) {
            for (const auto &[scenario, steps] : scenarios)
                QTest::newRow(qPrintable(QString::fromLatin1(label) + u": "_s + QLatin1String(scenario)))
                    << protocol << args << steps;
        }
    }
    void servedHome()
    {
        QFETCH(QString, protocol);
        QFETCH(QStringList, serveArgs);
        QFETCH(QList<Step>, steps);
        RcloneServe serve(*_rclone, protocol, u"/"_s, serveArgs);
        QVERIFY(serve.start());
        makeRemote(u"srv"_s, serve);
        if (QTest::currentTestFailed())
            return;
        runSteps(steps, u"srv"_s);
    }

    // Such a server behind a crypt remote over the folder holding home
    // (whose names the marker does not decode, so it is not seen even by a
    // first question): a sync into the home folder through it and a delete
    // of it are refused.
    void servedThroughACryptRemote()
    {
        RcloneServe serve(*_rclone, u"webdav"_s, u"/"_s);
        QVERIFY(serve.start());
        makeRemote(u"srv"_s, serve);
        const RcloneServer::Reply veiled = _rclone->call(
            u"config/create"_s, {{u"name"_s, u"veiled"_s},
                                 {u"type"_s, u"crypt"_s},
                                 {u"parameters"_s, QJsonObject{{u"remote"_s, TestEnv::withHome(u"srv:<parent>"_s)},
                                                               {u"password"_s, u"tarn-veiled"_s},
                                                               {u"filename_encryption"_s, u"off"_s},
                                                               {u"directory_name_encryption"_s, u"false"_s}}},
                                 {u"opt"_s, QJsonObject{{u"obscure"_s, true}, {u"nonInteractive"_s, true}}}});
        QVERIFY2(veiled.status == 200, veiled.body.constData());
        const AppLocalizations &t = AppLocalizations::of();
        const QString home = QDir::homePath();
        for (const QString &entry : {u"saved sync job"_s, u"batch delete"_s}) {
            const QList<Tree> before = now();
            const QString refusal = run(entry, u"veiled"_s, u"home"_s);
            QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
            QCOMPARE(refusal, t.placeNotFollowed(u"veiled:home"_s, t.placeServedFromHere(home)));
            QVERIFY2(now() == before, qPrintable(DiskTree::describe(now())));
        }
    }

    // The server named by its name, "localhost", not an address, and
    // reached through an alias of its root: after a read of home through
    // it, the server answers from what it listed; a delete of home and a
    // sync into the folder holding it are refused, saying why.
    void servedByNameThroughAnAlias()
    {
        RcloneServe serve(*_rclone, u"webdav"_s, u"/"_s);
        QVERIFY(serve.start());
        const RcloneServer::Reply made =
            serve.createRemote(*_rclone, u"srv"_s, {{u"url"_s, u"http://localhost:%1/"_s.arg(serve.port())}});
        QVERIFY2(made.status == 200, made.body.constData());
        const RcloneServer::Reply alias = _rclone->call(
            u"config/create"_s,
            {{u"name"_s, u"up"_s}, {u"type"_s, u"alias"_s}, {u"parameters"_s, QJsonObject{{u"remote"_s, u"srv:"_s}}}});
        QVERIFY2(alias.status == 200, alias.body.constData());
        QCOMPARE(run(u"saved copy job from"_s, u"up"_s, u"<home>"_s), QString());
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        const AppLocalizations &t = AppLocalizations::of();
        const QString home = QDir::homePath();
        for (const auto &[entry, path, folder] :
             {std::tuple{u"saved delete job"_s, u"<home>"_s, home},
              std::tuple{u"batch sync"_s, u"<parent>"_s, QFileInfo(home).path()}}) {
            const QList<Tree> before = now();
            const QString refusal = run(entry, u"up"_s, path);
            QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
            QCOMPARE(refusal, t.placeNotFollowed(RootGuard::placeText(u"up"_s, TestEnv::withHome(path)),
                                                 t.placeServedFromHere(folder)));
            QVERIFY2(now() == before, qPrintable(DiskTree::describe(now())));
        }
    }

    // A place is listed once for the connection and its remote list: a
    // second refusal of the same place asks nothing more, one after the
    // list was loaded again asks again.
    void listingsAreKept()
    {
        RcloneServe serve(*_rclone, u"webdav"_s, u"/"_s, {u"--exclude"_s, u".*/"_s});
        QVERIFY(serve.start());
        makeRemote(u"srv"_s, serve);
        RcloneFront front(*_rclone);
        QVERIFY(front.listen());
        selectConnection(front.address(), _rclone->user(), _rclone->password());
        const auto listings = [&] { return front.count(u"operations/list"_s); };
        QVERIFY(!run(u"saved sync job"_s, u"srv"_s, u"<parent>"_s).isEmpty());
        const int first = listings();
        QVERIFY(first >= 1);
        QVERIFY(!run(u"batch delete"_s, u"srv"_s, u"<parent>"_s).isEmpty());
        QCOMPARE(listings(), first);
        QVERIFY(awaitTask(FetchRemoteList::instance().fetchAllRemoteDetails()));
        QVERIFY(!run(u"saved sync job"_s, u"srv"_s, u"<parent>"_s).isEmpty());
        QCOMPARE(listings(), 2 * first);
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
    }

    // What must keep working through such servers: a folder below the home
    // folder (one there and one the server does not know yet), and a server
    // of a folder elsewhere, take syncs and are deleted.
    void servedPlacesThatStayOrdinary_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<bool>("elsewhere");
        for (const QString &protocol : {u"webdav"_s, u"sftp"_s}) {
            QTest::newRow(qPrintable(protocol + u": below home"_s)) << protocol << false;
            QTest::newRow(qPrintable(protocol + u": a folder elsewhere"_s)) << protocol << true;
        }
    }
    void servedPlacesThatStayOrdinary()
    {
        QFETCH(QString, protocol);
        QFETCH(bool, elsewhere);
        const QString elsewhereRel = _rclone->root() + u"/data/elsewhere"_s;
        const QString elsewhereDir = _rclone->confinedRoot() + elsewhereRel;
        QVERIFY(QDir().mkpath(elsewhereDir) && DiskTree::resetTempDir(elsewhereDir));
        QVERIFY(DiskTree::write(elsewhereDir, {{u"e.txt"_s, "e"}, {u"x"_s, kFolder}, {u"x/x.txt"_s, "x"}}));
        RcloneServe serve(*_rclone, protocol, elsewhere ? elsewhereRel : u"/"_s);
        QVERIFY(serve.start());
        makeRemote(u"srv"_s, serve);
        // The folder the rows act on, as this process sees it.
        const QString base = elsewhere ? elsewhereDir : _home;
        const QString below = elsewhere ? QString() : u"<home>/"_s;
        // A read first: the server keeps what it listed.
        QCOMPARE(run(u"saved copy job from"_s, u"srv"_s, below.isEmpty() ? QString() : below.chopped(1)), QString());
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        for (const QString &folder : {u"x"_s, u"fresh"_s}) {
            const Tree before = snapshot(base);
            QCOMPARE(run(u"saved sync job"_s, u"srv"_s, below + folder), QString());
            QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
            Tree expected = DiskTree::without(before, folder);
            expected.insert(folder, kFolder);
            expected.insert(folder + u"/notes.txt"_s, "replaced");
            expected.insert(folder + u"/s"_s, kFolder);
            expected.insert(folder + u"/s/s.txt"_s, "s");
            QTRY_COMPARE_WITH_TIMEOUT(snapshot(base), expected, 20000);
            QCOMPARE(run(u"batch delete"_s, u"srv"_s, below + folder), QString());
            QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
            QTRY_COMPARE_WITH_TIMEOUT(snapshot(base), DiskTree::without(before, folder), 20000);
        }
    }

    // Which servers are this machine is read from the host a remote's
    // options name (the options from rclone's list of backends), by its
    // text where that tells; nothing here asks a resolver or a network.
    void hostsOfThisMachine_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("here"); // 1 this machine, 0 another, -1 only a resolver can tell
        QString lan;
        for (const QHostAddress &a : QNetworkInterface::allAddresses()) {
            if (!a.isLoopback() && a.protocol() == QAbstractSocket::IPv4Protocol)
                lan = a.toString();
        }
        const QString name = QHostInfo::localHostName();
        QTest::newRow("a URL on 127.0.0.1") << u"http://127.0.0.1:8080/dav"_s << 1;
        QTest::newRow("a URL elsewhere in 127/8") << u"https://127.3.4.5/"_s << 1;
        QTest::newRow("localhost with a port") << u"localhost:2022"_s << 1;
        QTest::newRow("a name below localhost") << u"http://dav.localhost/"_s << 1;
        QTest::newRow("[::1] with a port") << u"[::1]:22"_s << 1;
        QTest::newRow("::1 alone") << u"::1"_s << 1;
        QTest::newRow("IPv4 mapped in IPv6") << u"http://[::ffff:127.0.0.1]:80/"_s << 1;
        QTest::newRow("the unspecified address") << u"0.0.0.0"_s << 1;
        QTest::newRow("a user before the host") << u"me@127.0.0.1"_s << 1;
        QTest::newRow("this machine's name") << name << 1;
        if (!lan.isEmpty())
            QTest::newRow("this machine's address") << u"ftp://"_s + lan + u":21"_s << 1;
        QTest::newRow("a documentation address") << u"http://192.0.2.7:8080/"_s << 0;
        QTest::newRow("a documentation IPv6 address") << u"[2001:db8::1]:22"_s << 0;
        QTest::newRow("nothing") << QString() << 0;
        QTest::newRow("a name") << u"nas.example"_s << -1;
    }
    void hostsOfThisMachine()
    {
        QFETCH(QString, value);
        QFETCH(int, here);
        const std::optional<bool> answer = PlaceGuard::detail::namesThisMachine(
            PlaceGuard::detail::hostOfValue(value), QNetworkInterface::allAddresses(), QHostInfo::localHostName());
        QCOMPARE(answer ? int(*answer) : -1, here);
    }

    // The options rclone's list of backends gives that name a host: every
    // backend `rclone serve` can serve to has one, a wrapper has none.
    void hostOptionsFromRclonesList()
    {
        const QJsonArray providers = _rclone->call(u"config/providers"_s).json.value(u"providers"_s).toArray();
        QHash<QString, QStringList> options;
        for (const QJsonValue &p : providers) {
            const ProviderItem item = ProviderItem::fromJson(p.toObject());
            options.insert(item.name, PlaceGuard::detail::hostOptions(item));
        }
        QCOMPARE(options.value(u"webdav"_s), QStringList{u"url"_s});
        QCOMPARE(options.value(u"sftp"_s), QStringList{u"host"_s});
        QCOMPARE(options.value(u"ftp"_s), QStringList{u"host"_s});
        QCOMPARE(options.value(u"http"_s), QStringList{u"url"_s});
        QVERIFY(options.value(u"s3"_s).contains(u"endpoint"_s));
        for (const QString &wrapper : {u"alias"_s, u"crypt"_s, u"union"_s, u"local"_s})
            QCOMPARE(options.value(wrapper), QStringList());
    }
};

} // namespace served_places
using served_places::TestServedPlaces;

TARN_TEST_MAIN(TestServedPlaces)
#include "test_served_places.moc"
