/*
 * Drives the picker dialogs with synthesized mouse clicks and checks both what they show and what
 * their coroutines return. A test calls a dialog's show, finds the open dialog on the shared
 * window, reads its view, clicks, and then waits on the task, which ends once the dialog has
 * closed. Calls go through a front that sits before the rclone server and answers chosen folder
 * listings with an error while their keys are in a shared set. The server and its files are set up
 * once, while preferences, sources, connection and window are renewed for each test.
 */
#include "controller/rc_test_helpers.h"
#include "controller/rclone_front.h"
#include "test_env.h"

#include "controller/connection_controller.h"
#include "controller/fetch_remote_list.h"
#include "controller/pickers/picker_sources.h"
#include "controller/shared_state/settings_controller.h"
#include "l10n/localization_scope.h"
#include "util/clock.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_dialog.h"
#include "view/compare/sync_folder_compare_dlg.h"
#include "view/components/dialog_host.h"
#include "view/pickers/browse_folder_select_dlg.h"
#include "view/pickers/browse_remote_folder_dlg.h"
#include "view/pickers/picker_join.h"
#include "view/pickers/picker_widgets.h"
#include "view/pickers/pickers.h"
#include "view/pickers/select_remote_dlg.h"
#include "view/theme/app_theme.h"

#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QStackedWidget>
#include <QScreen>
#include <QTableView>
#include <QToolButton>

namespace {
// Takes viewport coordinates. Item views and headers receive their mouse events on the viewport,
// so a click sent to the view widget itself would not reach a row or section.
void clickAt(QWidget *viewport, const QPoint &pos)
{
    QTest::mouseClick(viewport, Qt::LeftButton, {}, pos);
}

// The QVERIFY2 here returns from this helper alone: a path that is not in the tree marks the test
// as failed, but the calling test runs on to its next line.
void clickFolderName(PickerFolderTreeView *tree, const QString &path)
{
    const QModelIndex index = tree->indexOfPath(path);
    QVERIFY2(index.isValid(), qPrintable(path));
    // Scrolling must come first, because nameRect is measured against the current scroll position.
    // For a row out of view it would give a point outside the viewport.
    tree->scrollTo(index);
    // The point lies 8 pixels in and 12 down from the name's corner, so it stays at the start of
    // the name however wide the rectangle is.
    clickAt(tree->viewport(), tree->nameRect(index).topLeft() + QPoint(8, 12));
}

// Works like clickFolderName but does not scroll, so the folder's row must already be in view.
void clickExpander(PickerFolderTreeView *tree, const QString &path)
{
    const QModelIndex index = tree->indexOfPath(path);
    QVERIFY2(index.isValid(), qPrintable(path));
    clickAt(tree->viewport(), tree->expanderRect(index).center());
}

// Looks the row up by the item's remote name and clicks the first match. The return keeps the loop
// from running on into the QFAIL, which is reached when no row matches.
void clickRemoteRow(PickerRemoteList *list, const QString &remoteName)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->itemAtRow(i)->remoteName == remoteName) {
            clickAt(list->viewport(), list->visualItemRect(list->item(i)).center());
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no row ") + remoteName));
}

QDialog *topDialog(QWidget *window)
{
    // DialogHost::show opens the dialog before its first suspension.
    QDialog *dialog = DialogHost::topDialog(window);
    // Qt's QVERIFY returns without a value and so cannot be used in a function with a result. A
    // warning is logged instead, and the caller gets null.
    if (!dialog)
        qWarning("no dialog is open");
    return dialog;
}

// Retry pauses of the listing twenty times shorter, for one test. The calls'
// own time limits do not shrink with them: rclone's answers never race them.
struct FastRetries {
    // A factor of 0.05 turns a pause of 1000 ms into 50 ms.
    ScaledClock clock{0.05};
    // The installed pointer refers to a member of this object, so the object must live as long as
    // the clock is in use. Tests declare it first, which makes it the last local to be destroyed,
    // after the picker's task.
    FastRetries() { Clock::install(&clock); }
    // The destructor body runs before the member clock is destroyed, so no dangling pointer stays
    // installed. It also runs when a failed check leaves the test early.
    ~FastRetries() { Clock::install(nullptr); }
};
} // namespace

