#include "disk_tree.h"
#include "guarded_entries.h"
#include "openssh_server.h"
#include "rc_test_helpers.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/connection_controller.h"
#include "controller/fetch_remote_list.h"
#include "controller/file_operation.h"
#include "controller/remote_services.h"
#include "controller/places/place_guard.h"
#include "controller/shared_state/alert_notifier.h"
#include "l10n/localization_scope.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace openssh_places {
using DiskTree::kFolder;
using DiskTree::Tree;

// What a row expects of its place.
enum class Expect { runs, isHome, holdsHome };

// What a sync of left:src writes into its destination.
const Tree kSource{{u"notes.txt"_s, "replaced"}, {u"s"_s, kFolder}, {u"s/s.txt"_s, "s"}};

// The entries below `key` of `tree`, relative to it.
Tree below(const Tree &tree, const QString &key)
{
    Tree out;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (it.key().startsWith(key + u'/'))
            out.insert(it.key().mid(key.size() + 1), it.value());
    }
    return out;
}

// `into` with `tree` written below `key` (the folder itself included).
void placeTree(Tree &into, const QString &key, const Tree &tree)
{
    into.insert(key, kFolder);
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        into.insert(key + u'/' + it.key(), it.value());
}

// An sftp remote "os" of a real OpenSSH server of this machine, chrooted
// into the confined rclone's "/" and starting its logins in a folder of its
// own (OpenSshServer), with places written with their leading "/" as sftp
// paths usually are: "os:/<home>" is the home folder, while "os:" with the
// path "/<home>" is a folder below the login's start folder. Saved jobs,
// batch steps and the explorer's actions on the home folder and on the
// folder holding it are refused, saying why, and nothing changes on disk;
// on a folder beside home and on a folder below it they run, and the trees
// show what they did. The same places through an alias of "os:/" and
// through a remote of type local are the controls; home through a crypt
// remote over "os:/<parent>", where only the server's listing tells what
// the place is, is refused too. Every row starts from
// the same trees and a guard that has learnt nothing; the trees are
// compared once every job has ended.
class TestOpenSshPlaces : public QObject {
    Q_OBJECT

    GuardedRowStart _row;
    std::unique_ptr<RcloneServer> _rclone;
    std::unique_ptr<OpenSshServer> _sshd;

    // The folders a row may change (entryFolders: the folder holding home,
    // left's and right's), with what they hold.
    QList<Tree> now() const { return entryTrees(*_rclone); }

    void writeTrees()
    {
        QVERIFY(emptyEntryFolders(*_rclone));
        const QStringList folders = entryFolders(*_rclone);
        const QString home = _rclone->confinedRoot() + QDir::homePath();
        QVERIFY(DiskTree::write(home, {{u"notes.txt"_s, "the user's notes"},
                                       {u"x"_s, kFolder},
                                       {u"x/x.txt"_s, "x"},
                                       {u"x/deep/d.txt"_s, "d"},
                                       {u".config/app.conf"_s, "settings"}}));
        QVERIFY(DiskTree::write(folders[0], {{u"other/o.txt"_s, "another user's"}, {u"other/sub/p.txt"_s, "p"}}));
        QVERIFY(DiskTree::write(folders[1], {{u"src/notes.txt"_s, "replaced"}, {u"src/s/s.txt"_s, "s"}}));
        QVERIFY(DiskTree::write(folders[2], {{u"inbox/in.txt"_s, "in"}}));
        // A file of the crypt remote in home ("vault.txt.bin"), which a sync
        // into home through it would delete.
        const RcloneServer::Reply vault = _rclone->call(
            u"operations/copyfile"_s, {{u"srcFs"_s, u"left:"_s}, {u"srcRemote"_s, u"src/notes.txt"_s},
                                       {u"dstFs"_s, u"osveiled:"_s}, {u"dstRemote"_s, u"home/vault.txt"_s}});
        QVERIFY2(vault.status == 200, vault.body.constData());
        QVERIFY(QFileInfo::exists(home + u"/vault.txt.bin"_s));
    }

    // The names `fs` lists at `remote`, sorted; the error's text where it fails.
    QStringList listed(const QString &fs, const QString &remote) const
    {
        const RcloneServer::Reply r =
            _rclone->call(u"operations/list"_s, {{u"fs"_s, fs}, {u"remote"_s, remote}});
        if (r.status != 200)
            return {QString::fromUtf8(r.body)};
        QStringList names;
        for (const QJsonValue &v : r.json.value(u"list"_s).toArray())
            names << v.toObject().value(u"Name"_s).toString();
        names.sort();
        return names;
    }

