#include "compare_test_util.h"
#include "test_env.h"

#include "controller/compare/compare_transfer.h"
#include "controller/compare/sync_folder_compare_state.h"
#include "db/preferences.h"

#include <QSignalSpy>
#include <QTest>

namespace {
using Toggle = SyncFolderCompareDlgState::DisplayToggle;

CompactFileItemPtr selectionEntry(const QString &path, qint64 size, bool dir = false)
{
    auto c = std::make_shared<CompactFileItem>();
    c->Path = path;
    c->Name = dir ? path : path.section(QLatin1Char('/'), -1);
    c->ID = path;
    c->IsDir = dir;
    c->Size = dir ? -1 : size;
    c->ParentPath = path.section(QLatin1Char('/'), 0, -2);
    return c;
}

CompareItemPtr fileRow(const QString &path, bool left, bool right, bool same = true)
{
    return std::make_shared<CompareItem>(left ? selectionEntry(path, 10) : nullptr,
                                         right ? selectionEntry(path, same ? 10 : 20) : nullptr);
}

CompareItemPtr folderRow(const QString &path)
{
    return std::make_shared<CompareItem>(selectionEntry(path, -1, true), selectionEntry(path, -1, true), true);
}

// A comparison's rows as a run would leave them:
//  0 a.txt   equal          4 sub/b.txt  copyToRight
//  1 c.txt   copyToLeft     5 sub/c.txt  notEqual
//  2 sub     folder         6 sub/deep   folder
//  3 sub/a.txt equal        7 sub/deep/x.txt copyToRight
void fill(SyncFolderCompareDlgState &s)
{
    s.compareItems = {fileRow("a.txt", true, true),      fileRow("c.txt", false, true),
                      folderRow("sub"),                  fileRow("sub/a.txt", true, true),
                      fileRow("sub/b.txt", true, false), fileRow("sub/c.txt", true, true, false),
                      folderRow("sub/deep"),             fileRow("sub/deep/x.txt", true, false)};
    s.rebuildVisibleItems();
}

QStringList names(const QList<CompareItemPtr> &rows)
{
    QStringList out;
    for (const CompareItemPtr &r : rows)
        out << (r->leftItem ? r->leftItem->Path : r->rightItem->Path);
    return out;
}

QStringList visibleNames(const SyncFolderCompareDlgState &s)
{
    return names(s.visibleItems);
}
} // namespace