// The three pickers on screen (offscreen): opened the way screens open them,
// driven by clicks, over a real rclone with alias remotes and a local root.
// With TARN_PICKER_SHOTS set to a folder, the look test saves its pictures
// there.
class TestPickerDialogs : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<RcloneServer> _rclone;
    // Built on a reference to *_rclone, so it must be destroyed before the server.
    std::unique_ptr<RcloneFront> _front;
    // Keys of the form "fs|remote" whose listings are to fail. The front's handler reads the set
    // at each request, so an insert or clear takes effect from the next call on.
    QSet<QString> _failing;
    // Parent of the dialogs, created in init and deleted in cleanup; null between tests.
    QMainWindow *_window = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        RcloneServer::Options o;
        o.aliasRemotes = QStringList{QStringLiteral("left"), QStringLiteral("right"), QStringLiteral("photos")};
        _rclone = std::make_unique<RcloneServer>(o);
        QVERIFY(_rclone->start());
        // The docs folder is built for the extension filter: A.JSON differs from ".json" in case,
        // notes.txt must be left out, and inner is a folder.
        for (const char *f : {"a/b/c/f.txt", "a/x.txt", "docs/A.JSON", "docs/b.json", "docs/notes.txt",
                              "docs/inner/keep.txt", "media/photos/p.jpg", "projects/2026/plan.json",
                              "projects/archive/old.json", "a folder with a rather long name that does not fit/x"})
            QVERIFY(_rclone->writeFile(QStringLiteral("left"), QString::fromLatin1(f), "data"));
        // The size is chosen for the table's size column: 150000 / 1024 is about 146.5, shown
        // there as "146 KB".
        QVERIFY(_rclone->writeFile(QStringLiteral("left"), QStringLiteral("docs/report.json"), QByteArray(150000, 'r')));
        QVERIFY(_rclone->writeFile(QStringLiteral("right"), QStringLiteral("other/o.txt"), "o"));
        _front = std::make_unique<RcloneFront>(*_rclone);
        QVERIFY(_front->listen());
        // Asked for each request the front receives. A response replaces rclone's answer, and
        // nullopt leaves the request to rclone.
        _front->answer = [this](const QString &endpoint,
                                const QJsonObject &body) -> std::optional<FakeHttpServer::Response> {
            // For the folder media on the remote left this gives "left:|media". A remote's root
            // has an empty path, so the root of right gives "right:|".
            const QString key = body.value(QStringLiteral("fs")).toString() + QLatin1Char('|')
                + body.value(QStringLiteral("remote")).toString();
            // Other endpoints are let through even for a key in the set, so the remote stays known
            // and just its listing fails.
            if (endpoint == QLatin1String("operations/list") && _failing.contains(key))
                return FakeHttpServer::Response::json({{"error", "permission denied"}}, 500);
            return std::nullopt;
        };
    }
    void init()
    {
        TestEnv::freshPreferences();
        _failing.clear();
        PickerTestAnswers::clear();
        const QString localHome = _rclone->dataDir(QStringLiteral("left"));
        PickerSources::instance() = PickerSources{};
        // The local root is a single item named "/" whose path is the folder behind the alias
        // left, so local tests see the same files as that remote. The path is captured by value
        // because the function outlives init.
        PickerSources::instance().localRootItems = [localHome]() {
            RemoteItem::Fields f;
            f.isLocal = true;
            f.path = localHome;
            return QList<RemoteItemPtr>{std::make_shared<RemoteItem>(QStringLiteral("/"), QStringLiteral("local"), f)};
        };
        FetchRemoteList::resetInstance();
        // Connects to the front's address and not to rclone's own. Otherwise the calls would
        // bypass the answer handler and no listing could be made to fail.
        selectConnection(_front->address(), _rclone->user(), _rclone->password());
        // The remote list must be complete before a test starts, since tests ask getRemoteItem for
        // "left" straight away.
        QVERIFY(QCoro::waitFor(FetchRemoteList::instance().fetchAllRemoteDetails()));
        // The features come in the background; wait for them so that no call
        // is still out when a test speeds up the clock.
        for (const RemoteItemPtr &r : FetchRemoteList::instance().remoteItemList())
            QTRY_VERIFY(r->fsInfo.has_value());
        _window = new QMainWindow;
        _window->resize(1400, 900);
        _window->show();
        // Gives dialogs a window to open on when show is called with a null parent, as the first
        // test does.
        MainPageContext::set(_window);
    }
    void cleanup()
    {
        // A test that failed early may have left dialogs open, perhaps one above another. They are
        // popped until none is left, before the window they sit on is deleted.
        while (DialogHost::popTop(_window)) {
        }
        delete _window;
        _window = nullptr;
        MainPageContext::set(nullptr);
        QCoreApplication::processEvents();
    }
    void cleanupTestCase()
    {
        PickerSources::instance() = PickerSources{};
        ConnectionController::resetInstance();
        FetchRemoteList::resetInstance();
        // The front goes first because it holds on to the server it was built from.
        _front.reset();
        _rclone.reset();
    }

    void remoteFolderPickerReturnsTheClickedFolder()
    {
        // No window is passed, so the dialog has to open on the one set in init; the next line
        // looks for it there.
        auto task = BrowseRemoteFolderDialog::show(nullptr);
        QDialog *dialog = topDialog(_window);
        BrowseRemoteFolderView *view = BrowseRemoteFolderView::of(dialog);
        QVERIFY(view);
        QCOMPARE(view->titleRow()->label()->text(), QStringLiteral("Select Remote & Folder"));
        QVERIFY(view->placeholder()->isVisible());
        QCOMPARE(view->placeholder()->text(), QStringLiteral("Please select a remote"));
        QVERIFY(!view->okButton()->isEnabledState());
        QVERIFY(view->fileColumn()->isHidden());
        // The local root first, then the remotes.
        QCOMPARE(view->remoteList()->count(), 4);
        QCOMPARE(view->remoteList()->item(0)->text(), QStringLiteral("/"));

        clickRemoteRow(view->remoteList(), QStringLiteral("left"));
        QVERIFY(view->treeView()->isVisible());
        QTRY_VERIFY(view->state()->selectedFolder() != nullptr); // its root
        QVERIFY(view->treeView()->indexOfPath(QStringLiteral("docs")).isValid());

        // The expander lists a folder once and then opens and closes it.
        PickerFolderTreeView *tree = view->treeView();
        clickExpander(tree, QStringLiteral("a"));
        // This holds right after the click, with no turn of the event loop between: the press
        // itself starts the listing, and the answer can arrive later.
        QVERIFY(view->state()->tree()->isLoading(QStringLiteral("a")));
        QTRY_VERIFY(view->state()->tree()->isListed(QStringLiteral("a")));
        QVERIFY(tree->isExpanded(tree->indexOfPath(QStringLiteral("a"))));
        QVERIFY(tree->indexOfPath(QStringLiteral("a/b")).isValid());
        clickExpander(tree, QStringLiteral("a"));
        QVERIFY(!tree->isExpanded(tree->indexOfPath(QStringLiteral("a"))));

        clickFolderName(tree, QStringLiteral("docs"));
        QCOMPARE(view->state()->selectedFolder()->Path, QStringLiteral("docs"));
        QVERIFY(view->okButton()->isEnabledState());
        view->okButton()->click();
        // Waiting runs the event loop until the coroutine has finished. The click on OK must come
        // before it, or the wait would not end.
        const FileItemPtr result = QCoro::waitFor(task);
        QVERIFY(result);
        QCOMPARE(result->Remote, QStringLiteral("left"));
        QCOMPARE(result->Path, QStringLiteral("docs"));
        QCOMPARE(result->remoteItem->remoteName, QStringLiteral("left"));
    }

    void remoteFolderPickerClosesEmptyWithoutAChoice()
    {
        // The first round leaves by the Cancel button, the second by the title row's close button.
        // Both must give a null result although a folder was already selected.
        for (int way = 0; way < 2; ++way) {
            BrowseRemoteFolderArgs args;
            args.remoteItem = FetchRemoteList::instance().getRemoteItem(QStringLiteral("left"));
            args.initPath = QStringLiteral("a/b");
            args.title = QStringLiteral("Pick a source");
            auto task = BrowseRemoteFolderDialog::show(_window, args);
            BrowseRemoteFolderView *view = BrowseRemoteFolderView::of(topDialog(_window));
            QCOMPARE(view->titleRow()->label()->text(), QStringLiteral("Pick a source"));
            QTRY_VERIFY(view->okButton()->isEnabledState()); // a/b reached
            // A click outside does not close it.
            QTest::mouseClick(_window->childAt(3, 3), Qt::LeftButton, {}, QPoint(3, 3));
            QVERIFY(DialogHost::topDialog(_window));
            if (way == 0)
                view->cancelButton()->click();
            else
                view->titleRow()->closeButton()->click();
            QVERIFY(!QCoro::waitFor(task));
        }
    }

    void fileModeShowsTheTableOnceAFolderIsClicked()
    {
        BrowseRemoteFolderArgs args;
        args.remoteItem = FetchRemoteList::instance().getRemoteItem(QStringLiteral("left"));
        args.initPath = QStringLiteral("docs");
        args.selectFile = true;
        args.fileExtension = QStringLiteral(".json");
        auto task = BrowseRemoteFolderDialog::show(_window, args);
        BrowseRemoteFolderView *view = BrowseRemoteFolderView::of(topDialog(_window));
        QTRY_VERIFY(view->state()->selectedFolder() != nullptr);
        // The initial path has selected docs, yet the file column stays hidden and OK disabled: in
        // file mode a folder reached by the walk does not count as clicked.
        QVERIFY(view->fileColumn()->isHidden());
        QVERIFY(!view->okButton()->isEnabledState());

        clickFolderName(view->treeView(), QStringLiteral("docs"));
        QVERIFY(view->fileColumn()->isVisible());
        // The wider dialog stays on the screen, or starts at its left edge
        // when the screen is narrower than the dialog: OK stays reachable.
        QWidget *dialog = topDialog(_window);
        const QRect area = dialog->screen()->availableGeometry();
        QVERIFY(dialog->frameGeometry().left() >= area.left());
        QVERIFY(dialog->frameGeometry().right() <= area.right() || dialog->frameGeometry().left() == area.left());
        QTRY_VERIFY(!view->state()->isFileListLoading());
        QTableView *table = view->fileTable();
        QCOMPARE(table->model()->rowCount(), 3); // A.JSON, b.json, report.json
        QCOMPARE(table->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
        // Row 2, column 3 is the size of report.json, the third of the files sorted by name.
        QCOMPARE(table->model()->index(2, 3).data().toString(), QStringLiteral("146 KB"));
        QVERIFY(!view->okButton()->isEnabledState());

        // Name, descending on the second click.
        QHeaderView *header = table->horizontalHeader();
        // In the header viewport's coordinates: 20 pixels into the first section and halfway down.
        const QPoint nameHeader(header->sectionViewportPosition(0) + 20, header->height() / 2);
        clickAt(header->viewport(), nameHeader);
        // A click on the header may load the list again, so the order is read once loading has
        // ended.
        QTRY_VERIFY(!view->state()->isFileListLoading());
        QCOMPARE(table->model()->index(0, 0).data().toString(), QStringLiteral("A.JSON"));
        clickAt(header->viewport(), nameHeader);
        QTRY_VERIFY(!view->state()->isFileListLoading());
        QCOMPARE(table->model()->index(0, 0).data().toString(), QStringLiteral("report.json"));
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);

        // With three files in descending order, row 1 is the middle one, b.json. The name is still
        // read from the state below, so the check compares the result with what the picker holds.
        clickAt(table->viewport(), table->visualRect(table->model()->index(1, 0)).center());
        QVERIFY(view->okButton()->isEnabledState());
        const QString chosen = view->state()->selectedFile()->Name;
        view->okButton()->click();
        const FileItemPtr result = QCoro::waitFor(task);
        QVERIFY(result);
        QCOMPARE(result->Path, QStringLiteral("docs/") + chosen);
        QVERIFY(!result->IsDir);
    }

    void failedListingShowsAnErrorInThePicker()
    {
        FastRetries fast;
        // Reaching media/photos requires listing media first. The remote's root still lists, so
        // the walk gets one level down and stops there.
        _failing.insert(QStringLiteral("left:|media"));
        auto task = BrowseFolderSelectDialog::show(_window, QStringLiteral("left"), QStringLiteral("media/photos"));
        BrowseFolderSelectView *view = BrowseFolderSelectView::of(topDialog(_window));
        QTRY_VERIFY(view->treeError()->isVisible());
        QCOMPARE(view->treeError()->text(), QStringLiteral("Failed to load data: left:media"));
        // The folder still offers its arrow: a press lists it again.
        _failing.clear();
        clickExpander(view->treeView(), QStringLiteral("media"));
        QTRY_VERIFY(view->state()->tree()->isListed(QStringLiteral("media")));
        QVERIFY(!view->treeError()->isVisible());
        view->okButton()->click();
        // The root stayed selected, so OK returns an empty path. That is a real choice and differs
        // from nullopt, which stands for a cancelled dialog.
        QCOMPARE(QCoro::waitFor(task), std::optional<QString>(QString())); // nothing else was selected
    }

    void folderPickerReturnsThePathText()
    {
        auto task = BrowseFolderSelectDialog::show(_window, QStringLiteral("left"), QStringLiteral("/media/photos"));
        BrowseFolderSelectView *view = BrowseFolderSelectView::of(topDialog(_window));
        QCOMPARE(view->titleRow()->label()->text(), QStringLiteral("Select Folder"));
        // The leading slash of the initial path is gone: "/media/photos" selects the folder
        // "media/photos".
        QTRY_COMPARE(view->state()->selectedFolder()->Path, QStringLiteral("media/photos"));
        // The selected folder's own subfolders are not listed yet.
        QVERIFY(!view->state()->tree()->isListed(QStringLiteral("media/photos")));
        clickFolderName(view->treeView(), QStringLiteral("docs"));
        QCOMPARE(view->state()->selectedFolder()->Path, QStringLiteral("docs"));
        view->okButton()->click();
        QCOMPARE(QCoro::waitFor(task), std::optional<QString>(QStringLiteral("docs")));

        for (int way = 0; way < 2; ++way) {
            auto again = BrowseFolderSelectDialog::show(_window, QStringLiteral("left"), QString());
            BrowseFolderSelectView *v = BrowseFolderSelectView::of(topDialog(_window));
            if (way == 0)
                v->cancelButton()->click();
            else
                v->titleRow()->closeButton()->click();
            // Nullopt here, not an empty string, which would mean that the remote's root was
            // chosen.
            QCOMPARE(QCoro::waitFor(again), std::nullopt);
        }
    }

    void remotePickerNeedsAClickedRow()
    {
        auto task = SelectRemoteDialog::show(_window);
        SelectRemoteView *view = SelectRemoteView::of(topDialog(_window));
        QCOMPARE(view->titleRow()->label()->text(), QStringLiteral("Select Remote"));
        QVERIFY(!view->okButton()->isEnabledState());
        // With OK disabled, the dialog must stay open and the task unfinished.
        view->okButton()->click(); // does nothing yet
        QVERIFY(DialogHost::topDialog(_window));
        clickRemoteRow(view->remoteList(), QStringLiteral("right"));
        clickRemoteRow(view->remoteList(), QStringLiteral("right")); // a second click keeps it
        QVERIFY(view->okButton()->isEnabledState());
        // Row 0 is the local root, so row 3 is the last of the three remotes. The server was given
        // right as its second, so the list does not keep that order.
        QVERIFY(view->remoteList()->isSelectedRow(3));
        view->okButton()->click();
        const RemoteItemPtr result = QCoro::waitFor(task);
        QVERIFY(result);
        QCOMPARE(result->remoteName, QStringLiteral("right"));

        // A click outside closes it without a choice.
        auto dismissed = SelectRemoteDialog::show(_window);
        SelectRemoteView *other = SelectRemoteView::of(topDialog(_window));
        clickRemoteRow(other->remoteList(), QStringLiteral("left"));
        QTest::mouseClick(_window->childAt(3, 3), Qt::LeftButton, {}, QPoint(3, 3));
        // The result is null even though a row was selected before the click outside: a selection
        // counts once OK is pressed.
        QVERIFY(!QCoro::waitFor(dismissed));
    }

    void testAnswersStandInForTheDialogs()
    {
        // With an answer set, show returns its value and opens no dialog. Remote "r" and path "p"
        // come back as "r>p", which proves that both arguments are handed over.
        PickerTestAnswers::instance().browseFolderSelect = [](const QString &remote, const QString &path) {
            return std::optional<QString>(remote + QLatin1Char('>') + path);
        };
        QCOMPARE(QCoro::waitFor(BrowseFolderSelectDialog::show(_window, QStringLiteral("r"), QStringLiteral("p"))),
                 std::optional<QString>(QStringLiteral("r>p")));
        QVERIFY(!DialogHost::topDialog(_window));
        PickerTestAnswers::clear();
    }

    // The folder comparison's folder button, once the pickers are joined,
    // opens the remote folder picker on that side's local root and path and
    // takes the folder picked there.
    void compareFolderButtonOpensThePicker()
    {
        // A copy of the hooks, which are shared by all comparison dialogs; it is put back at the
        // end so that the openers do not stay joined for other tests.
        const auto saved = SyncFolderCompareDlg::hooks();
        installPickerOpeners();
        SettingsController::instance().updateShowComparisonCompleted(false);
        // Folder paths below the root "/" carry no leading slash, so "/tmp/x" becomes "tmp/x". The
        // checks on locationText add the slash again.
        const QString home = _rclone->dataDir(QStringLiteral("left")).mid(1);
        auto *compare = SyncFolderCompareDlg::show(_window, QStringLiteral("/"), home + QStringLiteral("/docs"),
                                                   QStringLiteral("/"), home + QStringLiteral("/media"));
        QTRY_VERIFY(compare->reloadButton()->isVisible());

        // True stands for the left side and false for the right.
        auto picking = compare->pickFolder(true);
        BrowseRemoteFolderView *view = BrowseRemoteFolderView::of(topDialog(_window));
        QVERIFY(view);
        QVERIFY(view->remoteList()->isSelectedRow(0)); // the local root, shown selected
        QTRY_VERIFY(view->state()->selectedFolder() != nullptr);
        QCOMPARE(view->state()->selectedFolder()->Path, home + QStringLiteral("/docs"));
        // The walk lists and opens the folder it reaches.
        QVERIFY(view->treeView()->isExpanded(view->treeView()->indexOfPath(home + QStringLiteral("/docs"))));
        clickFolderName(view->treeView(), home + QStringLiteral("/docs/inner"));
        view->okButton()->click();
        QCoro::waitFor(picking);
        QCOMPARE(compare->locationText(true), QLatin1Char('/') + home + QStringLiteral("/docs/inner"));
        // The other side must keep its folder.
        QCOMPARE(compare->locationText(false), QLatin1Char('/') + home + QStringLiteral("/media"));
        DialogHost::closeDialog(compare);
        SyncFolderCompareDlg::hooks() = saved;
    }

    // A comparison opened with one panel empty: the empty side's folder
    // button opens the picker at its remote list, and the folder chosen
    // there becomes the side. A side that is an alias of a local folder is
    // browsed as that alias; what is picked there, the next Reload reads.
    void compareFolderButtonsWithAnEmptySideAndALocalAlias()
    {
        const auto saved = SyncFolderCompareDlg::hooks();
        installPickerOpeners();
        SettingsController::instance().updateShowComparisonCompleted(false);
        auto *compare = SyncFolderCompareDlg::show(_window, QString(), QString(), QStringLiteral("left"),
                                                   QStringLiteral("docs"));
        QTRY_VERIFY(DialogHost::topDialog(_window) != compare); // two remotes are asked for
        // The message has to be closed before the comparison can be the top dialog again.
        DialogHost::closeDialog(DialogHost::topDialog(_window));
        QTRY_COMPARE(DialogHost::topDialog(_window), compare);
        QCOMPARE(compare->state()->leftRemoteName, std::nullopt);

        auto picking = compare->pickFolder(true);
        BrowseRemoteFolderView *view = BrowseRemoteFolderView::of(topDialog(_window));
        QVERIFY(view);
        // An empty side has no remote to start from, so nothing is selected in the list.
        QVERIFY(!view->state()->selectedRemote());
        clickRemoteRow(view->remoteList(), QStringLiteral("right"));
        QTRY_VERIFY(view->treeView()->indexOfPath(QStringLiteral("other")).isValid());
        clickFolderName(view->treeView(), QStringLiteral("other"));
        view->okButton()->click();
        QCoro::waitFor(picking);
        QCOMPARE(compare->locationText(true), QStringLiteral("right:other"));

        // The alias "left" of a local folder, as itself.
        picking = compare->pickFolder(false);
        view = BrowseRemoteFolderView::of(topDialog(_window));
        QVERIFY(view);
        // The side opens under its remote name and not as the local root "/", although both show
        // the same folder.
        QCOMPARE(view->state()->selectedRemote()->remoteName, QStringLiteral("left"));
        QTRY_VERIFY(view->state()->selectedFolder() != nullptr);
        QCOMPARE(view->state()->selectedFolder()->Path, QStringLiteral("docs"));
        QTRY_VERIFY(view->treeView()->indexOfPath(QStringLiteral("docs/inner")).isValid());
        clickFolderName(view->treeView(), QStringLiteral("docs/inner"));
        view->okButton()->click();
        QCoro::waitFor(picking);
        QCOMPARE(compare->locationText(false), QStringLiteral("left:docs/inner"));

        // Reload compares the two folders picked: o.txt against keep.txt.
        compare->reloadButton()->click();
        // Comparing takes several calls to rclone, so the limit is 20 seconds instead of Qt's
        // default of 5.
        QTRY_VERIFY_WITH_TIMEOUT(!compare->state()->isComparing, 20000);
        QCOMPARE(compare->state()->failedListing, std::nullopt);
        // One file on each side: right:other holds o.txt, and left:docs/inner holds keep.txt.
        QCOMPARE(compare->state()->leftFileCount, qint64(1));
        QCOMPARE(compare->state()->rightFileCount, qint64(1));
        QCOMPARE(DialogHost::topDialog(_window), compare);
        DialogHost::closeDialog(compare);
        SyncFolderCompareDlg::hooks() = saved;
    }

    // Each picker drawn in English, German and the dark theme (saved as
    // pictures when TARN_PICKER_SHOTS names a folder).
    void looks_data()
    {
        // The column names and types must match the QFETCH lines in looks. The row names end up in
        // the picture files' names.
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("dark");
        QTest::newRow("en") << "en" << false;
        QTest::newRow("de") << "de" << false;
        QTest::newRow("dark") << "en" << true;
    }
    void looks()
    {
        QFETCH(QString, language);
        QFETCH(bool, dark);
        LocalizationScope::instance().applyLocale(QLocale(language));
        ThemeNotifier::instance().setTheme(createTheme(ThemeColorScheme::kBlue, dark ? Brightness::Dark : Brightness::Light));
        const QString dir = qEnvironmentVariable("TARN_PICKER_SHOTS");
        // A QVERIFY inside this lambda leaves the lambda alone: the failure is recorded, and the
        // test goes on with the next picture.
        const auto shot = [&](QDialog *dialog, const QString &name) {
            // Lets pending layout and paint events run before the dialog is drawn.
            QCoreApplication::processEvents();
            const QPixmap pm = dialog->grab();
            QVERIFY(!pm.isNull());
            // The drawing is checked even when nothing is saved. With a folder set, the name
            // "remote_folder" in the German row becomes remote_folder_de.png.
            if (!dir.isEmpty()) {
                QDir().mkpath(dir);
                QVERIFY(pm.save(dir + QLatin1Char('/') + name + QLatin1Char('_') + QTest::currentDataTag()
                                + QStringLiteral(".png")));
            }
        };

        {
            BrowseRemoteFolderArgs args;
            args.remoteItem = FetchRemoteList::instance().getRemoteItem(QStringLiteral("left"));
            args.initPath = QStringLiteral("projects/2026");
            auto task = BrowseRemoteFolderDialog::show(_window, args);
            BrowseRemoteFolderView *view = BrowseRemoteFolderView::of(topDialog(_window));
            QTRY_VERIFY(view->okButton()->isEnabledState());
            clickExpander(view->treeView(), QStringLiteral("a"));
            QTRY_VERIFY(view->state()->tree()->isListed(QStringLiteral("a")));
            shot(DialogHost::topDialog(_window), QStringLiteral("remote_folder"));
            view->cancelButton()->click();
            // Each block finishes its task before the next one starts, so that the top dialog
            // found later is the new one.
            QCoro::waitFor(task);
        }
        {
            BrowseRemoteFolderArgs args;
            args.remoteItem = PickerSources::remoteItems().first(); // the local root
            args.initPath = args.remoteItem->path + QStringLiteral("/docs");
            args.selectFile = true;
            args.fileExtension = QStringLiteral(".json");
            auto task = BrowseRemoteFolderDialog::show(_window, args);
            BrowseRemoteFolderView *view = BrowseRemoteFolderView::of(topDialog(_window));
            QTRY_VERIFY(view->state()->selectedFolder() != nullptr);
            // Clicks the folder that is already selected, because the file column appears after a
            // click and not after the walk.
            clickFolderName(view->treeView(), view->state()->selectedFolder()->Path);
            QTRY_VERIFY(!view->state()->isFileListLoading());
            // Chooses the second file through the state, without a click on the table.
            // QList::value gives a null pointer for an index out of range, where at would assert.
            view->state()->chooseFile(view->state()->fileList().value(1));
            shot(DialogHost::topDialog(_window), QStringLiteral("remote_file"));
            view->cancelButton()->click();
            QCoro::waitFor(task);
        }
        {
            // No remote yet, then a remote whose listing fails.
            FastRetries fast;
            // The key of the remote's root, so the first listing after the click on right fails.
            _failing.insert(QStringLiteral("right:|"));
            auto task = BrowseRemoteFolderDialog::show(_window);
            BrowseRemoteFolderView *view = BrowseRemoteFolderView::of(topDialog(_window));
            shot(DialogHost::topDialog(_window), QStringLiteral("remote_none"));
            clickRemoteRow(view->remoteList(), QStringLiteral("right"));
            QTRY_VERIFY(view->treeError()->isVisible());
            shot(DialogHost::topDialog(_window), QStringLiteral("remote_failed"));
            view->cancelButton()->click();
            QCoro::waitFor(task);
            // Later blocks need working listings again; init clears the set just between tests and
            // data rows.
            _failing.clear();
        }
        {
            auto task = BrowseFolderSelectDialog::show(_window, QStringLiteral("left"), QStringLiteral("media/photos"));
            BrowseFolderSelectView *view = BrowseFolderSelectView::of(topDialog(_window));
            QTRY_COMPARE(view->state()->selectedFolder()->Path, QStringLiteral("media/photos"));
            shot(DialogHost::topDialog(_window), QStringLiteral("folder_select"));
            view->cancelButton()->click();
            QCoro::waitFor(task);
        }
        {
            auto task = SelectRemoteDialog::show(_window);
            SelectRemoteView *view = SelectRemoteView::of(topDialog(_window));
            clickRemoteRow(view->remoteList(), QStringLiteral("left"));
            shot(DialogHost::topDialog(_window), QStringLiteral("select_remote"));
            view->cancelButton()->click();
            QCoro::waitFor(task);
        }
        // Language and theme belong to the whole process and init does not reset them, so they are
        // put back to English and light here.
        LocalizationScope::instance().applyLocale(QLocale(QStringLiteral("en")));
        ThemeNotifier::instance().setTheme(createTheme(ThemeColorScheme::kBlue, Brightness::Light));
    }
};

// The class has Q_OBJECT and is defined in a .cpp file, so moc's output for it must be included
// after the class.
TARN_TEST_MAIN(TestPickerDialogs)
#include "test_picker_dialogs.moc"