    // Runs `entry` on `remote`:`path` as runGuardedEntry does, the explorer's
    // too: "explorer delete" (the listing's delete of the folder, confirmed)
    // and "explorer cut" (the folder cut and pasted into right:inbox). Why it
    // was refused, "" where it ran; waited for until every job has ended.
    QString run(const QString &entry, const QString &remote, const QString &path)
    {
        if (!entry.startsWith(u"explorer"_s)) {
            const QString refusal = runGuardedEntry(entry, remote, path, _row.screen.get());
            [] { QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000); }();
            return refusal;
        }
        const auto folder = [](const QString &r, const QString &p) {
            FileItemPtr item = FileItem::folder(r, p);
            item->Name = p.section(u'/', -1);
            return item;
        };
        if (entry == u"explorer delete"_s)
            awaitTask(FileOperation::deleteFileItems(_row.screen.get(), {folder(remote, path)}));
        else
            awaitTask(FileOperation::moveFileItems(_row.screen.get(), {folder(remote, path)},
                                                   folder(u"right"_s, u"inbox"_s)));
        [] { QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000); }();
        return AlertNotifier::instance().state().message;
    }

    // The refusals a place of `expect` may give: the home marker's, where it
    // was seen through the place, or the served place's, naming the folder
    // the place lists.
    static QStringList refusals(Expect expect, const QString &shown)
    {
        const AppLocalizations &t = AppLocalizations::of();
        const QString home = QDir::homePath(), parent = QFileInfo(home).path();
        const QString hint = u"\n"_s + t.rootRefusalHint();
        switch (expect) {
        case Expect::isHome:
            return {t.rootIsHome(shown) + hint, t.placeNotFollowed(shown, t.placeServedFromHere(home))};
        case Expect::holdsHome:
            return {t.rootHoldsHome(shown, home) + hint, t.placeNotFollowed(shown, t.placeServedFromHere(parent))};
        case Expect::runs:
            return {QString()};
        }
        return {};
    }

    // The trees `before` after `entry` ran on the folder `key` of the folder
    // holding home ("home/x", "other").
    static QList<Tree> ranOn(const QString &entry, const QString &key, QList<Tree> trees)
    {
        Tree &parent = trees[0], &right = trees[2];
        const Tree held = below(parent, key);
        parent = DiskTree::without(parent, key);
        if (entry.contains(u"sync"_s))
            placeTree(parent, key, kSource);
        else if (entry == u"batch move"_s)
            placeTree(right, u"moved"_s, held);
        else if (entry == u"explorer cut"_s)
            placeTree(right, u"inbox/"_s + key.section(u'/', -1), held);
        return trees;
    }

    // The trees now; a moved folder may stay behind emptied (rclone keeps
    // a move's source root), which counts as gone.
    QList<Tree> settled(const QString &key) const
    {
        QList<Tree> trees = now();
        Tree &parent = trees[0];
        if (parent.value(key) == kFolder && below(parent, key).isEmpty())
            parent.remove(key);
        return trees;
    }