// The selection, visibility, navigation and find-folder tools of the compare
// dialog, and the copy run's texts, without rclone.
class TestCompareSelection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        TestEnv::freshPreferences();
        TransferItemsNotifier::resetInstance();
    }

    // Clicks, Ctrl and Shift select rows; the rows stay the chosen ones when
    // a toggle hides some of them and moves the others to other positions.
    void clickSelectionFollowsRowsAcrossToggles()
    {
        SyncFolderCompareDlgState s(QStringLiteral("left"), QString(), QStringLiteral("right"), QString());
        fill(s);
        s.handleItemTap(3, false, false);
        QCOMPARE(names(s.selectedRows()), QStringList{"sub/a.txt"});
        s.handleItemTap(5, false, true); // Shift: 3..5
        QCOMPARE(names(s.selectedRows()), (QStringList{"sub/a.txt", "sub/b.txt", "sub/c.txt"}));
        s.handleItemTap(0, true, false); // Ctrl adds
        QCOMPARE(s.selectedRows().size(), 4);
        s.handleItemTap(4, true, false); // Ctrl removes
        QCOMPARE(names(s.selectedRows()), (QStringList{"sub/a.txt", "sub/c.txt", "a.txt"}));

        // Showing only "not equal" rows: the selection keeps its rows; only
        // the shown one has a position (and is what an action would take).
        s.pressDisplayToggle(Toggle::notEqual);
        QCOMPARE(visibleNames(s), (QStringList{"sub", "sub/c.txt"}));
        QCOMPARE(names(s.selectedRows()), (QStringList{"sub/a.txt", "sub/c.txt", "a.txt"}));
        QCOMPARE(s.selectedPositions(), QList<int>{1});
        QCOMPARE(s.operationPreviewText(), QStringLiteral("1 item(s) selected."));
        s.fileOperationType = FileOperationType::copyToRight;
        QCOMPARE(s.operationPreviewText(), QStringLiteral("Copy 1 items to right. (10 B)"));
        s.fileOperationType = FileOperationType::none;

        // The anchor (sub/b.txt, the last Ctrl-click) is hidden and counts as
        // none: Shift acts as a plain click.
        s.handleItemTap(1, false, true);
        QCOMPARE(names(s.selectedRows()), QStringList{"sub/c.txt"});
        // A click on the only selected row empties the selection and the anchor.
        s.handleItemTap(1, false, false);
        QVERIFY(s.selectedRows().isEmpty());
        QVERIFY(!s.anchorRow());

        // Back to every row: Shift from the anchor set on sub/c.txt, with
        // Ctrl adding the range to what is selected.
        s.pressDisplayToggle(Toggle::notEqual);
        QCOMPARE(s.visibleItems.size(), 8);
        s.handleItemTap(5, false, false);
        s.handleItemTap(0, true, false);
        s.handleItemTap(7, true, true); // range from anchor a.txt (0) to 7, added
        QCOMPARE(s.selectedRows().size(), 8);
        s.handleItemTap(2, false, true); // Shift alone: anchor 7 down to 2
        QCOMPARE(names(s.selectedRows()),
                 (QStringList{"sub/deep/x.txt", "sub/deep", "sub/c.txt", "sub/b.txt", "sub/a.txt", "sub"}));
    }

    // The drag box selects by the fixed 26-pixel pitch, the same rows in
    // either direction, and keeps the anchor of the last click.
    void dragBoxSelection_data()
    {
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("bottom");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("inside one row") << 30 << 40 << 0 << QList<int>{1};
        QTest::newRow("downward over three") << 10 << 60 << 0 << QList<int>{0, 1, 2};
        QTest::newRow("upward over three") << 60 << 10 << 0 << QList<int>{0, 1, 2};
        QTest::newRow("divider only touches the next row") << 25 << 25 << 0 << QList<int>{0};
        QTest::newRow("scrolled by two rows") << 0 << 5 << 52 << QList<int>{2};
        QTest::newRow("past the end") << 300 << 400 << 0 << QList<int>{};
    }
    void dragBoxSelection()
    {
        QFETCH(int, top);
        QFETCH(int, bottom);
        QFETCH(int, offset);
        QFETCH(QList<int>, expected);
        SyncFolderCompareDlgState s(QStringLiteral("left"), QString(), QStringLiteral("right"), QString());
        fill(s);
        s.handleItemTap(6, false, false);
        s.startDragSelection();
        s.selectItemsInDragBox(top, bottom, offset);
        QList<int> got = s.selectedPositions();
        std::sort(got.begin(), got.end());
        QCOMPARE(got, expected);
        QCOMPARE(s.anchorRow(), s.visibleItems.at(6));
        // A Shift-click after the drag extends from the last clicked row.
        s.handleItemTap(7, false, true);
        QCOMPARE(s.selectedPositions(), (QList<int>{6, 7}));
    }

    // Which rows each toggle set shows; folders only when they directly
    // hold a shown row; every row with no toggle on (after a press too).
    void visibilityRules_data()
    {
        QTest::addColumn<QList<int>>("pressed");
        QTest::addColumn<QStringList>("visible");
        QTest::newRow("copy to right") << QList<int>{int(Toggle::copyToRight)}
                                       << QStringList{"sub", "sub/b.txt", "sub/deep", "sub/deep/x.txt"};
        QTest::newRow("copy to left") << QList<int>{int(Toggle::copyToLeft)} << QStringList{"c.txt"};
        QTest::newRow("equal") << QList<int>{int(Toggle::equal)} << QStringList{"a.txt", "sub", "sub/a.txt"};
        QTest::newRow("equal and not equal")
            << QList<int>{int(Toggle::equal), int(Toggle::notEqual)}
            << QStringList{"a.txt", "sub", "sub/a.txt", "sub/c.txt"};
        QTest::newRow("error only: nothing has failed") << QList<int>{int(Toggle::error)} << QStringList{};
        QTest::newRow("on and off again: all files, folders holding files")
            << QList<int>{int(Toggle::equal), int(Toggle::equal)}
            << QStringList{"a.txt", "c.txt", "sub", "sub/a.txt", "sub/b.txt", "sub/c.txt", "sub/deep",
                           "sub/deep/x.txt"};
    }
    void visibilityRules()
    {
        QFETCH(QList<int>, pressed);
        QFETCH(QStringList, visible);
        SyncFolderCompareDlgState s(QStringLiteral("left"), QString(), QStringLiteral("right"), QString());
        fill(s);
        for (int t : pressed)
            s.pressDisplayToggle(static_cast<Toggle>(t));
        QCOMPARE(visibleNames(s), visible);
        // The toggles are stored at each press.
        QCOMPARE(Preferences::instance().getBool(QStringLiteral("isShowEqual")).value_or(false), s.isShowEqual);
    }

    // With every toggle off after a press, a folder whose files all lie in
    // subfolders is hidden.
    void folderWithOnlySubfoldersHidden()
    {
        SyncFolderCompareDlgState s(QStringLiteral("left"), QString(), QStringLiteral("right"), QString());
        s.compareItems = {folderRow("top"), folderRow("top/inner"), fileRow("top/inner/f.txt", true, false)};
        s.rebuildVisibleItems();
        s.pressDisplayToggle(Toggle::equal);
        s.pressDisplayToggle(Toggle::equal);
        QCOMPARE(visibleNames(s), (QStringList{"top/inner", "top/inner/f.txt"}));
    }

    // Navigation between folder rows and the busy lock of a copy run.
    void navigateFolders()
    {
        SyncFolderCompareDlgState s(QStringLiteral("left"), QString(), QStringLiteral("right"), QString());
        fill(s);
        QSignalSpy scroll(&s, &SyncFolderCompareDlgState::scrollRequested);
        s.lowerFolder();
        QCOMPARE(s.selectedPositions(), QList<int>{2});
        s.lowerFolder();
        QCOMPARE(s.selectedPositions(), QList<int>{6});
        s.lowerFolder(); // none after: nothing changes
        QCOMPARE(s.selectedPositions(), QList<int>{6});
        s.upperFolder();
        QCOMPARE(s.selectedPositions(), QList<int>{2});
        QCOMPARE(scroll.size(), 3);
        QCOMPARE(scroll.last().at(0).toInt(), 2);
        s.clearSelection();
        s.upperFolder(); // nothing selected: the last folder row
        QCOMPARE(s.selectedPositions(), QList<int>{6});

        s.transferState = TransferState::transferring;
        s.lowerFolder();
        s.handleItemTap(0, false, false);
        s.pressDisplayToggle(Toggle::equal);
        QCOMPARE(s.selectedPositions(), QList<int>{6});
        QVERIFY(!s.isShowEqual);
    }

    // The find-folder tools over the sorted lists; hidden folders are skipped.
    void findFolderTools()
    {
        SyncFolderCompareDlgState s(QStringLiteral("left"), QString(), QStringLiteral("right"), QString());
        s.compareItems = {folderRow("a"), fileRow("a/1", true, false), folderRow("b"), fileRow("b/1", true, false),
                          fileRow("b/2", true, false), folderRow("c"), fileRow("c/1", true, true, false)};
        for (const CompareItemPtr &r : s.compareItems)
            r->isVisible = true;
        s.rebuildVisibleItems();
        s.folderChangedCounts = {{0, 1}, {2, 2}, {5, 4}};
        s.folderChangedSizes = {{0, 30}, {2, 20}, {5, 10}};
        s.sortFolderList();

        QCOMPARE(s.percentTexts(), (QPair<QString, QString>{"25%", "100%"}));
        s.findLargest();
        QCOMPARE(names(s.selectedRows()), QStringList{"c"});
        QCOMPARE(s.sliderValue, 1.0);
        s.findSmaller();
        QCOMPARE(names(s.selectedRows()), QStringList{"b"});
        QCOMPARE(s.sliderValue, 0.5);
        s.findSmaller();
        QCOMPARE(names(s.selectedRows()), QStringList{"a"});
        s.findSmaller(); // nothing smaller
        QCOMPARE(names(s.selectedRows()), QStringList{"a"});

        // "Size" reverses the order; the slider stays where it was.
        s.findFolderMode = QStringLiteral("Size");
        QCOMPARE(s.sliderValue, 0.0);
        QCOMPARE(s.percentTexts(), (QPair<QString, QString>{"33%", "100%"}));
        s.findSmallest();
        QCOMPARE(names(s.selectedRows()), QStringList{"c"});
        s.moveSlider(0.6);
        QCOMPARE(names(s.selectedRows()), QStringList{"b"});

        // Folder b hidden: Larger from c skips it but the slider moves as if not.
        s.compareItems[2]->isVisible = false;
        s.rebuildVisibleItems();
        s.findSmallest();
        s.findLarger();
        QCOMPARE(names(s.selectedRows()), QStringList{"a"});
        QCOMPARE(s.sliderValue, 0.5);
        // A file row selected, or two rows: Larger does nothing.
        s.handleItemTap(1, false, false);
        s.findLarger();
        QCOMPARE(names(s.selectedRows()), QStringList{"a/1"});
    }

    void findFolderWithNoChanges()
    {
        SyncFolderCompareDlgState s(QStringLiteral("left"), QString(), QStringLiteral("right"), QString());
        fill(s);
        s.sortFolderList();
        QCOMPARE(s.percentTexts(), (QPair<QString, QString>{"0%", "0%"}));
        s.findLargest();
        QCOMPARE(s.sliderValue, 1.0);
        QVERIFY(s.selectedRows().isEmpty());
        s.findSmallest();
        QCOMPARE(s.sliderValue, 0.0);
        QVERIFY(s.selectedRows().isEmpty());
    }

    void remainingTime_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("text");
        QTest::newRow("no speed") << qint64(1000) << qint64(0) << 0.0 << "00:00:00";
        QTest::newRow("negative speed") << qint64(1000) << qint64(0) << -5.0 << "00:00:00";
        QTest::newRow("3700 s") << qint64(3700) << qint64(0) << 1.0 << "01:01:40";
        QTest::newRow("fraction dropped") << qint64(2999) << qint64(0) << 1000.0 << "00:00:02";
        QTest::newRow("100 hours") << qint64(360000) << qint64(0) << 1.0 << "100:00:00";
        QTest::newRow("received past total") << qint64(10) << qint64(20) << 1.0 << "00:00:00";
    }
    void remainingTime()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, received);
        QFETCH(double, speed);
        QFETCH(QString, text);
        QCOMPARE(compareRemainingTime(total, received, speed), text);
    }

    void speedText_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("text");
        QTest::newRow("1 MiB") << 1048576.0 << "1.00 MB/s";
        QTest::newRow("just below 1 kiB") << 1023.5 << "1023.50 B/s";
        QTest::newRow("1.5 kiB") << 1536.0 << "1.50 kB/s";
        QTest::newRow("zero") << 0.0 << "0.00 B/s";
    }
    void speedText()
    {
        QFETCH(double, speed);
        QFETCH(QString, text);
        QCOMPARE(compareDisplaySpeed(speed), text);
    }

    // Progress never divides by zero nor passes the size.
    void progressAndClamp()
    {
        QCOMPARE(compareProgress(5, 0), 0.0);
        QCOMPARE(compareProgress(50, 100), 0.5);
        QCOMPARE(compareProgress(150, 100), 1.0);
        QCOMPARE(TransferItemsNotifier::clampedReceived(150, 100), qint64(100));
        QCOMPARE(TransferItemsNotifier::clampedReceived(40, 100), qint64(40));
        QCOMPARE(TransferItemsNotifier::clampedReceived(40, 0), qint64(0));
        QCOMPARE(TransferItemsNotifier::clampedReceived(40, -1), qint64(0));
    }

    // The folder a copy goes into: the root prefix replaced on a "/"
    // boundary, no "//" with an empty root.
    void destinationFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("sourceRoot");
        QTest::addColumn<QString>("destRoot");
        QTest::addColumn<QString>("folder");
        QTest::newRow("top level") << "docs/a.txt" << "docs" << "backup" << "backup";
        QTest::newRow("nested") << "docs/x/y/a.txt" << "docs" << "backup" << "backup/x/y";
        QTest::newRow("empty source root") << "x/a.txt" << "" << "backup" << "backup/x";
        QTest::newRow("empty destination root") << "docs/x/a.txt" << "docs" << "" << "x";
        QTest::newRow("both roots empty, top level") << "a.txt" << "" << "" << "";
        QTest::newRow("root name repeated inside") << "docs/docs/a.txt" << "docs" << "b" << "b/docs";
        QTest::newRow("prefix is no folder boundary") << "docs2/a.txt" << "docs" << "b" << "(none)";
        // The destination keeps its leading "/": "/b" and "b" are two
        // folders of a remote of type local.
        QTest::newRow("slashes around roots") << "docs/x/a.txt" << "/docs/" << "/b/" << "/b/x";
        QTest::newRow("rooted source and destination") << "/docs/x/a.txt" << "/docs" << "/b" << "/b/x";
        QTest::newRow("the remote's own /") << "/docs/x/a.txt" << "/docs" << "/" << "/x";
        QTest::newRow("into the remote's own /") << "/docs/a.txt" << "/docs" << "/" << "/";
    }
    void destinationFolder()
    {
        QFETCH(QString, path);
        QFETCH(QString, sourceRoot);
        QFETCH(QString, destRoot);
        QFETCH(QString, folder);
        QCOMPARE(compareDestinationFolder(path, sourceRoot, destRoot).value_or(QStringLiteral("(none)")), folder);
    }
};

TARN_TEST_MAIN(TestCompareSelection)
#include "test_compare_selection.moc"
