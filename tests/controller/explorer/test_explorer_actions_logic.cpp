/*
 * Checks the explorer's rules by calling them directly on hand-built items, remotes and panels,
 * with no window and no server. Small builders at the top make the inputs, and small flatteners
 * turn menus and tab bars into string lists, so that one comparison covers both content and order.
 * Table-driven tests feed a context struct or a pair of items to a rule and compare its answer.
 * The tab tests also read back what a panel saved in the preferences, which are made fresh once
 * before the first test. The clipboard and its key state are shared by the whole process, so that
 * test resets them itself.
 */
#include "test_env.h"

#include "controller/api.h"
#include "controller/explorer/explorer_menus.h"
#include "controller/explorer/explorer_panel_state.h"
#include "controller/explorer/remote_card_state.h"
#include "controller/shared_state/explorer_key_state.h"
#include "model/explorer/cut_copy_paste.h"
#include "model/explorer/explorer_common.h"
#include "db/preferences.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <qcoro6/qcoro/qcorotimer.h>

namespace {
// Builds an item from a remote and a path alone. ID repeats the path, and a folder gets size -1
// where a file gets 10. No parent is set, so a rule that needs the holding folder has to work it
// out from the path.
FileItemPtr item(const QString &remote, const QString &path, bool dir = false)
{
    auto f = std::make_shared<FileItem>();
    f->Remote = remote;
    f->Path = path;
    // The name is the last section of the path: "a/b/f.txt" gives "f.txt" and "f" gives "f". The
    // empty path is the remote's root and is named "/".
    f->Name = path.isEmpty() ? QStringLiteral("/") : path.section(QLatin1Char('/'), -1);
    f->IsDir = dir;
    f->Size = dir ? -1 : 10;
    f->ID = path;
    return f;
}

// Turns menu entries into words in menu order, so a test fails on a missing, an extra or a
// misplaced entry alike. An action that is not in the table comes out as an empty word, so a new
// action needs a line here before a test can expect it.
QStringList actions(const QList<ExplorerMenuEntry> &entries)
{
    static const QHash<MenuAction, QString> names{
        {MenuAction::download, "download"}, {MenuAction::upload, "upload"},     {MenuAction::cut, "cut"},
        {MenuAction::copy, "copy"},         {MenuAction::paste, "paste"},       {MenuAction::delete_, "delete"},
        {MenuAction::rename, "rename"},     {MenuAction::newFolder, "newFolder"}, {MenuAction::openInExplorer, "open"},
        {MenuAction::getSize, "getSize"},   {MenuAction::publicLink, "link"},   {MenuAction::reload, "reload"},
        {MenuAction::sync, "sync"},         {MenuAction::mount, "mount"},
    };
    // A dimmed entry (its action would be refused) is marked "~".
    QStringList out;
    // The mark goes in front of the word: an entry for cut with a refusal text reads "~cut", and
    // one with an empty refusal reads "cut".
    for (const ExplorerMenuEntry &e : entries)
        out << (e.refusal.isEmpty() ? QString() : QStringLiteral("~")) + names.value(e.action);
    return out;
}

QStringList labels(const ExplorerPanelState &p)
{
    QStringList out;
    for (const ExplorerTab &t : p.tabs())
        out << t.tabLabel;
    return out;
}

// Dividers become "-", so their number and place are compared along with the remotes.
QStringList plusMenu(const QList<RemoteItemPtr> &remotes)
{
    QStringList out;
    for (const PlusMenuEntry &e : plusMenuEntries(remotes))
        out << (e.kind == PlusMenuEntry::Kind::divider ? QStringLiteral("-") : e.value);
    return out;
}

// The "remote" option is set only when a target is given. remote("plain", "alias") is therefore an
// alias with no target at all, which the test of dependent aliases relies on.
RemoteItemPtr remote(const QString &name, const QString &type, const QString &aliasTarget = QString())
{
    RemoteItem::Fields f;
    if (!aliasTarget.isEmpty())
        f.options = QJsonObject{{QStringLiteral("remote"), aliasTarget}};
    return std::make_shared<RemoteItem>(name, type, f);
}
} // namespace

