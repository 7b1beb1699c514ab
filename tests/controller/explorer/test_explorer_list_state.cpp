/*
 * Runs the state of one file listing against a real rclone server filled with a small tree of
 * known files. Each test makes a state with a lister that counts its calls, loads it while the
 * event loop runs, then sends it clicks, sorts or folder changes and compares rows, selection and
 * signals. The count shows which actions ask the server again and which work on the rows already
 * there. The server and the connection are set up once and shared by all tests, so a test must
 * leave the files as they are.
 */
#include "controller/rc_test_helpers.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/explorer/explorer_list_model.h"
#include "controller/explorer/explorer_list_state.h"
#include "util/clock.h"

#include <QDir>
#include <QSignalSpy>

#include <qcoro6/qcoro/qcorosignal.h>

namespace {
QStringList names(const QList<FileItemPtr> &items)
{
    QStringList out;
    for (const FileItemPtr &i : items)
        out << i->Name;
    return out;
}

// Holds back the listing of one folder until released, so that a test
// decides when its reply arrives.
class Gate : public QObject {
    Q_OBJECT
public:
    QString heldPath;
    // A signal reaches only those already waiting for it. The flag lets a reply that comes after
    // the release pass without waiting for a signal that has already been sent.
    bool released = false;
    void release()
    {
        // Set before the signal goes out, so that code woken by it finds the gate open.
        released = true;
        Q_EMIT opened();
    }
Q_SIGNALS:
    void opened();
};
} // namespace

// The listing's state against a real rclone: rows, navigation, selection,
// sorting without listing again, stale and failed loads.
class TestExplorerListState : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<RcloneServer> _rclone;
    std::unique_ptr<QObject> _page;
    // Number of listings asked for since the current test or data row began.
    int _listings = 0;

    // Makes a state for a folder of the remote "left" that has not been loaded yet. rootPath is
    // the folder the remote itself starts in; when it equals path, the listing is at its root and
    // has nowhere to go up to.
    std::unique_ptr<ExplorerListState> makeState(const QString &path, const QString &rootPath = QString())
    {
        RemoteItem::Fields f;
        f.path = rootPath;
        auto root = std::make_shared<RemoteItem>(QStringLiteral("left"), QStringLiteral("alias"), f);
        FileItemPtr folder = FileItem::folder(QStringLiteral("left"), path);
        folder->remoteItem = root;
        auto state = std::make_unique<ExplorerListState>(QList<RemoteItemPtr>{root}, root, folder, 0, 1);
        // Counts the request and passes it on to the real listing. Tests that need to control the
        // timing put their own lister in its place.
        state->setLister([this](FileItemPtr f) {
            ++_listings;
            return ExplorerListState::listWithRclone(f);
        });
        return state;
    }
    // Waits for the load with the event loop running, as the reply from the server could not
    // arrive otherwise.
    static void load(ExplorerListState &s) { QCoro::waitFor(s.loadListChildren()); }