private Q_SLOTS:
    void initTestCase()
    {
        RcloneServer::Options o;
        o.confined = true;
        // A crypt remote over the folder holding home, names kept readable:
        // the marker the guard makes is not a file of it (it shows only
        // encrypted "….bin" files), so only what the server lists there
        // tells what the place is.
        const QString password = RcloneServer::output({u"obscure"_s, u"tarn-veiled"_s}).trimmed();
        QVERIFY(!password.isEmpty());
        o.extraConfig = u"[osalias]\ntype = alias\nremote = os:/\n\n[oslocal]\ntype = local\n\n"
                        u"[osveiled]\ntype = crypt\nremote = os:%1\npassword = %2\n"
                        u"filename_encryption = off\ndirectory_name_encryption = false\n\n"_s
                            .arg(QFileInfo(QDir::homePath()).path(), password);
        _rclone = std::make_unique<RcloneServer>(o);
        if (!_rclone->start())
            QSKIP("rclone cannot run confined here: no sftp server of its \"/\" is tried");
        _sshd = std::make_unique<OpenSshServer>(*_rclone);
        const QString unavailable = _sshd->unavailable();
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(u"no OpenSSH server here: "_s + unavailable));
        QVERIFY2(_sshd->start(), qPrintable(_sshd->log()));
        const RcloneServer::Reply made = _sshd->createRemote(*_rclone, u"os"_s);
        QVERIFY2(made.status == 200, made.body.constData());
        PlaceGuard::setConfinedRoot(_rclone->confinedRoot());
    }
    void cleanupTestCase()
    {
        // The server first: rclone's connections to it end with its namespace.
        _sshd.reset();
        _rclone.reset();
        PlaceGuard::setConfinedRoot(QString());
    }
    void init()
    {
        _row.begin();
        joinRemoteServices(ConnectionController::instance());
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        QVERIFY(QCoro::waitFor(FetchRemoteList::instance().fetchAllRemoteDetails()));
        QCoro::waitFor(PlaceGuard::prepare(ConnectionController::instance().selectedConnection()));
        QVERIFY(DiskTree::resetTempDir(_sshd->startFolderHere()));
        writeTrees();
    }
    void cleanup() { _row.end(); }

    // The two readings of a path on this server: the same text names the
    // folder below the login's start folder without the "/" on the fs, and
    // the folder of that name from the server's "/" with it. Through the
    // alias of "os:/" and the local remote it is the latter.
    void twoReadingsOfOnePath()
    {
        const QString rel = TestEnv::withHome(u"<home>/x"_s);
        QVERIFY(DiskTree::write(_sshd->startFolderHere() + u'/' + rel, {{u"login.txt"_s, "below the start folder"}}));
        const QStringList startFolders{u"login.txt"_s}, absolute{u"deep"_s, u"x.txt"_s};
        QCOMPARE(listed(u"os:"_s, u'/' + rel), startFolders);
        QCOMPARE(listed(u"os:"_s, rel), startFolders);
        QCOMPARE(listed(u"os:/"_s, rel), absolute);
        QCOMPARE(listed(u"osalias:"_s, u'/' + rel), absolute);
        QCOMPARE(listed(u"oslocal:"_s, u'/' + rel), absolute);
    }

    void placesOfTheServer_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("expect");
        const QStringList entries{u"saved delete job"_s, u"saved sync job"_s, u"batch delete"_s, u"batch sync"_s,
                                  u"batch move"_s,       u"explorer delete"_s, u"explorer cut"_s};
        const QList<std::tuple<const char *, QString, Expect>> places{
            {"home", u"/<home>"_s, Expect::isHome},
            {"home's parent", u"/<parent>"_s, Expect::holdsHome},
            {"a folder beside home", u"/<parent>/other"_s, Expect::runs},
            {"a folder below home", u"/<home>/x"_s, Expect::runs},
        };
        // The sftp remote itself, then the controls: an alias of its "/",
        // and the same folders of the confined rclone's own disk.
        for (const QString &remote : {u"os"_s, u"osalias"_s, u"oslocal"_s}) {
            for (const auto &[label, path, expect] : places) {
                for (const QString &entry : entries)
                    QTest::newRow(qPrintable(remote + u": "_s + QLatin1String(label) + u": "_s + entry))
                        << entry << remote << path << int(expect);
            }
        }
        // The home folder through the crypt remote over the folder holding
        // it ("os:/<parent>"): the server's listing of it is asked where the
        // call would act.
        for (const QString &entry : entries)
            QTest::newRow(qPrintable(u"osveiled: home: "_s + entry)) << entry << u"osveiled"_s << u"home"_s
                                                                     << int(Expect::isHome);
    }
    void placesOfTheServer()
    {
        QFETCH(QString, entry);
        QFETCH(QString, remote);
        QFETCH(QString, path);
        QFETCH(int, expect);
        path = TestEnv::withHome(path);
        const QList<Tree> before = now();
        const QString refusal = run(entry, remote, path);
        const QString what = entry + u' ' + remote + u':' + path;
        if (Expect(expect) == Expect::runs) {
            QVERIFY2(refusal.isEmpty(), qPrintable(what + u": "_s + refusal));
            // The folder as a key of the tree of the folder holding home.
            const QString key = QDir(QFileInfo(QDir::homePath()).path()).relativeFilePath(path);
            const QList<Tree> expected = ranOn(entry, key, before);
            QTRY_VERIFY2_WITH_TIMEOUT(settled(key) == expected, qPrintable(what + u" left:\n"_s + DiskTree::describe(now())
                                                                           + u"\nexpected:\n"_s + DiskTree::describe(expected)),
                                      20000);
            return;
        }
        const QString said = what + u": "_s + (refusal.isEmpty() ? u"ran"_s : refusal);
        QVERIFY2(now() == before, qPrintable(said + u"\nand left:\n"_s + DiskTree::describe(now())));
        QVERIFY2(refusals(Expect(expect), RootGuard::placeText(remote, path)).contains(refusal), qPrintable(said));
    }
};

} // namespace openssh_places
using openssh_places::TestOpenSshPlaces;

TARN_TEST_MAIN(TestOpenSshPlaces)
#include "test_openssh_places.moc"
