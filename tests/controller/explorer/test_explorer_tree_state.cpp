/*
 * Checks which folders the explorer tree asks rclone for and which rows it then shows. One rclone
 * server with the remotes left and right serves the whole run, and its data folders are shared, so
 * a directory made by one test is still there for later ones unless it is removed. Each tree gets
 * a lister that notes the request before passing it to rclone, so a test can compare the noted
 * requests with the visible rows. Tests wait on the returned task where a call gives one, and poll
 * where a press, a tap or a reload mark starts the work.
 */
#include "controller/rc_test_helpers.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/explorer/explorer_tree_model.h"
#include "controller/explorer/explorer_tree_state.h"
#include "controller/explorer/explorer_view_state.h"
#include "util/clock.h"

#include <QDir>
#include <QSignalSpy>

namespace {
using Expander = ExplorerTreeState::Expander;

// One string per visible row, top to bottom: two blanks per depth level, then remote, colon and
// path. A folder "docs/a" at depth 2 on right gives "    right:docs/a", so one comparison covers
// order, nesting and identity.
QStringList rowTexts(const ExplorerTreeState &tree)
{
    QStringList out;
    for (const ExplorerTreeState::Row &r : tree.visibleRows())
        out << QString(r.depth * 2, QLatin1Char(' ')) + r.item->Remote.value_or(QString()) + QLatin1Char(':') +
                   r.item->Path;
    return out;
}

// Searches visible rows only: a folder below a collapsed or unlisted parent gives nullptr. Tests
// therefore load parents before children, or keep the pointer before they collapse a parent.
FileItemPtr node(const ExplorerTreeState &tree, const QString &remote, const QString &path)
{
    for (const ExplorerTreeState::Row &r : tree.visibleRows()) {
        if (r.item->Remote == remote && r.item->Path == path)
            return r.item;
    }
    return nullptr;
}

// Also gives unloaded when no visible row matches, so that value alone does not prove that the row
// is there.
Expander expanderOf(const ExplorerTreeState &tree, const QString &remote, const QString &path)
{
    for (const ExplorerTreeState::Row &r : tree.visibleRows()) {
        if (r.item->Remote == remote && r.item->Path == path)
            return r.expander;
    }
    return Expander::unloaded;
}

RemoteItemPtr treeRemote(const QString &name)
{
    return std::make_shared<RemoteItem>(name, QStringLiteral("alias"));
}
} // namespace

// The folder tree's state against a real rclone: lazy loading, the cache and
// its pruning, marked reloads, failures, the way down to a folder.
class TestExplorerTreeState : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<RcloneServer> _rclone;
    // Owns the object that GlobalWidgetRef points to, so it has to live until cleanupTestCase
    // clears that reference.
    std::unique_ptr<QObject> _page;
    // Every folder the lister was asked for, as "remote:path", in the order of the requests.
    QStringList _listed;

    // Builds a tree over the given roots without loading anything; a test calls start() or loads
    // single nodes itself. The lister captures this, so the tree must not outlive the test object.
    std::unique_ptr<ExplorerTreeState> makeTree(const QList<RemoteItemPtr> &roots)
    {
        QList<FileItemPtr> folders;
        for (const RemoteItemPtr &r : roots)
            folders << ExplorerViewState::buildRootFolder(r);
        // The 1 is the version of the root list, which newRootsAndLocalRefresh relies on when it
        // offers version 1 again.
        auto tree = std::make_unique<ExplorerTreeState>(folders, 1);
        tree->setLister([this](FileItemPtr f) {
            // Noted before rclone is asked, so a listing that fails is counted too.
            _listed << f->Remote.value_or(QString()) + QLatin1Char(':') + f->Path;
            return ExplorerTreeState::listFoldersWithRclone(f);
        });
        return tree;
    }
    void writeDirs(const QString &remote, const QStringList &dirs)
    {
        for (const QString &d : dirs)
            QVERIFY(QDir().mkpath(_rclone->dataDir(remote) + QLatin1Char('/') + d));
    }