// The explorer's decisions without widgets: which menu entries show, what
// they act on, where drops and pastes go and whether they copy or move,
// the drag label, the drag box, dropped desktop files, the tab bar, the
// remote cards and the clipboard's key state.
class TestExplorerActionsLogic : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once, not before each test: preferences saved by one test can still be there when the
    // next one starts.
    void initTestCase() { TestEnv::freshPreferences(); }

    // "row" tells whether a row was clicked or the empty space, and "selected" is a separate
    // count, since a click can land outside the selection. "clipboard" is the number of items
    // waiting to be pasted.
    void listMenuEntriesPerSelectionAndStorage_data()
    {
        QTest::addColumn<bool>("row");
        QTest::addColumn<bool>("rowIsFolder");
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("local");
        QTest::addColumn<int>("clipboard");
        QTest::addColumn<bool>("link");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty space, remote") << false << false << 0 << false << 0 << false
                                             << QStringList{"upload", "newFolder", "reload"};
        // Compared with the remote case above, a local list loses upload; the local row case
        // further down has no download either.
        QTest::newRow("empty space, local") << false << false << 0 << true << 0 << false
                                            << QStringList{"newFolder", "reload"};
        // With exactly one item selected, rename is offered even on empty space, because it is
        // clear which item is meant. The case with two selected drops it.
        QTest::newRow("empty space, one selected") << false << false << 1 << false << 0 << false
                                                   << QStringList{"download", "upload", "cut", "copy", "delete",
                                                                  "rename", "newFolder", "reload"};
        QTest::newRow("file row, remote with links") << true << false << 0 << false << 0 << true
                                                     << QStringList{"download", "upload", "cut", "copy", "delete",
                                                                    "rename", "newFolder", "link", "reload"};
        // A clipboard that is not empty brings in paste. The local folder row also brings open and
        // getSize, which the file rows do not have.
        QTest::newRow("folder row, local, clipboard")
            << true << true << 0 << true << 3 << false
            << QStringList{"cut", "copy", "paste", "delete", "rename", "newFolder", "open", "getSize", "reload"};
        // Rename stays although two items are selected, because it acts on the clicked row and not
        // on the selection.
        QTest::newRow("two selected, row outside them")
            << true << false << 2 << false << 0 << false
            << QStringList{"download", "upload", "cut", "copy", "delete", "rename", "newFolder", "reload"};
        QTest::newRow("two selected, empty space")
            << false << false << 2 << false << 0 << false
            << QStringList{"download", "upload", "cut", "copy", "delete", "newFolder", "reload"};
    }
    void listMenuEntriesPerSelectionAndStorage()
    {
        QFETCH(bool, row);
        QFETCH(bool, rowIsFolder);
        QFETCH(int, selected);
        QFETCH(bool, local);
        QFETCH(int, clipboard);
        QFETCH(bool, link);
        QFETCH(QStringList, expected);
        ListMenuContext c;
        // A null row is how the context says that the click hit empty space.
        c.row = row ? item(QStringLiteral("r"), QStringLiteral("a/b"), rowIsFolder) : nullptr;
        c.selected = selected;
        c.local = local;
        c.clipboardCount = clipboard;
        c.publicLinkFeature = link;
        QCOMPARE(actions(listMenuEntries(c)), expected);
    }

    // Cut, copy and delete carry the number of selected items from two upwards and drop it for
    // one. Paste counts the clipboard and not the selection, so here it reads 1 while the others
    // read 2.
    void listMenuLabelsCountTheSelection()
    {
        ListMenuContext c;
        c.row = item(QStringLiteral("r"), QStringLiteral("c"));
        c.selected = 2;
        c.clipboardCount = 1;
        const QList<ExplorerMenuEntry> e = listMenuEntries(c);
        QStringList texts;
        for (const ExplorerMenuEntry &m : e)
            texts << m.label;
        QVERIFY(texts.contains(QStringLiteral("Cut 2 item(s)")));
        QVERIFY(texts.contains(QStringLiteral("Copy 2 item(s)")));
        QVERIFY(texts.contains(QStringLiteral("Delete 2 item(s)")));
        // One item on the clipboard still reads as a count.
        QVERIFY(texts.contains(QStringLiteral("Paste 1 item(s)")));
        c.selected = 1;
        texts.clear();
        for (const ExplorerMenuEntry &m : listMenuEntries(c))
            texts << m.label;
        // The list's contains() compares whole labels, so "Cut 2 item(s)" would not pass for
        // "Cut".
        QVERIFY(texts.contains(QStringLiteral("Cut")) && texts.contains(QStringLiteral("Delete")));
    }

    // The public link feature is on in all these cases, so where the link entry is missing, the
    // node is the reason. The other differences come from the kind of tree, the alias flag and the
    // clipboard.
    void treeMenuEntriesPerNodeAndTab_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("remoteTree");
        QTest::addColumn<bool>("alias");
        QTest::addColumn<int>("clipboard");
        QTest::addColumn<QStringList>("expected");
        // At a remote's root, cut, delete and rename stay visible but dimmed, while the link entry
        // is left out altogether. Copy is still allowed, since it leaves the root in place.
        QTest::newRow("remote root") << "" << true << false << 0
                                     << QStringList{"sync", "mount", "download", "upload", "~cut", "copy", "~delete",
                                                    "~rename", "newFolder", "getSize", "reload"};
        QTest::newRow("remote folder, clipboard")
            << "a/b" << true << false << 3
            << QStringList{"sync", "mount", "download", "upload", "cut", "copy", "paste", "delete", "rename",
                           "newFolder", "getSize", "link", "reload"};
        // The same kind of folder in an alias tab has every entry of the case above except mount,
        // and except paste, which only the clipboard brings in.
        QTest::newRow("alias tab folder") << "a" << true << true << 0
                                          << QStringList{"sync", "download", "upload", "cut", "copy", "delete",
                                                         "rename", "newFolder", "getSize", "link", "reload"};
        // A local tree has neither download nor upload and gains open.
        QTest::newRow("local folder") << "home/a" << false << false << 0
                                      << QStringList{"sync", "mount", "cut", "copy", "delete", "rename",
                                                     "newFolder", "open", "getSize", "link", "reload"};
    }
    void treeMenuEntriesPerNodeAndTab()
    {
        QFETCH(QString, path);
        QFETCH(bool, remoteTree);
        QFETCH(bool, alias);
        QFETCH(int, clipboard);
        QFETCH(QStringList, expected);
        TreeMenuContext c;
        // The node is built as a folder in each case, also for the empty path of the root.
        c.item = item(QStringLiteral("r"), path, true);
        c.remoteTree = remoteTree;
        c.aliasTab = alias;
        c.clipboardCount = clipboard;
        c.publicLinkFeature = true;
        QCOMPARE(actions(treeMenuEntries(c)), expected);
    }

    void menuEntriesActOnSelectionOrRow()
    {
        // c is left out of the selection on purpose: the result then shows whether an action took
        // the selection or the clicked row.
        const FileItemPtr a = item("r", "a"), b = item("r", "b"), c = item("r", "c");
        const QList<FileItemPtr> selection{a, b};
        // The selection wins for download, cut, copy and delete...
        for (MenuAction m : {MenuAction::download, MenuAction::cut, MenuAction::copy, MenuAction::delete_})
            QCOMPARE(listMenuItems(m, c, selection), selection);
        // ...rename and the row's own queries take the row.
        QCOMPARE(listMenuItems(MenuAction::rename, c, selection), QList<FileItemPtr>{c});
        QCOMPARE(listMenuItems(MenuAction::getSize, c, selection), QList<FileItemPtr>{c});
        // Without a row, rename falls back on the selection, but only when that is a single item.
        // With two selected it gets an empty list and so has nothing to act on.
        QCOMPARE(listMenuItems(MenuAction::rename, nullptr, {a}), QList<FileItemPtr>{a});
        QVERIFY(listMenuItems(MenuAction::rename, nullptr, selection).isEmpty());
        // With nothing selected, delete falls back on the clicked row.
        QCOMPARE(listMenuItems(MenuAction::delete_, c, {}), QList<FileItemPtr>{c});

        const FileItemPtr shown = item("r", "", true), folder = item("r", "d", true);
        // Pasting from the menu goes into the clicked row if it is a folder. A file row or empty
        // space leads to the folder being shown.
        QCOMPARE(listPasteTarget(folder, shown), folder);
        QCOMPARE(listPasteTarget(a, shown), shown);
        QCOMPARE(listPasteTarget(nullptr, shown), shown);
        // A paste by key has no clicked row and goes by the first selected item. {folder, a}
        // pastes into the folder, while {a, folder} starts with a file and so pastes into the
        // shown folder.
        QCOMPARE(keyPasteTarget({folder, a}, shown), folder);
        QCOMPARE(keyPasteTarget({a, folder}, shown), shown);
        QCOMPARE(keyPasteTarget({}, shown), shown);
    }

    // The target is on remote "A" in all these cases, so an item remote of "B" means a drop across
    // remotes and "A" a drop within one.
    void dropAcceptance_data()
    {
        QTest::addColumn<QString>("itemRemote");
        QTest::addColumn<QStringList>("itemPaths");
        QTest::addColumn<QString>("targetPath");
        QTest::addColumn<bool>("targetIsDir");
        QTest::addColumn<bool>("accepted");
        // Equal paths on two remotes are different places, so the rules about paths apply only
        // within one remote.
        QTest::newRow("another remote, anywhere") << "B" << QStringList{"x/y"} << "x/y" << true << true;
        QTest::newRow("onto itself") << "A" << QStringList{"a/b"} << "a/b" << true << false;
        // The item already lies in "a", so the drop would change nothing.
        QTest::newRow("into its own folder") << "A" << QStringList{"a/b"} << "a" << true << false;
        QTest::newRow("into a folder inside it") << "A" << QStringList{"a/b"} << "a/b/c" << true << false;
        QTest::newRow("to a cousin two levels down") << "A" << QStringList{"a/b"} << "a/c/d" << true << true;
        QTest::newRow("root item onto x/y") << "A" << QStringList{"f"} << "x/y" << true << true;
        // The item "f" has no slash in its path, so the folder that holds it is the root, whose
        // path is empty. It is already there.
        QTest::newRow("root item onto the root") << "A" << QStringList{"f"} << "" << true << false;
        // "FooBar" begins with "Foo" but does not lie inside it. A check for "inside" has to
        // compare up to a slash and not just the leading characters.
        QTest::newRow("a name that only starts alike") << "A" << QStringList{"Foo"} << "FooBar" << true << true;
        QTest::newRow("onto a plain file") << "A" << QStringList{"a/b"} << "c/f.txt" << false << false;
        // "x/f" alone could go into "a", but "a/b" is already there. One refused item refuses the
        // whole drop.
        QTest::newRow("one of two is refused") << "A" << QStringList{"x/f", "a/b"} << "a" << true << false;
        // The root contains every folder of its remote, so no target on the same remote is outside
        // it.
        QTest::newRow("the remote's root folder") << "A" << QStringList{""} << "a" << true << false;
    }
    void dropAcceptance()
    {
        QFETCH(QString, itemRemote);
        QFETCH(QStringList, itemPaths);
        QFETCH(QString, targetPath);
        QFETCH(bool, targetIsDir);
        QFETCH(bool, accepted);
        QList<FileItemPtr> items;
        // The dragged items are all built as folders, so the rule against dropping into a folder's
        // own inside can apply to any of them.
        for (const QString &p : itemPaths)
            items << item(itemRemote, p, true);
        QCOMPARE(checkDropAcceptance(items, *item(QStringLiteral("A"), targetPath, targetIsDir)), accepted);
    }

    // The dragged file comes from another remote, which is accepted elsewhere whatever the path,
    // so only the target's name can cause the refusal here.
    void dotRowsRefuseDrops()
    {
        for (const char *name : {".", ".."}) {
            FileItemPtr dot = item("A", "x", true);
            // The helper named the item "x" after its path. The name is replaced while the path
            // stays, as a navigation row also has an ordinary path behind it.
            dot->Name = QString::fromLatin1(name);
            QVERIFY(!checkDropAcceptance({item("B", "f")}, *dot));
        }
    }

    // A mouse drop moves within a remote and copies between remotes, and Ctrl turns either one
    // round. A paste by key follows the clipboard instead: it copies what was copied and moves
    // what was cut.
    void copyOrMove_data()
    {
        QTest::addColumn<bool>("sameRemote");
        QTest::addColumn<bool>("ctrl");
        QTest::addColumn<bool>("keyPaste");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<bool>("copies");
        QTest::newRow("same remote") << true << false << false << false << false;
        QTest::newRow("same remote, Ctrl") << true << true << false << false << true;
        QTest::newRow("other remote") << false << false << false << false << true;
        QTest::newRow("other remote, Ctrl") << false << true << false << false << false;
        // The first case has the same remote and no Ctrl and moves. Here the only difference is
        // the paste by key of a copied item, and that makes it a copy.
        QTest::newRow("key paste of a copy, same remote") << true << false << true << false << true;
        QTest::newRow("key paste of a cut, other remote") << false << true << true << true << false;
    }
    void copyOrMove()
    {
        QFETCH(bool, sameRemote);
        QFETCH(bool, ctrl);
        QFETCH(bool, keyPaste);
        QFETCH(bool, cut);
        QFETCH(bool, copies);
        const FileItemPtr from = item("A", "f");
        // The target is a folder on the same remote or on the local drive "C:/", which counts as
        // another remote.
        const FileItemPtr to = item(sameRemote ? "A" : "C:/", "d", true);
        QCOMPARE(dropCopies(*from, *to, ctrl, keyPaste, cut), copies);
        // The drag label names the same operation.
        QCOMPARE(dragFeedbackKind(*from, to, ctrl), (dropCopies(*from, *to, ctrl) ? DragFeedbackKind::copy
                                                                                  : DragFeedbackKind::move));
    }

    // The label takes the display name if there is one, then the item's name, then the remote's
    // name. The steps below take these away one at a time to reach each fallback.
    void dragLabelNamesTheTarget()
    {
        const FileItemPtr from = item("A", "f");
        // Without a target there is nothing to copy or move to, even with Ctrl held.
        QCOMPARE(dragFeedbackKind(*from, nullptr, true), DragFeedbackKind::cannotDrop);
        FileItemPtr t = item("gdrive", "x", true);
        t->DisplayName = QStringLiteral("Shown");
        QCOMPARE(dragTargetName(*t), QStringLiteral("Shown"));
        // Reset leaves no display name at all, which is what lets the item's own name "x" through.
        t->DisplayName.reset();
        QCOMPARE(dragTargetName(*t), QStringLiteral("x"));
        t->Name.clear();
        QCOMPARE(dragTargetName(*t), QStringLiteral("gdrive"));
        // A drop on a file goes into the folder that holds it.
        const FileItemPtr file = item("A", "a/b/f.txt");
        QCOMPARE(dropTargetFolder(file)->Path, QStringLiteral("a/b"));
        // The file was built without a parent, so its folder is derived from the path: "a/b/f.txt"
        // gives "a/b", marked as a folder.
        QVERIFY(dropTargetFolder(file)->IsDir);
        // The confirmation names the exact place: a remote's root, a folder
        // with its blanks, the home node by its whole path.
        QCOMPARE(dropConfirmTargetName(*item("gdrive", "", true)), QStringLiteral("\"gdrive:\""));
        // The blank at the end of "trail " belongs to the name. It must not be trimmed, and the
        // quotes make it visible.
        QCOMPARE(dropConfirmTargetName(*item("gdrive", "a/trail ", true)), QStringLiteral("\"gdrive:a/trail \""));
        QCOMPARE(dropConfirmTargetName(*item("/", "home/me", true)), QStringLiteral("\"/home/me\""));
    }

    // After the rows, the two corners and the area come the row height, the scroll offset and the
    // header height. The corners are screen positions, so the offset is added before rows are
    // looked up.
    void dragBoxSelectsTheRowsItMeets()
    {
        QList<FileItemPtr> rows;
        FileItemPtr dot = item("A", "", true);
        dot->Name = QStringLiteral("..");
        rows << dot;
        // The ".." row holds index 0, so f1 to f7 sit at the indexes 1 to 7 and an expected index
        // is also the number in the name.
        for (int i = 1; i < 8; ++i)
            rows << item("A", QStringLiteral("f%1").arg(i));
        const QSizeF area(400, 300);
        // From the middle of the third row to the middle of the fifth (header 32, rows 32).
        const auto mid = [](int i) { return 32 + i * 32 + 16.0; };
        // Row i spans 32 + 32i to 64 + 32i. The corners lie at 32 + 64 + 16 = 112 and 32 + 128 +
        // 16 = 176, that is in row 2 (96 to 128) and row 4 (160 to 192). Both end rows are only
        // half covered and still count. With an offset of 64 the same corners meet rows 4 to 6.
        QCOMPARE(dragBoxRows(rows, {50, mid(2)}, {90, mid(4)}, area, 32, 0, 32), (QList<int>{2, 3, 4}));
        // Drawn upwards, the same.
        QCOMPARE(dragBoxRows(rows, {90, mid(4)}, {50, mid(2)}, area, 32, 0, 32), (QList<int>{2, 3, 4}));
        // The ".." row is never picked.
        QCOMPARE(dragBoxRows(rows, {50, 33}, {90, mid(1)}, area, 32, 0, 32), (QList<int>{1}));
        // Scrolled by two rows: the same screen box meets rows two further down.
        QCOMPARE(dragBoxRows(rows, {50, mid(2)}, {90, mid(4)}, area, 32, 64, 32), (QList<int>{4, 5, 6}));
        // Outside the area sideways, or before a row height is known: nothing.
        QVERIFY(dragBoxRows(rows, {500, mid(2)}, {600, mid(4)}, area, 32, 0, 32).isEmpty());
        QVERIFY(dragBoxRows(rows, {50, mid(2)}, {90, mid(4)}, area, 0, 0, 32).isEmpty());
    }

    // Uses real files, because size and time are read from the disk when the drop does not bring
    // them. The temporary folder is removed when the test ends.
    void desktopFilesEachTakeTheirOwnFolder()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("one/sub")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("two")));
        QFile f(dir.path() + QStringLiteral("/two/f.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("12345");
        // The file has to be closed before the drop is read: the five bytes may still sit in the
        // write buffer until then, and the size is checked below.
        f.close();
        const RemoteItemPtr root = std::make_shared<RemoteItem>(QStringLiteral("/"), QStringLiteral("local"));
        // The two empty optionals stand for a drop that gives neither size nor time.
        const QList<FileItemPtr> items = desktopDropItems(
            {{dir.path() + QStringLiteral("/one/sub"), std::nullopt, std::nullopt},
             {dir.path() + QStringLiteral("/two/f.txt"), std::nullopt, std::nullopt}},
            root);
        QCOMPARE(items.size(), 2);
        // Paths are relative to the remote "/", so the leading slash goes: "/tmp/x" becomes
        // "tmp/x".
        const QString base = dir.path().mid(1);
        QCOMPARE(items[0]->Path, base + QStringLiteral("/one/sub"));
        QVERIFY(items[0]->IsDir);
        // A dropped folder has size 0 and no time, unlike the -1 that the helper in this file
        // gives to folders.
        QCOMPARE(items[0]->Size, 0);
        QVERIFY(items[0]->ModTime.isEmpty());
        // The second comes from its own folder, not the first one's.
        QCOMPARE(items[1]->Path, base + QStringLiteral("/two/f.txt"));
        QCOMPARE(items[1]->parent->Path, base + QStringLiteral("/two"));
        QCOMPARE(items[1]->Size, 5);
        QCOMPARE(items[1]->Remote, QStringLiteral("/"));
        // The time read from the disk is text with exactly three digits of milliseconds. Only the
        // shape is checked, as the moment itself differs from run to run.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"))
                    .match(items[1]->ModTime)
                    .hasMatch());
        // A backslash is part of a dropped file's name.
        const QList<FileItemPtr> odd =
            desktopDropItems({{dir.path() + QStringLiteral("/two/a\\b.txt"), 3, QDateTime::currentDateTime()}}, root);
        // This file was never written to the disk. Its size and time come with the drop, and the
        // item is made from those.
        QCOMPARE(odd.size(), 1);
        QCOMPARE(odd[0]->Name, QStringLiteral("a\\b.txt"));
        QCOMPARE(odd[0]->parent->Path, base + QStringLiteral("/two"));
        // Dropped from a folder onto that same folder: refused.
        const FileItemPtr two = item(QStringLiteral("/"), base + QStringLiteral("/two"), true);
        // mid(1) leaves only f.txt, which lies in "two" already. The whole list goes to another
        // folder without objection, and that folder need not exist for the check.
        QVERIFY(!checkDropAcceptance(items.mid(1), *two));
        QVERIFY(checkDropAcceptance(items, *item(QStringLiteral("/"), base + QStringLiteral("/elsewhere"), true)));
    }

    void tabWidthsAndCardColumns()
    {
        // Ten tabs of 96.8 take 968 of the 1000 pixels. Six tabs could each have more than 150 but
        // stop there, and with no tabs at all the answer is the same 150.
        QCOMPARE(calculateTabWidth(1000, 10), 96.8);
        QCOMPARE(calculateTabWidth(1000, 6), 150.0);
        QCOMPARE(calculateTabWidth(1000, 0), 150.0);
        // As many columns as keep cards 170 pixels wide, from two to four.
        QCOMPARE(remoteCardColumns(200, 12), 2);
        QCOMPARE(remoteCardColumns(533, 12), 2);
        // Three cards need 3 * 170 + 2 * 12 = 534 pixels, gaps included, so 533 still gives two
        // columns. At 200 even two such cards do not fit, yet two is the minimum.
        QCOMPARE(remoteCardColumns(534, 12), 3);
        QCOMPARE(remoteCardColumns(715, 12), 3);
        // Four cards need 4 * 170 + 3 * 12 = 716 pixels, one more than the 715 above.
        QCOMPARE(remoteCardColumns(716, 12), 4);
        QCOMPARE(remoteCardColumns(800, 12), 4);
    }

    // Aliases come first, then the other remotes, then the entry for a new one. A divider follows
    // a group only if the group has entries, so the menu never starts with a divider or shows two
    // in a row.
    void plusMenuContents()
    {
        QCOMPARE(plusMenu({remote("a1", "alias"), remote("a2", "alias"), remote("b", "s3"), remote("c", "drive")}),
                 (QStringList{"a1", "a2", "-", "b", "c", "-", "New Remote"}));
        QCOMPARE(plusMenu({remote("b", "s3"), remote("c", "drive")}), (QStringList{"b", "c", "-", "New Remote"}));
        QCOMPARE(plusMenu({}), QStringList{"New Remote"});
        QCOMPARE(plusMenu({remote("a1", "alias")}), (QStringList{"a1", "-", "New Remote"}));
    }

    // The second number of a move is the gap the tab is dropped into, counted before the tab is
    // taken out. Gap 3 of a, b, c, d lies before d, so moving tab 1 there gives a, c, b, d, with b
    // at index 2. Each move is also written to the preferences.
    void reorderingTabs()
    {
        ExplorerPanelState panel(false, 1);
        for (const char *n : {"a", "b", "c", "d"})
            panel.addTab(QString::fromLatin1(n), QStringLiteral("alias"));
        panel.selectTab(1); // b
        panel.reorderTab(1, 3); // onto c's place: just before d
        QCOMPARE(labels(panel), (QStringList{"a", "c", "b", "d"}));
        // The selection belongs to the tab and not to the index: b was selected at 1 and is still
        // selected at its new place.
        QCOMPARE(panel.tabs()[panel.selectedTabIndex()].tabLabel, QStringLiteral("b"));
        panel.reorderTab(0, 4); // onto "+": the end
        QCOMPARE(labels(panel), (QStringList{"c", "b", "d", "a"}));
        QCOMPARE(panel.tabs()[panel.selectedTabIndex()].tabLabel, QStringLiteral("b"));
        // Moving towards the front needs no correction for the tab that was taken out: a goes from
        // index 3 straight to index 0.
        panel.reorderTab(3, 0);
        QCOMPARE(labels(panel), (QStringList{"a", "c", "b", "d"}));
        QCOMPARE(*Preferences::instance().getStringList(panel.tabsKey()),
                 (QStringList{"a/alias/null", "c/alias/null", "b/alias/null", "d/alias/null"}));
        panel.reorderTab(2, 2); // onto itself
        panel.reorderTab(1, 2); // just before the next one: where it is
        QCOMPARE(labels(panel), (QStringList{"a", "c", "b", "d"}));
    }

    // The panel is created with true, which pins its local tab at the front. It can neither be
    // moved away nor have another tab placed before it; both tries leave the order as it was.
    void theFixedLocalTabStaysFirst()
    {
        ExplorerPanelState first(true, 0);
        RemoteItem::Fields local;
        local.isLocal = true;
        auto root = std::make_shared<RemoteItem>(QStringLiteral("/"), QStringLiteral("local"), local);
        first.addTabWithRootItems({root}, std::nullopt, QStringLiteral("Local Disk"));
        first.addTab(QStringLiteral("x"), QStringLiteral("alias"));
        first.addTab(QStringLiteral("y"), QStringLiteral("alias"));
        // The first call would send the local tab to the end, the second would put y in front of
        // it.
        first.reorderTab(0, 3);
        first.reorderTab(2, 0);
        QCOMPARE(labels(first), (QStringList{"Local Disk", "x", "y"}));
    }

    // The arguments of a move are the source panel, the tab's index there, the target panel and
    // the gap in it. Both panels have to be registered first, because the move looks them up by
    // number.
    void movingTabsBetweenPanels()
    {
        ExplorerPanelState left(true, 0), right(false, 1);
        ExplorerPanels::setPanel(0, &left);
        ExplorerPanels::setPanel(1, &right);
        RemoteItem::Fields local;
        local.isLocal = true;
        left.addTabWithRootItems({std::make_shared<RemoteItem>(QStringLiteral("/"), QStringLiteral("local"), local)},
                                 std::nullopt, QStringLiteral("Local Disk"));
        left.addTab(QStringLiteral("x"), QStringLiteral("alias"));
        right.addTab(QStringLiteral("r"), QStringLiteral("alias"));
        QVERIFY(ExplorerPanels::moveTabBetweenPanels(0, 1, 1, 0));
        QCOMPARE(labels(left), QStringList{"Local Disk"});
        QCOMPARE(labels(right), (QStringList{"x", "r"}));
        // The tab that arrives becomes the selected one of its new panel.
        QCOMPARE(right.selectedTabIndex(), 0);
        // The list is saved but empty: the fixed local tab is not written to the preferences, and
        // x has left.
        QCOMPARE(*Preferences::instance().getStringList(left.tabsKey()), QStringList{});
        QCOMPARE(*Preferences::instance().getStringList(right.tabsKey()),
                 (QStringList{"x/alias/null", "r/alias/null"}));
        // The fixed local tab stays; the other panel gets a local tab it does not save.
        QVERIFY(ExplorerPanels::moveTabBetweenPanels(0, 0, 1, 2));
        QCOMPARE(labels(left), QStringList{"Local Disk"});
        QCOMPARE(labels(right), (QStringList{"x", "r", "Local Disk"}));
        // Three tabs are shown and two are saved, since the added local tab is not among them.
        QCOMPARE(Preferences::instance().getStringList(right.tabsKey())->size(), 2);
        // In this panel the local tab is not pinned, so it can be closed again.
        right.removeTabByIndex(2);
        QCOMPARE(labels(right), (QStringList{"x", "r"}));
        // No panel is registered under 2, so the move reports failure.
        QVERIFY(!ExplorerPanels::moveTabBetweenPanels(0, 0, 2, 0));
        // The registry holds plain pointers to panels that live on this function's stack, so they
        // are taken out before the panels are destroyed.
        ExplorerPanels::setPanel(0, nullptr);
        ExplorerPanels::setPanel(1, nullptr);
    }

    // A remote folder is proposed as the remote's name, an underscore and the folder's name, a
    // local one as the folder's name alone. Characters that an alias may not have are dropped, not
    // replaced: "My Docs 2024" closes up to "MyDocs2024".
    void aliasNames_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("proposed");
        QTest::newRow("remote folder") << false << "gdrive" << "My Docs 2024" << "gdrive_MyDocs2024";
        // The root's name "/" has no allowed character, so only the prefix with its underscore is
        // left.
        QTest::newRow("remote root") << false << "gdrive" << "/" << "gdrive_";
        QTest::newRow("local folder") << true << "C:/" << "Photos (old)" << "Photosold";
        QTest::newRow("drive root") << true << "C:/" << "C:/" << "C";
        QTest::newRow("accents dropped") << true << "/" << "Café-1.0_x" << "Caf-1.0_x";
    }
    void aliasNames()
    {
        QFETCH(bool, local);
        QFETCH(QString, remote);
        QFETCH(QString, name);
        QFETCH(QString, proposed);
        FileItem shown;
        shown.Remote = remote;
        shown.Name = name;
        QCOMPARE(proposeAliasName(local, shown), proposed);
    }

    void aliasFieldKeepsAllowedCharacters()
    {
        QCOMPARE(filterAliasName(QStringLiteral("a b/c\\dé.e-f_g")), QStringLiteral("abcd.e-f_g"));
        // Names are cut at 80 characters: one more than that goes in and 80 come out.
        QCOMPARE(filterAliasName(QString(81, QLatin1Char('x'))).size(), 80);
    }

    // Goes through the figures a remote may report: all zero, ordinary, negative and partly
    // missing. A figure that is zero and one that was not reported are kept apart throughout.
    void remoteCardFigures()
    {
        RemoteAbout zero;
        zero.used = 0;
        zero.free = 0;
        // Zero out of zero gives an empty bar and not an undefined fraction. Both figures were
        // reported, so both lines are shown, but the chart stays empty.
        QCOMPARE(usageBarFraction(zero), std::optional<double>(0.0));
        QCOMPARE(usageLines(zero).size(), 2);
        QVERIFY(chartSections(zero).isEmpty()); // nothing to share out

        RemoteAbout two;
        two.used = 25;
        two.free = 75;
        QList<ChartSection> s = chartSections(two);
        QCOMPARE(s.size(), 2);
        // The share is taken of the sum of the sections: 25 of 25 + 75 is 25.0%. Once other adds
        // 100, the sum is 200 and its own share is 50.0%.
        QCOMPARE(s[0].title, QStringLiteral("25.0%"));
        QCOMPARE(chartSectionGap(int(s.size())), 2);
        two.other = 100;
        s = chartSections(two);
        QCOMPARE(s.size(), 3);
        QCOMPARE(s[2].title, QStringLiteral("50.0%"));
        QCOMPARE(chartSectionGap(int(s.size())), 3);

        RemoteAbout negative;
        negative.used = 50;
        negative.free = -20;
        // A negative free figure counts as 0, so the bar shows 50 / (50 + 0) = 1.0 and not more
        // than full.
        QCOMPARE(usageLines(negative)[1].bytes, 0);
        QCOMPARE(usageBarFraction(negative), std::optional<double>(1.0));
        QCOMPARE(chartSections(negative)[1].value, 0.0);

        RemoteAbout unreported;
        unreported.free = 10;
        // Without a used figure there is no fraction and no chart, but the one figure that was
        // reported still gets its line.
        QVERIFY(!usageBarFraction(unreported));
        QVERIFY(chartSections(unreported).isEmpty());
        QCOMPARE(usageLines(unreported).size(), 1);
        QVERIFY(usageLines(RemoteAbout()).isEmpty());

        // In the first result the last figure is scaled by the second one: 24 * 0.8 = 19.2. The
        // other two are at full scale, with 24 when the flag is set and 32 when it is not.
        QCOMPARE(gridCardMetrics(99, true), (GridCardMetrics{7, 0.8, 1, 24 * 0.8}));
        QCOMPARE(gridCardMetrics(165, true), (GridCardMetrics{11, 1.0, 4, 24}));
        QCOMPARE(gridCardMetrics(200, false), (GridCardMetrics{14, 1.0, 4, 32}));
    }

    // An alias depends on a remote when the part of its target before the colon is exactly that
    // remote's name. "gdrive2:x" is therefore no match for "gdrive", and neither is "gdrive:" for
    // "gdr". The names come back in the order of the remotes.
    void aliasesBuiltOnARemote()
    {
        const QList<RemoteItemPtr> remotes{remote("photos", "alias", "gdrive:Photos"), remote("g2", "alias", "gdrive2:x"),
                                           remote("plain", "alias"), remote("gdrive", "drive"),
                                           remote("top", "alias", "gdrive:")};
        QCOMPARE(aliasesDependingOn(remotes, QStringLiteral("gdrive")), (QStringList{"photos", "top"}));
        QVERIFY(aliasesDependingOn(remotes, QStringLiteral("gdr")).isEmpty());
    }

    // Creating the card sends the first request and refresh() the second, which makes two calls in
    // all. The first takes 200 ms and the second 10 ms, so the replies arrive in the opposite
    // order. Each reply carries its call number as the used figure, which shows whose answer is on
    // display.
    void remoteCardDropsLateReplies()
    {
        // The first request answers after the second: its figures never show.
        int calls = 0;
        auto fetcher = [&calls](QString) -> QCoro::Task<RemoteAbout> {
            // The number has to be copied before the wait. The counter is shared, and by the time
            // the first call wakes up it already reads 2.
            const int call = ++calls;
            co_await QCoro::sleepFor(std::chrono::milliseconds(call == 1 ? 200 : 10));
            RemoteAbout a;
            a.used = call;
            co_return a;
        };
        RemoteCardState card(remote("gdrive", "drive"), fetcher);
        QCOMPARE(card.phase(), RemoteCardState::Phase::waiting);
        card.refresh();
        QTRY_COMPARE(card.phase(), RemoteCardState::Phase::answered);
        QCOMPARE(card.about().used, 2);
        // 300 ms is longer than the 200 ms of the first call, so its reply has arrived by now and
        // had its chance to overwrite the 2.
        QTest::qWait(300);
        QCOMPARE(card.about().used, 2);
        QCOMPARE(calls, 2);

        auto failing = [](QString) -> QCoro::Task<RemoteAbout> {
            throw TimeoutFailure(QStringLiteral("late"));
            // Never reached, but it makes the lambda a coroutine. The exception is then stored in
            // the task and surfaces when the task is awaited, not at the call itself.
            co_return RemoteAbout();
        };
        RemoteCardState timedOut(remote("s", "s3"), failing);
        QTRY_COMPARE(timedOut.phase(), RemoteCardState::Phase::failed);
        // The card shows a fixed text for a timeout and not the message carried by the exception.
        QCOMPARE(timedOut.failure(), QStringLiteral("Not measured"));
    }

    // Both the key state and the clipboard exist once per process. The test therefore resets the
    // key state before it uses it and empties the clipboard at the end.
    void clipboardAndKeyState()
    {
        CopyCutPasteStateNotifier &n = CopyCutPasteStateNotifier::instance();
        const CopyCutPasteState s{true, false, true, false};
        QCOMPARE(s.copyWith(), s);
        n.resetState();
        n.setCopyPressed();
        // Each key command resets first, so only the cut is left.
        n.resetState();
        n.setCutPressed();
        QCOMPARE(n.state(), (CopyCutPasteState{false, true, false, false}));
        n.resetState();
        n.setCopyWaiting();
        QVERIFY(n.state().isCopyWaiting);

        QList<FileItemPtr> selection{item("A", "a"), item("A", "b")};
        CutCopyPaste::setItems(selection, true);
        selection << item("A", "c"); // a later change of the selection
        // The clipboard keeps the list as it was when it was set: the third item, added to the
        // selection afterwards, does not reach it.
        QCOMPARE(CutCopyPaste::items().size(), 2);
        QVERIFY(CutCopyPaste::isCut());
        // Copying a single item replaces the whole list and also takes back the earlier cut.
        // Otherwise the next paste would move this item instead of copying it.
        CutCopyPaste::copyItem(item("A", "d"));
        QCOMPARE(CutCopyPaste::items().size(), 1);
        QVERIFY(!CutCopyPaste::isCut());
        CutCopyPaste::clearItems();
        QVERIFY(!CutCopyPaste::hasItems());
    }
};

// The test class is declared in a .cpp file, so the moc output has to be included here, after the
// class it refers to.
TARN_TEST_MAIN(TestExplorerActionsLogic)
#include "test_explorer_actions_logic.moc"