private Q_SLOTS:
    // The server has to run before files are written and the connection is selected. The sizes
    // matter: c.txt has 10 bytes and a.txt has 5, which the tests of totals and of sorting by size
    // count on.
    void initTestCase()
    {
        TestEnv::freshPreferences();
        _page = std::make_unique<QObject>();
        GlobalWidgetRef::set(_page.get());
        _rclone = std::make_unique<RcloneServer>();
        QVERIFY(_rclone->start());
        const QString l = QStringLiteral("left");
        QVERIFY(_rclone->writeFile(l, QStringLiteral("docs/c.txt"), QByteArray(10, 'c')));
        QVERIFY(_rclone->writeFile(l, QStringLiteral("docs/a.txt"), QByteArray(5, 'a')));
        QVERIFY(_rclone->writeFile(l, QStringLiteral("docs/a/inner.txt"), "x"));
        QVERIFY(_rclone->writeFile(l, QStringLiteral("docs/B/inner.txt"), "x"));
        QVERIFY(_rclone->writeFile(l, QStringLiteral("docs/a/deep/more.txt"), "x"));
        // Made directly on the disk, since writing a file would leave the folder no longer empty.
        QVERIFY(QDir().mkpath(_rclone->dataDir(l) + QStringLiteral("/empty")));
        // 3000 files, f0000 to f2999, make this listing much longer to fetch than that of docs.
        // The test of stale loads uses that difference.
        for (int i = 0; i < 3000; ++i)
            QVERIFY(_rclone->writeFile(l, QStringLiteral("big/f%1").arg(i, 4, 10, QLatin1Char('0')), "b"));
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
    }
    void cleanupTestCase()
    {
        _rclone.reset();
        ConnectionController::resetInstance();
        // The reference is a plain pointer, and the object behind it goes only with the test
        // object, so it is cleared first.
        GlobalWidgetRef::set(nullptr);
    }
    // Qt Test calls this before each test and each data row, so the expected counts always start
    // from zero.
    void init() { _listings = 0; }

    // "navigationPath" is the path held by the first row, which is "." at the root of the remote
    // and ".." below it.
    void rowsAndFigures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("rootPath");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("navigationPath");
        // Within each group the order goes by character code, so the capital B comes before a.
        QTest::newRow("folders first, then files")
            << "docs" << "" << QStringList{"..", "B", "a", "a.txt", "c.txt"} << "";
        QTest::newRow("root of the remote") << "" << "" << QStringList{".", "big", "docs", "empty"} << "";
        // The folder is docs here too, but the remote itself starts there. The first row is
        // therefore "." and no longer leads up.
        QTest::newRow("root whose own folder is docs")
            << "docs" << "docs" << QStringList{".", "B", "a", "a.txt", "c.txt"} << "";
        QTest::newRow("two levels down") << "docs/a" << "" << QStringList{"..", "deep", "inner.txt"} << "docs";
        QTest::newRow("empty folder") << "empty" << "" << QStringList{".."} << "";
    }
    void rowsAndFigures()
    {
        QFETCH(QString, path);
        QFETCH(QString, rootPath);
        QFETCH(QStringList, rows);
        QFETCH(QString, navigationPath);
        auto s = makeState(path, rootPath);
        // A new state counts as loading before its first load has begun, so an empty list is not
        // taken for an empty folder.
        QVERIFY(s->isLoading());
        load(*s);
        QVERIFY(!s->isLoading());
        QVERIFY(s->hasLoaded());
        QCOMPARE(names(s->children()), rows);
        QCOMPARE(s->children().first()->Path, navigationPath);
        if (path == QLatin1String("docs")) {
            QCOMPARE(s->numFiles(), 2);
            QCOMPARE(s->numFolders(), 2);
            // 10 + 5 bytes: only the files directly in docs count, not those inside its folders.
            QCOMPARE(s->totalSize(), qint64(15));
        }
        if (path == QLatin1String("empty")) {
            QCOMPARE(s->numFiles() + s->numFolders(), 0);
            // The ".." row does not count as a row to select. With no others, the header box stays
            // unticked and a click on it selects nothing.
            QCOMPARE(s->headerTick(), ExplorerListState::HeaderTick::unticked);
            s->onHeaderTickClicked();
            QVERIFY(s->selectedItems().isEmpty());
        }
        QCOMPARE(_listings, 1);
    }

    // The ".." row reacts to a single click and the "." row only to a double click. Ordinary rows
    // need a double click too, which opens a folder and downloads a file.
    void navigationRows()
    {
        auto s = makeState(QStringLiteral("docs/a"));
        load(*s);
        QSignalSpy opened(s.get(), &ExplorerListState::folderOpened);
        QSignalSpy downloads(s.get(), &ExplorerListState::downloadRequested);
        // One click on ".." goes up and names the row after its folder.
        s->onDataRowSingleTap(s->children().first(), false, false);
        QCOMPARE(opened.size(), 1);
        const FileItemPtr up = opened.first().first().value<FileItemPtr>();
        QCOMPARE(up->Path, QStringLiteral("docs"));
        QCOMPARE(up->Name, QStringLiteral("docs"));
        // The state has already changed to the folder it announced and holds the very same item.
        QCOMPARE(s->currentFolder(), up);

        auto root = makeState(QString());
        load(*root);
        QSignalSpy rootOpened(root.get(), &ExplorerListState::folderOpened);
        root->onDataRowSingleTap(root->children().first(), false, false); // "." does nothing
        QVERIFY(rootOpened.isEmpty());
        QVERIFY(root->selectedItems().isEmpty());
        root->onDataRowDoubleTap(root->children().first()); // "." opens the folder named by its path
        QCOMPARE(rootOpened.size(), 1);
        QCOMPARE(rootOpened.first().first().value<FileItemPtr>()->Path, QString());

        auto docs = makeState(QStringLiteral("docs"));
        load(*docs);
        QSignalSpy docDownloads(docs.get(), &ExplorerListState::downloadRequested);
        docs->onDataRowDoubleTap(docs->children()[3]); // a.txt
        QCOMPARE(docDownloads.size(), 1);
        QSignalSpy docOpened(docs.get(), &ExplorerListState::folderOpened);
        docs->onDataRowDoubleTap(docs->children()[1]); // B
        QCOMPARE(docOpened.first().first().value<FileItemPtr>()->Path, QStringLiteral("docs/B"));
        // This spy watches the first state only: going up a folder there asked for no download.
        QVERIFY(downloads.isEmpty());
    }

    void selection_data()
    {
        // Rows of docs: 0 "..", 1 B, 2 a, 3 a.txt, 4 c.txt. Steps: "<kind><row>"
        // with kind p (plain), c (Ctrl), s (Shift), b (Ctrl and Shift).
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("selected");
        QTest::newRow("plain selects one") << QStringList{"p1"} << QStringList{"B"};
        QTest::newRow("plain on the only selected row deselects") << QStringList{"p1", "p1"} << QStringList{};
        QTest::newRow("plain on another row moves") << QStringList{"p1", "p3"} << QStringList{"a.txt"};
        QTest::newRow("shift without anchor does nothing") << QStringList{"s2"} << QStringList{};
        QTest::newRow("shift upwards from the anchor")
            << QStringList{"p4", "s1"} << QStringList{"B", "a", "a.txt", "c.txt"};
        // The second click on row 2 empties the selection but leaves the anchor there, so Shift on
        // row 3 selects rows 2 to 3.
        QTest::newRow("shift after deselect keeps the anchor") << QStringList{"p2", "p2", "s3"} << QStringList{"a", "a.txt"};
        QTest::newRow("ctrl adds and removes") << QStringList{"p1", "c3", "c4", "c1"} << QStringList{"a.txt", "c.txt"};
        // With both keys held, Ctrl decides: row 3 is added to row 1, and row 2 between them stays
        // out.
        QTest::newRow("ctrl wins over shift") << QStringList{"p1", "b3"} << QStringList{"B", "a.txt"};
        // Ctrl on row 4 adds c.txt without moving the anchor from row 2. Shift on row 3 then
        // replaces the selection by rows 2 to 3, so c.txt is gone again.
        QTest::newRow("ctrl keeps the anchor") << QStringList{"p2", "c4", "s3"} << QStringList{"a", "a.txt"};
    }
    void selection()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, selected);
        auto s = makeState(QStringLiteral("docs"));
        load(*s);
        for (const QString &step : steps) {
            // "b3" splits into the kind b, which sets both key flags, and row 3.
            const QChar kind = step[0];
            const FileItemPtr row = s->children()[step.mid(1).toInt()];
            s->onDataRowSingleTap(row, kind == QLatin1Char('c') || kind == QLatin1Char('b'),
                                  kind == QLatin1Char('s') || kind == QLatin1Char('b'));
        }
        QCOMPARE(names(s->selectedItems()), selected);
    }

    void tickBoxesAndPresses()
    {
        auto s = makeState(QStringLiteral("docs"));
        load(*s);
        using H = ExplorerListState::HeaderTick;
        QCOMPARE(s->headerTick(), H::unticked);
        s->onHeaderTickClicked();
        // The header box ticks all rows except "..".
        QCOMPARE(names(s->selectedItems()), (QStringList{"B", "a", "a.txt", "c.txt"}));
        QCOMPARE(s->headerTick(), H::ticked);
        s->setRowTicked(s->children()[2], false);
        QCOMPARE(s->headerTick(), H::indeterminate);
        s->onHeaderTickClicked(); // indeterminate: empties
        QCOMPARE(s->headerTick(), H::unticked);
        s->setRowTicked(s->children()[4], true);
        s->setRowTicked(s->children()[1], true);
        // Ticked rows are kept in the order they were ticked, not in row order.
        QCOMPARE(names(s->selectedItems()), (QStringList{"c.txt", "B"}));
        s->setRowTicked(s->children()[0], true); // the navigation row has no tick box of its own
        QCOMPARE(s->selectedItems().size(), 2);
        // The argument decides: true leaves the selection alone, false empties it.
        s->pressOutsideRows(true);
        QCOMPARE(s->selectedItems().size(), 2);
        s->pressOutsideRows(false);
        QVERIFY(s->selectedItems().isEmpty());
    }

    // Sorting rearranges the rows already loaded, so the count of listings stays at 1 until the
    // explicit reload. The model turns one reordering into one layout change, which lets a view
    // keep its place.
    void sortingReordersWithoutListing()
    {
        auto s = makeState(QStringLiteral("docs"));
        load(*s);
        ExplorerListModel model(s.get());
        QSignalSpy reordered(s.get(), &ExplorerListState::rowsReordered);
        QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
        QCoro::waitFor(s->sortBy(SortColumn{ColumnId::size, false}));
        // Largest first: 10 bytes, 5 bytes, then the folders. The ".." row stays on top whatever
        // the order.
        QCOMPARE(names(s->children()), (QStringList{"..", "c.txt", "a.txt", "B", "a"}));
        QCOMPARE(model.rowItem(1)->Name, QStringLiteral("c.txt"));
        QCOMPARE(reordered.size(), 1);
        QCOMPARE(layout.size(), 1);
        QCoro::waitFor(s->sortBy(SortColumn{ColumnId::name, true}));
        QCOMPARE(names(s->children()), (QStringList{"..", "B", "a", "a.txt", "c.txt"}));
        QCOMPARE(_listings, 1);

        // A selection and its Shift anchor are rows, not positions.
        s->onDataRowSingleTap(s->children()[4], false, false); // c.txt
        QCoro::waitFor(s->sortBy(SortColumn{ColumnId::name, false})); // .., c.txt, a.txt, a, B
        // After the new sort c.txt, the anchor, is at row 1 and a at row 3, so Shift selects rows
        // 1 to 3. Had the old position 4 been kept, the range would have been a and B.
        s->onDataRowSingleTap(s->children()[3], false, true); // Shift on a
        QCOMPARE(names(s->selectedItems()), (QStringList{"c.txt", "a.txt", "a"}));

        // A reload keeps the chosen order and the selection of rows still there.
        load(*s);
        QCOMPARE(names(s->children()), (QStringList{"..", "c.txt", "a.txt", "a", "B"}));
        QCOMPARE(names(s->selectedItems()), (QStringList{"c.txt", "a.txt", "a"}));
        // Compares pointers: after the reload the selection holds the new row objects and not the
        // old ones of the same name.
        QVERIFY(s->selectedItems().first() == s->children()[1]);
        QCOMPARE(_listings, 2);

        // Header clicks while a load runs change nothing.
        s->setLoading();
        QCoro::waitFor(s->sortBy(std::nullopt));
        QCOMPARE(s->sortColumn()->column, ColumnId::name);
    }

    // Clicks on one column go from ascending to descending to unsorted. A click on another column
    // starts ascending again, whatever the state of the first.
    void headerCycle()
    {
        using S = std::optional<SortColumn>;
        const S none;
        const S asc = ExplorerListState::nextSort(none, ColumnId::size);
        QCOMPARE(asc, S(SortColumn{ColumnId::size, true}));
        const S desc = ExplorerListState::nextSort(asc, ColumnId::size);
        QCOMPARE(desc, S(SortColumn{ColumnId::size, false}));
        QCOMPARE(ExplorerListState::nextSort(desc, ColumnId::size), none);
        QCOMPARE(ExplorerListState::nextSort(desc, ColumnId::type), S(SortColumn{ColumnId::type, true}));
    }

    void staleLoadIsDropped_data()
    {
        QTest::addColumn<bool>("heldUntilAfter");
        QTest::newRow("slow folder answers on its own") << false;
        QTest::newRow("old reply arrives after the new one") << true;
    }
    // Asks for two folders in quick succession; only the newer one may fill the list, whichever
    // reply comes first. In the first data row the replies arrive in their natural order, in the
    // second the old one is held at the gate until the new one is shown.
    void staleLoadIsDropped()
    {
        QFETCH(bool, heldUntilAfter);
        auto s = makeState(QStringLiteral("empty"));
        load(*s);
        Gate gate;
        int answered = 0;
        // The lambda refers to the gate and the counter on this function's stack, so the test has
        // to wait for both replies before it returns.
        s->setLister([this, &gate, &answered, heldUntilAfter](FileItemPtr f) -> QCoro::Task<ExplorerListState::Listing> {
            ++_listings;
            ExplorerListState::Listing l = co_await ExplorerListState::listWithRclone(f);
            if (heldUntilAfter && f->Path == QLatin1String("big") && !gate.released)
                co_await qCoro(&gate, &Gate::opened);
            ++answered;
            co_return l;
        });
        QSignalSpy replaced(s.get(), &ExplorerListState::rowsReplaced);
        QSignalSpy loading(s.get(), &ExplorerListState::loadingChanged);
        auto root = s->currentRemoteItem();
        s->updateFolder(root, FileItem::folder(QStringLiteral("left"), QStringLiteral("big")));
        s->updateFolder(root, FileItem::folder(QStringLiteral("left"), QStringLiteral("docs")));
        QTRY_VERIFY_WITH_TIMEOUT(!s->isLoading(), 20000);
        QCOMPARE(names(s->children()), (QStringList{"..", "B", "a", "a.txt", "c.txt"}));
        gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(answered, 2, 20000);
        // One listing from the first load of the empty folder and two from the changes of folder.
        // The old request is sent and answered, and only its result is dropped.
        QCOMPARE(_listings, 3);
        QCOMPARE(names(s->children()), (QStringList{"..", "B", "a", "a.txt", "c.txt"}));
        QCOMPARE(replaced.size(), 1);
        // The loading state went on once and off once: at the end of the newest load.
        QCOMPARE(loading.size(), 2);
        QCOMPARE(loading.last().first().toBool(), false);
    }

    void sameFolderIsNotLoadedAgain()
    {
        auto s = makeState(QStringLiteral("docs"));
        load(*s);
        // A copy of the remote with the same content but another address: the state has to compare
        // what the remote is and not which object it is.
        const auto root = std::make_shared<RemoteItem>(*s->currentRemoteItem());
        s->updateFolder(root, FileItem::folder(QStringLiteral("left"), QStringLiteral("docs")));
        QVERIFY(!s->isLoading());
        QCOMPARE(_listings, 1);
    }

    // A failed reload keeps the old rows, the figures and the count of files, and reports the
    // error beside them. Only a listing that has never succeeded is left without rows.
    void failedLoadKeepsRows()
    {
        ScaledClock fast(0.001);
        // Declared after the clock it points to, so it is destroyed first and the override ends
        // while that clock still exists.
        ClockOverride clock(&fast);
        auto s = makeState(QStringLiteral("docs"));
        load(*s);
        s->onDataRowSingleTap(s->children()[1], false, false);
        const QList<FileItemPtr> before = s->children();
        QSignalSpy failed(s.get(), &ExplorerListState::loadFailed);
        QSignalSpy replaced(s.get(), &ExplorerListState::rowsReplaced);
        s->reloadRequired(QStringLiteral("vanished"));
        QTRY_VERIFY_WITH_TIMEOUT(!s->isLoading(), 20000);
        QCOMPARE(failed.size(), 1);
        // The signal carries the message with an introduction for the user, while loadError()
        // keeps the bare error text.
        QCOMPARE(failed.first().first().toString(), QStringLiteral("Failed to load data: error in ListJSON: directory not found"));
        QCOMPARE(s->loadError(), QStringLiteral("error in ListJSON: directory not found"));
        QVERIFY(replaced.isEmpty());
        // The lists hold shared pointers, so this checks for the same row objects and not just for
        // equal names.
        QCOMPARE(s->children(), before);
        QCOMPARE(s->numFiles(), 2);
        QCOMPARE(_listings, 2);

        // A first load that fails leaves no rows at all: not an empty folder.
        auto first = makeState(QStringLiteral("not-there"));
        load(*first);
        QVERIFY(first->children().isEmpty());
        // Loading has ended, but without success, and this flag is what tells the case from a
        // folder that is really empty.
        QVERIFY(!first->hasLoaded());
        QVERIFY(!first->loadError().isEmpty());

        // The next load that succeeds clears the fault.
        s->reloadRequired(QStringLiteral("docs"));
        QTRY_VERIFY_WITH_TIMEOUT(!s->isLoading(), 20000);
        QVERIFY(s->loadError().isEmpty());
    }
};

TARN_TEST_MAIN(TestExplorerListState)
#include "test_explorer_list_state.moc"
