/*
 * Runs the root check over pairs of remote and path, and compares its verdict: stopped, with a
 * kind and the place as text, or allowed. The local roots come from a source function that check()
 * installs for each row and cleanup() takes away again. The last test goes through checkItem()
 * with no source installed, so there the item's own tab root decides.
 */
#include "test_env.h"

#include "model/remote_item.h"
#include "model/root_guard.h"

// Which places the root check stops, for every kind of root and every way a
// path can lead to one; names with blanks, "\" or ":" are never taken for
// another name.
class TestRootGuard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after every row as well as after every plain slot. The source is set
    // through a static function and would otherwise stay in force for the next test.
    void cleanup() { RootGuard::setLocalRootsSource({}); }

    void check_data()
    {
        QTest::addColumn<QString>("fs");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("hit"); // "root", "holds", "leaves" or "" (allowed)
        QTest::addColumn<QString>("place");
        QTest::newRow("remote root") << "left" << "" << "root" << "left:";
        QTest::newRow("remote root, fs with colon") << "left:" << "/" << "root" << "left:/";
        // "a/./.." goes one level down and one up, which ends on the root; "a/../.." below goes
        // one further up and counts as leaving it. The place keeps the dots as they were given.
        QTest::newRow("remote root by dots") << "left:" << "a/./.." << "root" << "left:a/./..";
        QTest::newRow("fs holding the path") << "left:docs/.." << "" << "root" << "left:docs/..";
        QTest::newRow("leaves the root") << "left:" << "a/../.." << "leaves" << "left:a/../..";
        QTest::newRow("on-the-fly backend root") << ":memory:" << "" << "root" << ":memory:";
        QTest::newRow("on-the-fly backend folder") << ":memory:" << "bucket" << "" << "";
        QTest::newRow("drive root") << "C:/" << "" << "root" << "C:/";
        QTest::newRow("slash") << "/" << "" << "root" << "/";
        QTest::newRow("slash by dots") << "/" << "tmp/.." << "root" << "/tmp/..";
        QTest::newRow("absolute local fs") << "/srv/home/me" << "" << "root" << "/srv/home/me";
        // From here the rows lean on the two roots set in check(), /srv/home/me and /mnt/cloud. A
        // root itself is "root", a folder above one is "holds", and a folder below one is allowed.
        QTest::newRow("home") << "/" << "srv/home/me" << "root" << "/srv/home/me";
        QTest::newRow("home with a trailing slash") << "/" << "srv/home/me/" << "root" << "/srv/home/me/";
        QTest::newRow("folder holding home") << "/" << "srv/home" << "holds" << "/srv/home";
        QTest::newRow("mount point") << "/" << "mnt/cloud" << "root" << "/mnt/cloud";
        QTest::newRow("mount point's folder") << "/" << "mnt" << "holds" << "/mnt";
        QTest::newRow("inside home") << "/" << "srv/home/me/docs" << "" << "";
        // Names are compared exactly, so trimming the blank, or ignoring case in the next row,
        // would wrongly stop a different folder.
        QTest::newRow("home's sibling with a blank") << "/" << "srv/home/me " << "" << "";
        QTest::newRow("home's name by case") << "/" << "srv/home/Me" << "" << "";
        // The local roots apply to local places only; the same path on a remote is an ordinary
        // folder.
        QTest::newRow("home on a remote is no home") << "left" << "srv/home/me" << "" << "";
        QTest::newRow("trailing blank") << "left" << "trail " << "" << "";
        QTest::newRow("blank segment") << "left" << " " << "" << "";
        // The path is a single name made of a letter, a backslash and two dots. Were the backslash
        // taken as a separator, it would lead back to the root and be stopped.
        QTest::newRow("backslash is a name character") << "left" << "a\\.." << "" << "";
        QTest::newRow("colon in a name") << "left" << "co:lon" << "" << "";
        QTest::newRow("dots as a name part") << "left" << "...." << "" << "";
    }
    void check()
    {
        QFETCH(QString, fs);
        QFETCH(QString, path);
        QFETCH(QString, hit);
        QFETCH(QString, place);
        RootGuard::setLocalRootsSource([] { return QStringList{QStringLiteral("/srv/home/me"), QStringLiteral("/mnt/cloud")}; });
        const std::optional<RootGuard::Hit> h = RootGuard::check(fs, path);
        if (hit.isEmpty()) {
            // The place is read only if there is a hit, since dereferencing an empty optional is
            // undefined.
            QVERIFY2(!h, qPrintable(h ? h->place : QString()));
            return;
        }
        QVERIFY(h);
        // A text other than "root" or "holds" ends up as leavesRoot, so a misspelt table entry
        // would be compared with that kind.
        const RootGuard::Hit::Kind kind = hit == QLatin1String("root")    ? RootGuard::Hit::Kind::root
                                          : hit == QLatin1String("holds") ? RootGuard::Hit::Kind::holdsRoot
                                                                          : RootGuard::Hit::Kind::leavesRoot;
        QCOMPARE(h->kind, kind);
        QCOMPARE(h->place, place);
    }

    // A tab's root node is a root whatever its path: the Local Disk home
    // node, a local cloud folder, a volume.
    void tabRootNodes()
    {
        RemoteItem::Fields f;
        f.isLocal = true;
        f.path = QStringLiteral("home/me");
        // This item stands for the tab's root, and its path is the one that the node's path is
        // measured against.
        auto homeRoot = std::make_shared<RemoteItem>(QStringLiteral("/"), QStringLiteral("local"), f);
        FileItem node;
        node.Remote = QStringLiteral("/");
        node.Path = QStringLiteral("home/me");
        node.IsDir = true;
        node.remoteItem = homeRoot;
        QVERIFY(RootGuard::checkItem(node));
        // The dots are resolved before the comparison: home/me/x/.. is home/me again and is
        // stopped, while home/me/x and the name with a trailing blank are allowed.
        node.Path = QStringLiteral("home/me/x/..");
        QVERIFY(RootGuard::checkItem(node));
        node.Path = QStringLiteral("home/me/x");
        QVERIFY(!RootGuard::checkItem(node));
        node.Path = QStringLiteral("home/me ");
        QVERIFY(!RootGuard::checkItem(node));
    }
};

TARN_TEST_MAIN(TestRootGuard)
#include "test_root_guard.moc"
