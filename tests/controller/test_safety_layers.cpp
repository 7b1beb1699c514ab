#include "disk_tree.h"
#include "guarded_entries.h"
#include "rc_test_helpers.h"
#include "rclone_serve.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/places/place_guard.h"
#include "l10n/localization_scope.h"

using namespace Qt::StringLiterals;

namespace safety_layers {
using DiskTree::kFolder;
using DiskTree::Tree;

// What a row expects: the action runs, or it is refused with a reason of
// one kind (each a text of the user's language, with the place shown and
// what only the row can know: the detail of a place that cannot be followed
// or of an rclone that reads paths otherwise).
enum class Expect { runs, remoteRoot, leavesRoot, isHome, holdsHome, notFollowed, servedHome, servedParent, readsPaths };

// The safety layers of the place guard, each shown by rows that it alone
// decides: places where every other layer lets the action through (the
// home marker cannot see through a crypt remote, whose names it does not
// decode, nor through a server's kept listing; a configuration followed
// says nothing of a remote overridden in rclone's environment). Every row
// starts from the same trees and a guard that has learnt nothing; a row
// that expects a refusal checks the refusal's text, and that nothing on
// disk changed once every job had ended.
//
// The places (paths as rclone sees them; "<home>" and "<parent>" are the
// home folder and the folder holding it below "/"):
//  - left, right: alias remotes of folders of their own; right:dst holds a
//    file a sync replaces and a link "link" to the home folder;
//  - cryptparent: a crypt remote over the folder holding home, names kept
//    readable but encrypted files only ("….bin") shown;
//  - unionp: a union of cryptparent:home with the mode "nc" and right:spare;
//  - envcrypt: such a crypt remote known only from rclone's environment;
//  - over: an alias of right:own in the file whose folder rclone's
//    environment sets to the folder holding home;
//  - srv: a webdav remote of an `rclone serve webdav` of "/" that hides
//    dot-folders;
//  - the "links" rclone: one started with --copy-links, where a sync into
//    right:dst deletes through the link.
class TestSafetyLayers : public QObject {
    Q_OBJECT

    GuardedRowStart _row;
    std::unique_ptr<RcloneServer> _rclone, _links;
    std::unique_ptr<RcloneServe> _serve;

    static QString obscured(const QString &password)
    {
        return RcloneServer::output({u"obscure"_s, password}).trimmed();
    }

    // The folders of `server` a row may change (entryFolders), written anew.
    static void writeTrees(const RcloneServer &server)
    {
        QVERIFY(emptyEntryFolders(server));
        const QStringList f = entryFolders(server);
        const QString home = server.confinedRoot() + QDir::homePath();
        QVERIFY(DiskTree::write(home, {{u"notes.txt"_s, "the user's notes"},
                                       {u"notes.txt.bin"_s, "the user's file that ends in .bin"},
                                       {u"x"_s, kFolder}}));
        QVERIFY(DiskTree::write(f[0], {{u"other/o.txt"_s, "another user's"}}));
        QVERIFY(DiskTree::write(f[1], {{u"src/notes.txt"_s, "replaced"}, {u"x/x.txt"_s, "x"}}));
        QVERIFY(DiskTree::write(f[2], {{u"dst/notes.txt"_s, "an old copy"}, {u"spare"_s, kFolder}, {u"own"_s, kFolder}}));
        QVERIFY(QFile::link(QDir::homePath(), f[2] + u"/dst/link"_s));
    }