private Q_SLOTS:
    // The order matters: the server has to run before its data folders are filled and its address
    // is read for the connection.
    void initTestCase()
    {
        TestEnv::freshPreferences();
        _page = std::make_unique<QObject>();
        GlobalWidgetRef::set(_page.get());
        _rclone = std::make_unique<RcloneServer>();
        QVERIFY(_rclone->start());
        // The names are chosen to collide: "jo" and "joe" here, "ab" and "abc" on right, catch
        // path matching by bare text prefix, and "docs" on both remotes catches matching by path
        // alone. "leafy" gets a file but no subfolder.
        writeDirs(QStringLiteral("left"), {"docs/a/deep", "docs/B", "Users/jo/x", "Users/joe/y", "leafy"});
        QVERIFY(_rclone->writeFile(QStringLiteral("left"), QStringLiteral("leafy/file.txt"), "not a folder"));
        writeDirs(QStringLiteral("right"), {"docs/a/deep", "ab/x", "abc/d", "other"});
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
    }
    void cleanupTestCase()
    {
        _rclone.reset();
        ConnectionController::resetInstance();
        GlobalWidgetRef::set(nullptr);
    }
    // Qt Test runs this before each test function, so the request counts below start from zero.
    void init() { _listed.clear(); }

    void firstLoadOpensRemoteRootsOnly()
    {
        auto remoteTab = makeTree({treeRemote(QStringLiteral("left")), treeRemote(QStringLiteral("right"))});
        QCoro::waitFor(remoteTab->start());
        QCOMPARE(_listed, (QStringList{"left:", "right:"}));
        QCOMPARE(expanderOf(*remoteTab, "left", ""), Expander::expanded);
        // Capitals sort before small letters, so "Users" comes ahead of "docs".
        QCOMPARE(rowTexts(*remoteTab).first(3), (QStringList{"left:", "  left:Users", "  left:docs"}));

        _listed.clear();
        RemoteItem::Fields f;
        f.isLocal = true;
        // mid(1) drops the leading "/", because the root's name "/" already supplies it: "/tmp/x"
        // becomes "tmp/x".
        f.path = _rclone->dataDir(QStringLiteral("left")).mid(1);
        f.options = QJsonObject{{kLocalVolumeOption, true}}; // a root of a folder of its own
        auto local = std::make_shared<RemoteItem>(QStringLiteral("/"), QStringLiteral("local"), f);
        auto localTab = makeTree({local, treeRemote(QStringLiteral("right"))});
        QCoro::waitFor(localTab->start());
        // With a local root in the tab, start() lists nothing, not even the remote root next to
        // it.
        QVERIFY(_listed.isEmpty());
        QCOMPARE(expanderOf(*localTab, "/", f.path), Expander::unloaded);
    }

    void cachedFoldersAreNotListedAgain()
    {
        auto tree = makeTree({treeRemote(QStringLiteral("left"))});
        QCoro::waitFor(tree->start());
        const FileItemPtr docs = node(*tree, "left", "docs");
        QCoro::waitFor(tree->loadTreeChildren(docs));
        QCOMPARE(expanderOf(*tree, "left", "docs"), Expander::expanded);
        tree->pressExpander(docs); // collapses, no listing
        QCOMPARE(expanderOf(*tree, "left", "docs"), Expander::collapsed);
        QCoro::waitFor(tree->loadTreeChildren(docs)); // cached: neither listed nor expanded
        QCOMPARE(expanderOf(*tree, "left", "docs"), Expander::collapsed);
        QCOMPARE(_listed, (QStringList{"left:", "left:docs"}));

        // A click on the name lists again and leaves the expansion as it was.
        tree->tapName(docs);
        QTRY_COMPARE(_listed.size(), 3);
        // The request is noted before the answer arrives, so the expansion is polled separately
        // from the count.
        QTRY_COMPARE(expanderOf(*tree, "left", "docs"), Expander::collapsed);
        tree->pressExpander(docs);
        tree->tapName(docs);
        QTRY_COMPARE(_listed.size(), 4);
        QTRY_COMPARE(expanderOf(*tree, "left", "docs"), Expander::expanded);

        // A folder without subfolders shows no expander, and pressing there does nothing.
        const FileItemPtr leafy = node(*tree, "left", "leafy");
        QCoro::waitFor(tree->loadTreeChildren(leafy));
        QCOMPARE(expanderOf(*tree, "left", "leafy"), Expander::leaf);
        tree->pressExpander(leafy);
        // Five requests in all: the root, docs, two taps on docs, and leafy. The press on the leaf
        // adds none.
        QCOMPARE(_listed.size(), 5);
    }

    void reloadDropsEntriesOfVanishedFolders()
    {
        const QString base = _rclone->dataDir(QStringLiteral("left"));
        writeDirs(QStringLiteral("left"), {"gone/jo/x/y", "gone/joe/z"});
        auto tree = makeTree({treeRemote(QStringLiteral("left"))});
        QCoro::waitFor(tree->start());
        // Each load also expands its node, which makes the child visible for the node() call on
        // the next line; the order cannot be changed.
        QCoro::waitFor(tree->loadTreeChildren(node(*tree, "left", "gone")));
        QCoro::waitFor(tree->loadTreeChildren(node(*tree, "left", "gone/jo")));
        QCoro::waitFor(tree->loadTreeChildren(node(*tree, "left", "gone/jo/x")));
        QCoro::waitFor(tree->loadTreeChildren(node(*tree, "left", "gone/joe")));
        const int before = tree->cacheSize();
        QVERIFY(QDir(base + QStringLiteral("/gone/jo")).removeRecursively());
        // The last argument asks for a new listing although the folder is cached. Without it the
        // cache would answer and the removed folder would go unnoticed.
        QCoro::waitFor(tree->loadTreeChildren(node(*tree, "left", "gone"), false, true));
        // Five folders were cached: the root, gone, gone/jo, gone/jo/x and gone/joe. Losing
        // gone/jo takes the entry below it along, which leaves three, while gone/joe stays
        // although its name starts with "gone/jo".
        QCOMPARE(tree->cacheSize(), before - 2);
        QVERIFY(!tree->hasEntry(*FileItem::folder(QStringLiteral("left"), QStringLiteral("gone/jo"))));
        QVERIFY(!tree->hasEntry(*FileItem::folder(QStringLiteral("left"), QStringLiteral("gone/jo/x"))));
        QVERIFY(tree->hasEntry(*FileItem::folder(QStringLiteral("left"), QStringLiteral("gone/joe"))));
    }

    void markedReloadMatchesRemoteAndPath()
    {
        auto tree = makeTree({treeRemote(QStringLiteral("left")), treeRemote(QStringLiteral("right"))});
        QCoro::waitFor(tree->start());
        QCoro::waitFor(tree->loadTreeChildren(node(*tree, "left", "docs")));
        QCoro::waitFor(tree->loadTreeChildren(node(*tree, "right", "docs")));
        _listed.clear();
        tree->reloadRequired(QStringLiteral("right"), QStringLiteral("docs"));
        QTRY_COMPARE(_listed, QStringList{"right:docs"});
        QVERIFY(!node(*tree, "right", "docs")->Dirty);
        QVERIFY(!node(*tree, "left", "docs")->Dirty);

        // A marked node that is hidden reloads when it shows again.
        const FileItemPtr leftDocs = node(*tree, "left", "docs");
        // Collapsing the root hides docs, which is why leftDocs was fetched first.
        tree->pressExpander(node(*tree, "left", ""));
        _listed.clear();
        tree->reloadRequired(QStringLiteral("left"), QStringLiteral("docs"));
        // Gives an unwanted listing time to show up; an empty list checked at once would prove
        // little.
        QTest::qWait(100);
        QVERIFY(_listed.isEmpty());
        QVERIFY(leftDocs->Dirty);
        tree->pressExpander(node(*tree, "left", ""));
        // Only docs is requested: the reopened root shows its children from the cache.
        QTRY_COMPARE(_listed, QStringList{"left:docs"});

        // No loaded node with that path: nothing is marked.
        _listed.clear();
        tree->reloadRequired(QStringLiteral("nowhere"), QStringLiteral("docs"));
        QTest::qWait(100);
        QVERIFY(_listed.isEmpty());
    }

    void failedListingKeepsTheCache()
    {
        ScaledClock fast(0.001);
        // Holds a pointer to fast, so it is declared after it and destroyed before it.
        ClockOverride clock(&fast);
        writeDirs(QStringLiteral("left"), {"brittle/inner"});
        auto tree = makeTree({treeRemote(QStringLiteral("left"))});
        QCoro::waitFor(tree->start());
        const FileItemPtr brittle = node(*tree, "left", "brittle");
        QCoro::waitFor(tree->loadTreeChildren(brittle));
        QCOMPARE(tree->cachedChildren(*brittle).size(), 1);
        QVERIFY(QDir(_rclone->dataDir(QStringLiteral("left")) + QStringLiteral("/brittle")).removeRecursively());
        QSignalSpy failed(tree.get(), &ExplorerTreeState::loadFailed);
        QCoro::waitFor(tree->loadTreeChildren(brittle, false, true));
        QCOMPARE(failed.size(), 1);
        QVERIFY(failed.first().first().toString().startsWith(QStringLiteral("Failed to load data: ")));
        // The folder is gone on disk, yet the child from the last good listing is still cached.
        QCOMPARE(tree->cachedChildren(*brittle).size(), 1);
        QVERIFY(!tree->isLoading(*brittle));

        // A folder whose first listing failed keeps its chevron to try again.
        auto missing = FileItem::folder(QStringLiteral("left"), QStringLiteral("never-was"));
        QCoro::waitFor(tree->loadTreeChildren(missing));
        // No entry is stored on failure, so the folder is not mistaken for one that was listed and
        // found empty.
        QVERIFY(!tree->hasEntry(*missing));
    }

    void wayDownToAFolder()
    {
        auto tree = makeTree({treeRemote(QStringLiteral("left")), treeRemote(QStringLiteral("right"))});
        const QList<FileItemPtr> roots = tree->rootFolders();
        // A root: the rows of the roots before it.
        QCOMPARE(QCoro::waitFor(tree->expandToFolder(roots[1])), std::optional<int>(1));
        QVERIFY(_listed.isEmpty());

        // Two levels down: the root's and the parent's subfolders are listed
        // and expanded; the row above the folder comes to the top.
        auto deep = FileItem::folder(QStringLiteral("right"), QStringLiteral("docs/a/deep"));
        deep->remoteItem = roots[1]->remoteItem;
        // left, right, ab, abc, docs, then a: the row above deep.
        QCOMPARE(QCoro::waitFor(tree->expandToFolder(deep)), std::optional<int>(5));
        // The target itself is not listed, only the folders above it.
        QCOMPARE(_listed, (QStringList{"right:", "right:docs", "right:docs/a"}));
        QCOMPARE(rowTexts(*tree).mid(0, 6), (QStringList{"left:", "right:", "  right:ab", "  right:abc",
                                                         "  right:docs", "    right:docs/a"}));

        // "abc/d" is not looked for inside its sibling "ab".
        _listed.clear();
        QCoro::waitFor(tree->loadTreeChildren(node(*tree, "right", "ab")));
        auto d = FileItem::folder(QStringLiteral("right"), QStringLiteral("abc/d"));
        d->remoteItem = roots[1]->remoteItem;
        // left, right, ab, x, then abc: the row above d.
        QCOMPARE(QCoro::waitFor(tree->expandToFolder(d)), std::optional<int>(4));
        // The root is missing here because its children were cached by the first descent.
        QCOMPARE(_listed, (QStringList{"right:ab", "right:abc"}));
        // Left was never opened and takes one row. Of ten visible rows the other nine belong to
        // right, its own root row included.
        QCOMPARE(tree->numberOfExpandedNodes(roots[1]), int(tree->visibleRows().size()) - 1);
    }

    void newRootsAndLocalRefresh()
    {
        RemoteItem::Fields f;
        f.isLocal = true;
        f.path = _rclone->dataDir(QStringLiteral("left")).mid(1);
        f.options = QJsonObject{{kLocalVolumeOption, true}}; // a root of a folder of its own
        auto local = std::make_shared<RemoteItem>(QStringLiteral("/"), QStringLiteral("local"), f);
        auto tree = makeTree({local, treeRemote(QStringLiteral("right"))});
        QCoro::waitFor(tree->loadTreeChildren(tree->rootFolders()[0]));
        QCoro::waitFor(tree->loadTreeChildren(tree->rootFolders()[1]));
        QCOMPARE(tree->cacheSize(), 2);
        tree->refreshTreeView();
        // The refresh drops the local root's entry and keeps the remote one.
        QCOMPARE(tree->cacheSize(), 1);
        QVERIFY(tree->hasEntry(*tree->rootFolders()[1]));
        QCOMPARE(expanderOf(*tree, "/", f.path), Expander::unloaded);

        // The same version keeps the old roots; a new one takes the new list.
        const QList<FileItemPtr> other{ExplorerViewState::buildRootFolder(treeRemote(QStringLiteral("left")))};
        tree->updateRoots(other, 1);
        QCOMPARE(tree->rootFolders().size(), 2);
        tree->updateRoots(other, 2);
        QCOMPARE(tree->rootFolders().size(), 1);
        QCOMPARE(tree->lastRootVersion(), 2);
    }

    void flatModelInsertsTheRowsBelowAnExpandedNode()
    {
        auto tree = makeTree({treeRemote(QStringLiteral("left"))});
        QCoro::waitFor(tree->start());
        ExplorerTreeModel model(tree.get());
        const int before = model.rowCount();
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        const FileItemPtr docs = node(*tree, "left", "docs");
        QCoro::waitFor(tree->loadTreeChildren(docs));
        // docs holds two subfolders, a and B, so two rows are added.
        QCOMPARE(model.rowCount(), before + 2);
        QVERIFY(!inserted.isEmpty());
        // A reset would make an attached view drop its scroll position and selection, so the new
        // rows have to arrive as insertions.
        QVERIFY(reset.isEmpty());
        for (int i = 0; i < model.rowCount(); ++i) {
            if (model.rowItem(i) == docs) {
                QCOMPARE(model.rowItem(i + 1)->Path, QStringLiteral("docs/B"));
                // Depth counts from the root: left is 0, docs is 1, docs/B is 2.
                QCOMPARE(model.data(model.index(i + 1), ExplorerTreeModel::DepthRole).toInt(), 2);
            }
        }
        tree->setSelectedFolder(docs);
        bool selectedSeen = false;
        for (int i = 0; i < model.rowCount(); ++i)
            selectedSeen = selectedSeen || model.data(model.index(i), ExplorerTreeModel::SelectedRole).toBool();
        QVERIFY(selectedSeen);
    }
};

TARN_TEST_MAIN(TestExplorerTreeState)
#include "test_explorer_tree_state.moc"