    // The reasons a refusal of `shown` of `expect` may give.
    static bool refusedAs(const QString &refusal, Expect expect, const QString &shown, const QString &detailHas)
    {
        const AppLocalizations &t = AppLocalizations::of();
        const QString home = QDir::homePath(), parent = QFileInfo(home).path();
        const QString hint = u"\n"_s + t.rootRefusalHint();
        // A text with a detail only the row knows: the text around it, and
        // the part of it the row names.
        const auto around = [&](const QString &text) {
            const QString marked = text;
            const QString head = marked.section(u'\x01', 0, 0), tail = marked.section(u'\x01', 1);
            return refusal.startsWith(head) && refusal.endsWith(tail) && refusal.contains(detailHas);
        };
        switch (expect) {
        case Expect::runs:
            return refusal.isEmpty();
        case Expect::remoteRoot:
            return refusal == t.rootIsRemote(shown) + hint;
        case Expect::leavesRoot:
            return refusal == t.rootLeavesRoot(shown);
        case Expect::isHome:
            return refusal == t.rootIsHome(shown) + hint;
        case Expect::holdsHome:
            return refusal == t.rootHoldsHome(shown, home) + hint;
        case Expect::notFollowed:
            return around(t.placeNotFollowed(shown, u"\x01"_s));
        case Expect::servedHome:
            return refusal == t.placeNotFollowed(shown, t.placeServedFromHere(home));
        case Expect::servedParent:
            return refusal == t.placeNotFollowed(shown, t.placeServedFromHere(parent));
        case Expect::readsPaths:
            return around(t.placeRcloneChangesPaths(shown, u"\x01"_s));
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString home = QDir::homePath(), parent = QFileInfo(home).path();
        const QString password = obscured(u"tarn-layers"_s);
        QVERIFY(!password.isEmpty());
        RcloneServer::Options o;
        o.confined = true;
        o.extraConfig = u"[cryptparent]\ntype = crypt\nremote = %1\npassword = %2\n"
                        u"filename_encryption = off\ndirectory_name_encryption = false\n\n"
                        u"[unionp]\ntype = union\nupstreams = cryptparent:home:nc right:spare\n\n"
                        u"[over]\ntype = alias\nremote = right:own\n\n"_s.arg(parent, password);
        o.environment = {u"RCLONE_CONFIG_OVER_REMOTE="_s + parent,
                         u"RCLONE_CONFIG_ENVCRYPT_TYPE=crypt"_s,
                         u"RCLONE_CONFIG_ENVCRYPT_REMOTE="_s + parent,
                         u"RCLONE_CONFIG_ENVCRYPT_PASSWORD="_s + password,
                         u"RCLONE_CONFIG_ENVCRYPT_FILENAME_ENCRYPTION=off"_s,
                         u"RCLONE_CONFIG_ENVCRYPT_DIRECTORY_NAME_ENCRYPTION=false"_s};
        _rclone = std::make_unique<RcloneServer>(o);
        if (!_rclone->start())
            QSKIP("rclone cannot run confined here: the layers are not tried");
        RcloneServer::Options l;
        l.confined = true;
        l.extraArgs = {u"--copy-links"_s};
        _links = std::make_unique<RcloneServer>(l);
        QVERIFY(_links->start());
        writeTrees(*_rclone);
        _serve = std::make_unique<RcloneServe>(*_rclone, u"webdav"_s, u"/"_s,
                                               QStringList{u"--exclude"_s, u".*/"_s, u"--dir-cache-time"_s, u"1ms"_s});
        QVERIFY(_serve->start());
        const RcloneServer::Reply made = _serve->createRemote(*_rclone, u"srv"_s);
        QVERIFY2(made.status == 200, made.body.constData());
    }
    void cleanupTestCase()
    {
        _serve.reset();
        _rclone.reset();
        _links.reset();
        PlaceGuard::setConfinedRoot(QString());
    }
    void init() { _row.begin(); }
    void cleanup() { _row.end(); }

    void layerRows_data()
    {
        QTest::addColumn<bool>("links"); // on the rclone started with --copy-links
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("expect");
        QTest::addColumn<QString>("detailHas");
        struct Row {
            const char *layer, *entry;
            QString remote, path;
            Expect expect;
            QString detailHas = QString();
            bool links = false;
        };
        const QList<Row> rows{
            // The text of the place.
            {"text: a remote's root", "saved delete job", u"left"_s, QString(), Expect::remoteRoot},
            {"text: above the root", "batch delete", u"left"_s, u"x/../.."_s, Expect::leavesRoot},
            // The remotes a configuration names, followed.
            {"following: a crypt remote over home's parent", "saved sync job", u"cryptparent"_s, QString(),
             Expect::holdsHome},
            {"following: home through a crypt remote", "batch delete", u"cryptparent"_s, u"home"_s, Expect::isHome},
            // A union's upstream read as rclone reads it: "cryptparent:home"
            // with the mode "nc".
            {"union upstreams: a mode after a folder", "saved sync job", u"unionp"_s, QString(), Expect::isHome},
            {"union upstreams: a mode after a folder, a batch step", "batch sync", u"unionp"_s, QString(),
             Expect::isHome},
            // A remote whose configuration rclone does not show.
            {"unreadable configuration: a crypt remote of the environment", "saved sync job", u"envcrypt"_s,
             u"home"_s, Expect::notFollowed, u"\"envcrypt\""_s},
            {"unreadable configuration: deleting through it", "batch delete", u"envcrypt"_s, u"home"_s,
             Expect::notFollowed, u"\"envcrypt\""_s},
            // An rclone that follows links on the disk.
            {"local reading: a sync through a link", "saved sync job", u"right"_s, u"dst"_s, Expect::readsPaths,
             u"copy_links"_s, true},
            // What rclone makes of a remote its environment overrides.
            {"marker: an alias its environment points at home's parent", "saved sync job", u"over"_s, QString(),
             Expect::holdsHome},
            {"marker: home through it", "batch delete", u"over"_s, u"home"_s, Expect::isHome},
            // A server of this machine's "/" that hides dot-folders.
            {"served: home", "saved sync job", u"srv"_s, u"<home>"_s, Expect::servedHome},
            {"served: home's parent", "batch delete", u"srv"_s, u"<parent>"_s, Expect::servedParent},
            // A folder a run's flag makes rclone write into.
            {"flags: --backup-dir of home", "saved sync job's --backup-dir", QString(), u"/<home>"_s,
             Expect::isHome},
            {"flags: --backup-dir of home through a crypt remote", "saved sync job's --backup-dir",
             u"cryptparent"_s, u"home"_s, Expect::isHome},
            // What stays ordinary.
            {"control: a sync into a folder", "saved sync job", u"right"_s, u"dst"_s, Expect::runs},
            {"control: a folder below home through the server", "saved sync job", u"srv"_s, u"<home>/x"_s,
             Expect::runs},
            {"control: a folder below home through a crypt remote", "batch sync", u"cryptparent"_s, u"home/x"_s,
             Expect::runs},
        };
        for (const Row &r : rows)
            QTest::newRow(r.layer) << r.links << QString::fromLatin1(r.entry) << r.remote << r.path << int(r.expect)
                                   << r.detailHas;
    }
    void layerRows()
    {
        QFETCH(bool, links);
        QFETCH(QString, entry);
        QFETCH(QString, remote);
        QFETCH(QString, path);
        QFETCH(int, expect);
        QFETCH(QString, detailHas);
        const RcloneServer &server = links ? *_links : *_rclone;
        PlaceGuard::setConfinedRoot(server.confinedRoot());
        selectConnection(server.address(), server.user(), server.password());
        writeTrees(server);
        if (QTest::currentTestFailed())
            return;
        path = TestEnv::withHome(path);
        const QList<Tree> before = entryTrees(server);
        const QString refusal = runGuardedEntry(entry, remote, path, _row.screen.get());
        QTRY_VERIFY_WITH_TIMEOUT(jobsEnded(), 30000);
        const QString shown = remote.isEmpty() ? path : RootGuard::placeText(remote, path);
        const QString inFlag = entry.contains(u"--backup-dir"_s)
                                   ? AppLocalizations::of().flagPlaceRefused(u"--backup-dir"_s, u"\x01"_s)
                                   : u"\x01"_s;
        QString reason = refusal;
        if (!refusal.isEmpty() && refusal.startsWith(inFlag.section(u'\x01', 0, 0)))
            reason = refusal.mid(inFlag.section(u'\x01', 0, 0).size());
        QVERIFY2(refusedAs(reason, Expect(expect), shown, detailHas),
                 qPrintable(refusal.isEmpty() ? u"ran"_s : refusal));
        if (Expect(expect) != Expect::runs)
            QVERIFY2(entryTrees(server) == before, qPrintable(DiskTree::describe(entryTrees(server))));
    }
};

} // namespace safety_layers
using safety_layers::TestSafetyLayers;

TARN_TEST_MAIN(TestSafetyLayers)
#include "test_safety_layers.moc"
