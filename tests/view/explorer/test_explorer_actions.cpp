/*
 * Drives the explorer's widgets in one shared window against a running rclone server and judges
 * the outcome by the files on disk, the listings and the dialogs. A test typically writes files
 * into the data folder of the remote "left" or "right", opens a tab on it, triggers an action
 * through synthetic mouse, drag or key input or a direct call, and then polls until the expected
 * state appears. The server, the window and the two data folders are set up once and shared, while
 * settings, clipboard, dialogs and tabs are reset around each test. Files and remotes made by one
 * test stay for the next, so tests work in folder names of their own. Work done by rclone ends
 * some time after the click that starts it, hence the polling checks with long timeouts.
 */
#include "filled_buttons.h"
#include "controller/rc_test_helpers.h"
#include "pixels.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/explorer/explorer_list_model.h"
#include "controller/explorer/explorer_list_state.h"
#include "controller/explorer/explorer_panel_state.h"
#include "controller/explorer/explorer_tree_state.h"
#include "controller/explorer/explorer_view_state.h"
#include "controller/explorer/remote_card_state.h"
#include "controller/api.h"
#include "controller/fetch_remote_list.h"
#include "controller/shared_state/explorer_key_state.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "controller/shell/key_commands.h"
#include "l10n/localization_scope.h"
#include "model/provider_item.h"
#include "model/explorer/cut_copy_paste.h"
#include "util/clock.h"
#include "util/file_size_formatter.h"
#include "db/preferences.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_dialog.h"
#include "view/components/custom_tabs.h"
#include "view/components/dialog_host.h"
#include "view/components/snack_bar.h"
#include "view/explorer/alias_dialog.h"
#include "view/explorer/explorer_actions.h"
#include "view/explorer/explorer_drag.h"
#include "view/explorer/explorer_empty_panel.h"
#include "view/explorer/explorer_hooks.h"
#include "view/explorer/explorer_keys.h"
#include "view/explorer/explorer_list_view.h"
#include "view/explorer/explorer_panel_view.h"
#include "view/explorer/explorer_tab_bar.h"
#include "view/explorer/explorer_tab_view.h"
#include "view/explorer/explorer_tree_view.h"
#include "view/pickers/picker_join.h"
#include "view/remotes/remote_panel.h"
#include "view/shell/shell_join.h"
#include "view/shell/window_control.h"
#include "view/theme/app_theme.h"

#include <QDir>
#include <QDrag>
#include <QDropEvent>
#include <QFile>
#include <QMenu>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QCheckBox>
#include <QJsonArray>
#include <QKeyEvent>
#include <QToolButton>
#include <QClipboard>
#include <QApplication>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTableWidget>
#include <QWindow>
#include <QUrl>

#include <climits>

namespace {
// Finds the first row whose name matches exactly, blanks included, and gives -1 when there is
// none. Tests use it both as a row number and as a condition to poll ("is it listed yet?"), so a
// caller that passes the result straight to rowItem() must know that the name is already listed.
int rowOf(ExplorerListView *list, const QString &name)
{
    for (int r = 0; r < list->model()->rowCount(); ++r) {
        if (list->model()->rowItem(r)->Name == name)
            return r;
    }
    return -1;
}

// Clicks the cell in column 1 of the named row. Without modifiers the click starts a new
// selection; with Ctrl it adds the row to the present one. A failed check in here leaves only this
// helper: the failure is recorded, but the calling test runs on.
void clickRow(ExplorerListView *list, const QString &name, Qt::KeyboardModifiers mods = {})
{
    const int row = rowOf(list, name);
    QVERIFY2(row >= 0, qPrintable(name));
    ExplorerListTable *t = list->table();
    // visualRect() answers in viewport coordinates, which is why the click below goes to the
    // viewport and not to the table. The row has to be scrolled into view for the point to hit it.
    const QRect r = t->visualRect(list->model()->index(row, 1));
    QTest::mouseClick(t->viewport(), Qt::LeftButton, mods, r.center());
}

// Drags `mime` onto a viewport point of `target` and drops it there.
bool dropOn(QWidget *viewport, QPoint pos, QMimeData *mime, Qt::KeyboardModifiers mods = {})
{
    // Enter, move and drop go straight to the viewport in the order a real drag produces them, so
    // the view's own handlers run without a drag loop. Copy and move are both offered, which
    // leaves the choice to the receiving side. The events only point at `mime`: the caller keeps
    // it alive during the call and its ownership does not change.
    QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, mods);
    QCoreApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(pos, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, mods);
    QCoreApplication::sendEvent(viewport, &move);
    QDropEvent drop(QPointF(pos), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, mods);
    QCoreApplication::sendEvent(viewport, &drop);
    // A drop event starts out ignored, so true means that the handler took the drop and false that
    // it was refused or that nobody handled it.
    return drop.isAccepted();
}

// A key pressed and released in the window, as the window's key handler
// sees it.
void key(int k, Qt::KeyboardModifiers mods = Qt::ControlModifier)
{
    using E = KeyCommands::EventType;
    KeyCommands &keys = KeyCommands::instance();
    const bool ctrl = mods & Qt::ControlModifier;
    // Ctrl gets a press and a release of its own around the key, as on a keyboard: Ctrl+C arrives
    // as Control down, C down, C up, Control up. Without the closing release the handler would go
    // on believing that Ctrl is held when the next key comes. Called with no modifiers, as for
    // Escape, only the key itself is sent.
    if (ctrl)
        keys.onKeyEvent(E::down, Qt::Key_Control, {}, true);
    keys.onKeyEvent(E::down, k, mods, true);
    keys.onKeyEvent(E::up, k, mods, true);
    if (ctrl)
        keys.onKeyEvent(E::up, Qt::Key_Control, mods, true);
}

// Looks a button up by object name anywhere below the dialog. A null dialog or an unknown name
// gives null, and the tests call click() on the result directly, so they wait for the right dialog
// first.
CustomFilledButton *button(QWidget *dialog, const QString &objectName)
{
    return dialog ? dialog->findChild<CustomFilledButton *>(objectName) : nullptr;
}

} // namespace

// The explorer's actions against a real rclone: drops, the clipboard between
// two panels, rename, delete, new folder, desktop files, the drag box, the
// context menus, the tab bar, remote cards and alias creation. Each action
// ends with exactly the right files on disk.
class TestExplorerActions : public QObject {
    Q_OBJECT

private:
    // Started once in initTestCase() and kept until the end. What one test leaves on it, files as
    // well as configured remotes, is there for the tests that follow.
    std::unique_ptr<RcloneServer> _rclone;
    // Parent of the tabs, panels and cards that the tests create, and the window the keys are
    // meant for. It is destroyed before the server in cleanupTestCase().
    std::unique_ptr<QWidget> _window;
    // The folders on disk behind the remotes "left" and "right". Checks read them directly, so a
    // result does not depend on what the explorer shows.
    QString _left, _right;

    // Builds a tab whose only root is the given remote and puts it into the shared window, which
    // owns it; cleanup() deletes it after the test. It returns without waiting for the first
    // listing, so a caller that reads rows or the current folder's state polls for that itself.
    ExplorerTabView *tabOn(const QString &remote, int panelIndex, QRect geometry,
                           const QString &type = QStringLiteral("alias"))
    {
        auto root = std::make_shared<RemoteItem>(remote, type);
        auto *tab = new ExplorerTabView(ExplorerViewLayout::horizontal, {root}, root, panelIndex, 0, _window.get());
        tab->setGeometry(geometry);
        tab->show();
        return tab;
    }

    // Opens a folder as a click in the folder tree would and returns once its listing has arrived,
    // so rows can be read straight afterwards. The path is relative to the tab's root and has no
    // leading slash; the folder has to exist already.
    void openFolder(ExplorerTabView *tab, const QString &path)
    {
        tab->state()->onFolderSelectedByTreeView(
            [&] {
                // The selected folder is copied, not changed: the copy keeps the remote and the
                // other fields of the item, while the tab's own item, which is shared by pointer,
                // stays as it is.
                auto f = std::make_shared<FileItem>(*tab->state()->selectedFolder());
                f->Path = path;
                // The last part of the path becomes the name: "drop/pack" gives "pack", and
                // "drop", which has no slash, gives "drop".
                f->Name = path.section(QLatin1Char('/'), -1);
                return f;
            }());
        // Both conditions count: the list must show files at all, and the load that the selection
        // started must be over. Checking only the first could pass on the rows of the folder shown
        // before.
        QTRY_COMPARE(tab->list()->face(), ExplorerListView::Face::fileList);
        QTRY_VERIFY(!tab->list()->state()->isLoading());
    }

    // Presses OK in the drop confirmation that the drop opened.
    void confirmDrop(ExplorerTabView *tab)
    {
        // The dialog can appear a little after the drop or the paste, so it is waited for. Its
        // object name is compared as well, so that a different dialog on top is not confirmed by
        // mistake.
        QTRY_VERIFY(DialogHost::topDialog(tab) && DialogHost::topDialog(tab)->objectName() == "dropDialog");
        // The click only starts the transfer. Callers poll the disk for the result.
        button(DialogHost::topDialog(tab), QStringLiteral("confirmDrop"))->click();
    }

    // With TARN_SHOT_DIR set, the window as it looks now goes to <dir>/<name>.png
    // (for looking at the screens; no check depends on it).
    void shot(const QString &name)
    {
        const QString dir = qEnvironmentVariable("TARN_SHOT_DIR");
        if (dir.isEmpty())
            return;
        // Runs the event loop briefly so that pending layout and painting are done before the
        // window is grabbed.
        QTest::qWait(50);
        _window->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    // The second panel, without tabs, `width` wide and showing the remotes'
    // cards (null when they did not come).
    ExplorerPanelView *cardsPanel(int width)
    {
        TestEnv::freshPreferences(); // no tabs saved by the tests before
        // The remotes are loaded before the panel is built, since its cards are made from them. A
        // failed fetch ends here, before there is anything to delete.
        if (!reloadRemotes())
            return nullptr;
        auto *panel = new ExplorerPanelView(false, 1, _window.get());
        panel->setGeometry(0, 0, width, 600);
        panel->show();
        auto *empty = panel->findChild<ExplorerEmptyPanel *>();
        // Polls until the panel has switched to its cards. On a timeout the panel is deleted here,
        // so a null result leaves nothing behind in the window; otherwise the caller deletes it,
        // because cleanup() only removes tab views.
        if (!empty || !QTest::qWaitFor([empty] { return empty->face() == ExplorerEmptyPanel::Face::cards; })) {
            delete panel;
            return nullptr;
        }
        return panel;
    }

    // Tells whether a file or folder is on disk below a remote's data folder. Only "left" selects
    // the left folder; any other name means the right one. `rel` has no leading slash.
    bool exists(const QString &remote, const QString &rel) const
    {
        return QFileInfo::exists((remote == QLatin1String("left") ? _left : _right) + QLatin1Char('/') + rel);
    }

private Q_SLOTS:
    // Runs once before all the tests. The preferences are emptied before any controller reads
    // them, and the server has to be up before selectConnection() can be given its address and
    // login.
    void initTestCase()
    {
        TestEnv::freshPreferences();
        _rclone = std::make_unique<RcloneServer>();
        QVERIFY(_rclone->start());
        _left = _rclone->dataDir(QStringLiteral("left"));
        _right = _rclone->dataDir(QStringLiteral("right"));
        // The right folder is made by hand because the first test opens a tab on "right" without
        // having written a file there.
        QVERIFY(QDir().mkpath(_right));
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        _window = std::make_unique<QWidget>();
        _window->resize(1400, 700);
        _window->show();
        // These two keep a plain pointer to the shared window. cleanupTestCase() sets both back to
        // null once the window is gone.
        MainPageContext::set(_window.get());
        GlobalWidgetRef::set(_window.get());
        // Connects the explorer's actions and keys to their handlers.
        // rightClicksOpenTheRightMenu() replaces one of these hooks and calls install() again when
        // it is done.
        ExplorerActions::install();
        ExplorerKeyHandler::install();
        // Keys are only taken by the active main window, so activation is confirmed here, before
        // the first test presses one.
        _window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_window.get()));
    }
    // The window goes first, so that its widgets are destroyed while the server and the connection
    // still exist. After that the global pointers to it are cleared, then the server stops and the
    // connection state is dropped.
    void cleanupTestCase()
    {
        _window.reset();
        MainPageContext::set(nullptr);
        GlobalWidgetRef::set(nullptr);
        _rclone.reset();
        ConnectionController::resetInstance();
    }
    // Runs before each test and before each data row. Some tests switch the drop confirmation off
    // or leave items in the clipboard; both live in singletons and would otherwise decide how the
    // next test behaves.
    void init()
    {
        SettingsController::instance().updateConfirmDragAndDrop(true);
        CutCopyPaste::clearItems();
        CopyCutPasteStateNotifier::instance().resetState();
        // Dialogs can lie on top of each other, so the topmost is looked up again after each close
        // until none is left. The loop relies on closeDialog() taking the dialog off the top at
        // once.
        for (QDialog *d = DialogHost::topDialog(_window.get()); d; d = DialogHost::topDialog(_window.get()))
            DialogHost::closeDialog(d);
    }
    // Runs after each test, also after one that stopped at a failed check, so tests need not
    // delete the tabs from tabOn(). Only direct children of the window are taken: a tab view
    // inside an ExplorerPanelView belongs to that panel, and the tests that make panels delete
    // them.
    void cleanup()
    {
        for (ExplorerTabView *t : _window->findChildren<ExplorerTabView *>(QString(), Qt::FindDirectChildrenOnly))
            delete t;
    }

    // Walks through three drops that build on each other: a folder to another remote (copied), a
    // file into a folder of the same remote (moved), and the folder again to the other remote with
    // Ctrl held (moved). Each step uses the files as the step before left them.
    void dropCopiesAFolderToTheOtherPanel()
    {
        QVERIFY(_rclone->writeFile("left", "drop/pack/a.txt", "a"));
        QVERIFY(_rclone->writeFile("left", "drop/pack/sub/b.txt", "bb"));
        QVERIFY(_rclone->writeFile("left", "drop/loose.txt", "l"));
        ExplorerTabView *left = tabOn("left", 0, QRect(0, 0, 700, 600));
        ExplorerTabView *right = tabOn("right", 1, QRect(700, 0, 700, 600));
        openFolder(left, "drop");
        QTRY_COMPARE(right->list()->face(), ExplorerListView::Face::fileList);

        // The folder's name is dragged; the other listing's empty area takes it.
        const FileItemPtr pack = left->list()->model()->rowItem(rowOf(left->list(), "pack"));
        QWidget *target = right->list()->table()->viewport();
        // Ten pixels above the bottom edge lies below the few rows of this listing, so the drop is
        // meant for the folder shown and not for a row.
        const QPoint below(200, target->height() - 10);
        // Asks the table for its decision first, without dropping anything. The empty target path
        // is the root of "right", which is where the files are looked for further down.
        const ExplorerListTable::DropChoice choice = right->list()->table()->dropChoiceAt(below, {pack});
        QVERIFY(choice.accepted);
        QCOMPARE(choice.target->Path, QString());
        // The events in dropOn() only borrow the data, so the test owns it and releases it at the
        // end of the scope.
        const std::unique_ptr<QMimeData> packMime(ExplorerDrag::itemsMime({pack}, pack));
        QVERIFY(dropOn(target, below, packMime.get()));
        QTRY_VERIFY(DialogHost::topDialog(right));
        shot(QStringLiteral("drop-confirmation"));
        confirmDrop(right);
        QTRY_VERIFY_WITH_TIMEOUT(exists("right", "pack/sub/b.txt"), 20000);
        QVERIFY(exists("right", "pack/a.txt"));
        QVERIFY(exists("left", "drop/pack/a.txt")); // another remote: copied
        // The neighbour in the source folder was not part of the drag and must not come along.
        QVERIFY(!exists("right", "loose.txt"));

        // Within one remote a drop moves; a folder never goes into itself.
        const FileItemPtr loose = left->list()->model()->rowItem(rowOf(left->list(), "loose.txt"));
        QWidget *own = left->list()->table()->viewport();
        const QRect packRow = left->list()->table()->visualRect(left->list()->model()->index(rowOf(left->list(), "pack"), 0));
        // The dragged folder and the row under the pointer are the same folder here, so the choice
        // must be refused.
        QVERIFY(!left->list()->table()->dropChoiceAt(packRow.center(), {pack}).accepted);
        // Unticking the confirmation: this drop runs, the next asks nothing.
        const std::unique_ptr<QMimeData> looseMime(ExplorerDrag::itemsMime({loose}, loose));
        // The centre of the "pack" row is the target now, so the file goes into that folder and
        // not into the folder listed. The question in the dialog names this target as
        // "left:drop/pack".
        QVERIFY(dropOn(own, packRow.center(), looseMime.get()));
        QTRY_VERIFY(DialogHost::topDialog(left));
        QDialog *dialog = DialogHost::topDialog(left);
        QCOMPARE(dialog->findChild<QLabel *>()->text(),
                 QStringLiteral("Are you sure you want to move 1 item(s) to \"left:drop/pack\"?"));
        dialog->findChild<QCheckBox *>(QStringLiteral("confirmDragAndDrop"))->setChecked(false);
        button(dialog, QStringLiteral("confirmDrop"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(exists("left", "drop/pack/loose.txt"), 20000);
        // A move removes the source after the copy has arrived, so its disappearance is polled on
        // its own and not taken for granted once the new file exists.
        QTRY_VERIFY(!exists("left", "drop/loose.txt"));
        QVERIFY(!SettingsController::instance().state()->confirmDragAndDrop);
        // Ctrl at the drop turns the move into a copy, without a dialog now.
        const FileItemPtr a = std::make_shared<FileItem>(*pack);
        // The listing is read again after the move. The row and its item are therefore looked up
        // afresh before the next drag, because the row numbers found earlier may no longer fit.
        QTRY_VERIFY(rowOf(left->list(), "pack") >= 0);
        const FileItemPtr packNow = left->list()->model()->rowItem(rowOf(left->list(), "pack"));
        const std::unique_ptr<QMimeData> packNowMime(ExplorerDrag::itemsMime({packNow}, packNow));
        // Between two remotes the plain drop copied, so Ctrl gives the other action and this one
        // moves. The folder disappears from "left", and "loose.txt", moved into it a moment ago,
        // arrives with it.
        QVERIFY(dropOn(right->list()->table()->viewport(), below, packNowMime.get(), Qt::ControlModifier));
        QVERIFY(!DialogHost::topDialog(right));
        QTRY_VERIFY_WITH_TIMEOUT(!exists("left", "drop/pack"), 20000); // another remote with Ctrl: moved
        QTRY_VERIFY(exists("right", "pack/loose.txt"));
    }

    // Checks the label that follows the pointer during a drag. It depends on two shared notifiers,
    // the folder under the pointer and the Ctrl key, and changing either of them must update it
    // without any mouse event.
    void dragLabelFollowsCtrlAndTarget()
    {
        ExplorerTabView *left = tabOn("left", 0, QRect(0, 0, 700, 600));
        ExplorerTabView *right = tabOn("right", 1, QRect(700, 0, 700, 600));
        QTRY_VERIFY(!left->list()->state()->isLoading() && !right->list()->state()->isLoading());
        const FileItemPtr dragged = left->list()->model()->rowItem(1);
        QVERIFY(dragged);
        // The key state is global and may be left over from another test, so it starts from a
        // known value.
        KeyDownNotifier::instance().setCtrlDown(false);
        DragFeedback label(dragged, left->state()->selectedFolder(), false, _window.get());
        label.move(760, 200);
        label.show();
        QCOMPARE(label.kind(), DragFeedbackKind::move); // within one remote
        DragTargetNotifier::instance().setTarget(right->state()->selectedFolder());
        QCOMPARE(label.kind(), DragFeedbackKind::copy); // another remote
        QVERIFY(label.text().startsWith(QStringLiteral("Copy to ")));
        shot(QStringLiteral("drag-label"));
        // Same target as before, only Ctrl has changed: the copy between two remotes turns into a
        // move.
        KeyDownNotifier::instance().setCtrlDown(true);
        QCOMPARE(label.kind(), DragFeedbackKind::move);
        KeyDownNotifier::instance().setCtrlDown(false);
        // No target means that there is nowhere to drop. It also empties the shared notifier, so
        // no later test sees a folder of a tab that has been deleted.
        DragTargetNotifier::instance().setTarget(nullptr);
        QCOMPARE(label.text(), QStringLiteral("Cannot drop here"));
        QVERIFY(label.width() > 0);
    }

    // A drag started on a row carries that row; the marked rows only when it
    // starts on one of them. Rows are marked by their tick boxes or by
    // Ctrl-clicks; the drag is the toolkit's own (pressed on the row's name,
    // moved, released over the other panel's listing) and what it copied is
    // read back from the disk.
    void dragCarriesTheRowItStartsOn_data()
    {
        // Two ways of marking times two starting rows gives four runs. In each, a, b and c are
        // marked: a drag from "d.txt" carries that file alone, while one from "b.txt" carries all
        // three.
        QTest::addColumn<QString>("marking");
        QTest::addColumn<QString>("dragged");
        QTest::addColumn<QStringList>("carried");
        for (const char *marking : {"ticks", "ctrl-clicks"}) {
            QTest::addRow("%s, drag on a fourth row", marking) << marking << "d.txt" << QStringList{"d.txt"};
            QTest::addRow("%s, drag on a marked row", marking)
                << marking << "b.txt" << QStringList{"a.txt", "b.txt", "c.txt"};
        }
    }
    void dragCarriesTheRowItStartsOn()
    {
        QFETCH(QString, marking);
        QFETCH(QString, dragged);
        QFETCH(QStringList, carried);
        const QStringList names{"a.txt", "b.txt", "c.txt", "d.txt"};
        for (const QString &n : names)
            QVERIFY(_rclone->writeFile("left", "dragrows/" + n, n.toUtf8()));
        // Each run copies into a folder of its own, for example "dragrows-ticks-d.txt". Files
        // copied by an earlier run would otherwise be counted as the result of this one.
        const QString into = QStringLiteral("dragrows-%1-%2").arg(marking, dragged);
        // Writing a file makes the folder exist. copied() below takes "keep" out of its result
        // again.
        QVERIFY(_rclone->writeFile("right", into + "/keep", "k"));
        ExplorerTabView *left = tabOn("left", 0, QRect(0, 0, 700, 600));
        ExplorerTabView *right = tabOn("right", 1, QRect(700, 0, 700, 600));
        openFolder(left, "dragrows");
        openFolder(right, into);

        // Three rows marked.
        ExplorerListTable *t = left->list()->table();
        for (const QString n : {"a.txt", "b.txt", "c.txt"}) {
            // A tick box adds its row to the marked ones with a plain click. On the names only
            // Ctrl does that, so the first click is plain, to begin a new selection, and the
            // following ones hold Ctrl.
            if (marking == QLatin1String("ticks"))
                QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->tickBoxRect(rowOf(left->list(), n)).center());
            else
                clickRow(left->list(), n, n == QLatin1String("a.txt") ? Qt::KeyboardModifiers() : Qt::ControlModifier);
        }
        QStringList marked;
        for (const FileItemPtr &i : left->list()->state()->selectedItems())
            marked << i->Name;
        // The marking is verified before the drag, so that a wrong selection fails here and is not
        // mistaken for a drag that carries the wrong rows.
        QCOMPARE(marked, (QStringList{"a.txt", "b.txt", "c.txt"}));

        // Pressed on the name of a row and moved past the drag distance; the
        // drag ends on the other listing's empty area (delivered as the
        // window system does: the test's platform has no drag loop).
        const QPoint from = t->nameRect(rowOf(left->list(), dragged)).center();
        QWidget *target = right->list()->table()->viewport();
        bool dragRan = false;
        // The runner takes the place of the blocking drag loop: it gets the real QDrag with the
        // data the table put into it, drops that data on the other listing and returns the action
        // as the loop would. It notes isDragging() while the drag is under way.
        ExplorerDrag::setRunner([&](QDrag *drag) {
            dragRan = ExplorerDrag::isDragging();
            dropOn(target, QPoint(200, target->height() - 10), drag->mimeData());
            return Qt::CopyAction;
        });
        // The runner refers to locals of this test, so it is removed when the function ends, also
        // when a check fails on the way.
        const auto platformLoop = qScopeGuard([] { ExplorerDrag::setRunner(nullptr); });
        QTest::mousePress(t->viewport(), Qt::LeftButton, {}, from);
        // The pointer has to go farther than the toolkit's drag distance, or the press counts as a
        // click. With a distance of 10 it moves 15 pixels to the right.
        QTest::mouseMove(t->viewport(), from + QPoint(QApplication::startDragDistance() + 5, 0));
        QTest::mouseRelease(t->viewport(), Qt::LeftButton, {}, from + QPoint(QApplication::startDragDistance() + 5, 0));
        QVERIFY(dragRan);

        QTRY_VERIFY(DialogHost::topDialog(right) && DialogHost::topDialog(right)->objectName() == "dropDialog");
        const auto *table = DialogHost::topDialog(right)->findChild<QTableWidget *>(QStringLiteral("dropItems"));
        QVERIFY(table);
        QStringList listed;
        // Column 1 of the dialog's table holds the names. The list is compared before confirming,
        // so what the user is told and what is copied are checked separately.
        for (int r = 0; r < table->rowCount(); ++r)
            listed << table->item(r, 1)->text();
        QCOMPARE(listed, carried);
        confirmDrop(right);
        // The names of the files in the target folder, sorted and without the marker file, read
        // from the disk at each call so that it can be polled.
        const auto copied = [&] {
            QStringList out = QDir(_right + "/" + into).entryList(QDir::Files, QDir::Name);
            out.removeOne(QStringLiteral("keep"));
            return out;
        };
        QTRY_COMPARE_WITH_TIMEOUT(copied(), carried, 20000);
        // The comparison above succeeds as soon as the expected files are there. One file too many
        // could still be on its way, so the test waits for the running jobs to end and then
        // compares again.
        QTRY_VERIFY_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount() == 0
                                     && !CoreStatsNotifier::instance().hasJobsRunning(),
                                 20000);
        QCOMPARE(copied(), carried);
        for (const QString &n : names) // another remote: copied, not moved
            QVERIFY(exists("left", "dragrows/" + n));
    }

    // Follows the clipboard through its life: ignored while a text field has the focus, waiting
    // while the pointer is over no view, filled by a copy, emptied by a keyboard paste, used for a
    // cut and cleared by Escape. The view that has the pointer inside decides which listing a key
    // acts on.
    void clipboardBetweenTwoPanels()
    {
        QVERIFY(_rclone->writeFile("left", "clip/one.txt", "1"));
        QVERIFY(_rclone->writeFile("left", "clip/two.txt", "22"));
        QVERIFY(_rclone->writeFile("left", "clip/three.txt", "333"));
        QVERIFY(QDir().mkpath(_right + "/inbox"));
        ExplorerTabView *left = tabOn("left", 0, QRect(0, 0, 700, 600));
        ExplorerTabView *right = tabOn("right", 1, QRect(700, 0, 700, 600));
        openFolder(left, "clip");
        openFolder(right, "inbox");
        clickRow(left->list(), "one.txt");
        clickRow(left->list(), "two.txt", Qt::ControlModifier);

        // The keys belong to the active main window.
        _window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_window.get()));
        // While a text field has the keys they copy its text, not files.
        auto *field = new QLineEdit(_window.get());
        field->show();
        field->setFocus();
        // The focus has to be on the field before the key is sent, because the handler looks at
        // the focused widget at that moment.
        QTRY_COMPARE(QApplication::focusWidget(), field);
        key(Qt::Key_C);
        // Equal to a default state: the key was not even noted as pressed, unlike the press
        // without a text field just below.
        QCOMPARE(CopyCutPasteStateNotifier::instance().state(), CopyCutPasteState());
        delete field;

        // Ctrl+C with the pointer over neither view: nothing happens, the key waits.
        key(Qt::Key_C);
        QTest::qWait(20);
        // Nothing took the selection, so the clipboard is still empty, yet the press is recorded
        // in the key state. The 20 ms give a wrong copy time to show up.
        QVERIFY(!CutCopyPaste::hasItems());
        QVERIFY(CopyCutPasteStateNotifier::instance().state().isCopyPressed);

        // Stands in for the pointer entering the listing. Tests move this mark from one panel to
        // the other, taking it off the first before the key for the second is sent.
        left->list()->setMouseInside(true);
        key(Qt::Key_C);
        QTRY_COMPARE(CutCopyPaste::items().size(), 2);
        QVERIFY(!CutCopyPaste::isCut());
        // The copy has been taken and now waits for a paste. The list's frame shows that state
        // while the pointer is inside, and loses it once the pointer leaves.
        QVERIFY(CopyCutPasteStateNotifier::instance().state().isCopyWaiting);
        QCOMPARE(left->list()->frame()->look(), DropFrame::Look::accepted);
        shot(QStringLiteral("clipboard-waiting"));
        // A later click changes the selection, not the clipboard.
        clickRow(left->list(), "three.txt");
        left->list()->setMouseInside(false);
        QCOMPARE(left->list()->frame()->look(), DropFrame::Look::none);

        right->list()->setMouseInside(true);
        key(Qt::Key_V);
        confirmDrop(right);
        QTRY_VERIFY_WITH_TIMEOUT(exists("right", "inbox/one.txt") && exists("right", "inbox/two.txt"), 20000);
        // "three.txt" was selected after Ctrl+C. Its absence proves that the paste uses the
        // clipboard and not the current selection.
        QVERIFY(!exists("right", "inbox/three.txt"));
        QVERIFY(exists("left", "clip/one.txt"));
        // The listing of the folder the files went to shows them.
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(right->list(), "one.txt") >= 0 && rowOf(right->list(), "two.txt") >= 0, 10000);
        QVERIFY(!CutCopyPaste::hasItems()); // a keyboard paste empties it

        // Cut and paste moves.
        right->list()->setMouseInside(false);
        left->list()->setMouseInside(true);
        // "three.txt" is still the only selected row, from the click made before the paste, so the
        // cut takes just this file.
        key(Qt::Key_X);
        QTRY_VERIFY(CutCopyPaste::isCut());
        QCOMPARE(CutCopyPaste::items().first()->Name, QStringLiteral("three.txt"));
        left->list()->setMouseInside(false);
        right->list()->setMouseInside(true);
        // Without the confirmation the paste runs at once and there is no dialog to press. init()
        // turns the question on again for the next test.
        SettingsController::instance().updateConfirmDragAndDrop(false);
        key(Qt::Key_V);
        QTRY_VERIFY_WITH_TIMEOUT(exists("right", "inbox/three.txt"), 20000);
        QTRY_VERIFY(!exists("left", "clip/three.txt"));

        // Esc empties the clipboard and the key state.
        CutCopyPaste::copyItem(left->state()->selectedFolder());
        CopyCutPasteStateNotifier::instance().setCopyWaiting();
        key(Qt::Key_Escape, {});
        QVERIFY(!CutCopyPaste::hasItems());
        QCOMPARE(CopyCutPasteStateNotifier::instance().state(), CopyCutPasteState());
    }

    // A file pasted into a folder of the local-disk tab shows in its listing.
    void pasteIntoALocalFolderRelists()
    {
        QVERIFY(_rclone->writeFile("left", "loc/one.txt", "1"));
        QVERIFY(_rclone->writeFile("left", "loc/two.txt", "2"));
        const QString target = _right + QStringLiteral("/localtarget");
        QVERIFY(QDir().mkpath(target));
        ExplorerTabView *left = tabOn("left", 0, QRect(0, 0, 700, 600));
        // Describes the local disk as a root: marked local, named "/" and starting at "/".
        RemoteItem::Fields f;
        f.isLocal = true;
        f.path = QStringLiteral("/");
        auto root = std::make_shared<RemoteItem>(QStringLiteral("/"), QStringLiteral("local"), f);
        auto *local = new ExplorerTabView(ExplorerViewLayout::horizontal, {root}, root, 1, 0, _window.get());
        local->setGeometry(700, 0, 700, 600);
        local->show();
        openFolder(left, "loc");
        QTRY_VERIFY(!local->list()->state()->isLoading());
        // Paths in a tab are relative to its root, which is "/" here, so the leading slash is cut
        // off: "/tmp/x" is opened as "tmp/x".
        openFolder(local, target.mid(1));
        // The file is not listed beforehand, so its later appearance can only come from the paste.
        QCOMPARE(rowOf(local->list(), "one.txt"), -1);
        clickRow(left->list(), "one.txt");
        left->list()->setMouseInside(true);
        key(Qt::Key_C);
        QTRY_VERIFY(CutCopyPaste::hasItems());
        left->list()->setMouseInside(false);
        local->list()->setMouseInside(true);
        key(Qt::Key_V);
        confirmDrop(local);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(target + "/one.txt"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(local->list(), "one.txt") >= 0, 10000);
        // And so does the next one, once the first notice has gone.
        const auto noticed = [] {
            const auto &items = JobStatusNotifier::instance().state()->items;
            return std::any_of(items.begin(), items.end(),
                               [](const JobStatusItem &i) { return i.path.endsWith(QLatin1String("/localtarget")); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(!noticed(), 10000);
        clickRow(left->list(), "two.txt");
        local->list()->setMouseInside(false);
        left->list()->setMouseInside(true);
        key(Qt::Key_C);
        // The keyboard paste above emptied the clipboard, so items in it now are those of the
        // second copy.
        QTRY_VERIFY(CutCopyPaste::hasItems());
        left->list()->setMouseInside(false);
        local->list()->setMouseInside(true);
        key(Qt::Key_V);
        confirmDrop(local);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(target + "/two.txt"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(local->list(), "two.txt") >= 0, 10000);
    }

    // A paste of several files, one of them slow: the small copies end
    // first, yet the folder they went to is listed as the last copy left it
    // (the listing read after the first end showed the big file half
    // written until the next manual reload). Moves relist both folders the
    // same way.
    void severalFilesPastedListAsTheLastJobLeftThem()
    {
        // Four MiB, which take about four seconds at the limit of 1 MiB per second set below. The
        // files of one and two bytes are done long before, and that gives the order of ends this
        // test is about.
        const QByteArray big(4 * 1024 * 1024, 'b');
        QVERIFY(_rclone->writeFile("left", "several/big.bin", big));
        QVERIFY(_rclone->writeFile("left", "several/one.txt", "1"));
        QVERIFY(_rclone->writeFile("left", "several/two.txt", "22"));
        QVERIFY(QDir().mkpath(_right + "/severalin"));
        ExplorerTabView *left = tabOn("left", 0, QRect(0, 0, 700, 600));
        ExplorerTabView *right = tabOn("right", 1, QRect(700, 0, 700, 600));
        openFolder(left, "several");
        openFolder(right, "severalin");
        QCOMPARE(_rclone->call(QStringLiteral("core/bwlimit"), {{"rate", "1M"}}).status, 200);
        // The limit applies to the whole shared server, so it is lifted when the test ends, also
        // after a failed check. Otherwise the transfers of later tests would run into their
        // timeouts.
        const auto unlimited = qScopeGuard([this] { _rclone->call(QStringLiteral("core/bwlimit"), {{"rate", "off"}}); });
        // The size as the listing shows it, as opposed to the size on disk. A name that is not
        // listed gives -2, which differs from any file size and also from the -1 that rclone uses
        // for an unknown size.
        const auto sizeShown = [](ExplorerTabView *tab, const QString &name) -> qint64 {
            const int row = rowOf(tab->list(), name);
            return row < 0 ? -2 : tab->list()->model()->rowItem(row)->Size;
        };
        // A transfer counts as over only when no job is registered any more and the server's
        // statistics report none running.
        const auto allEnded = [] {
            return JobStatusNotifier::instance().registeredJobCount() == 0
                && !CoreStatsNotifier::instance().hasJobsRunning();
        };
        const auto summary = [](ExplorerTabView *tab) {
            return tab->list()->findChild<QLabel *>(QStringLiteral("folderSummary"))->text();
        };

        clickRow(left->list(), "big.bin");
        clickRow(left->list(), "one.txt", Qt::ControlModifier);
        clickRow(left->list(), "two.txt", Qt::ControlModifier);
        left->list()->setMouseInside(true);
        key(Qt::Key_C);
        QTRY_COMPARE(CutCopyPaste::items().size(), 3);
        left->list()->setMouseInside(false);
        right->list()->setMouseInside(true);
        key(Qt::Key_V);
        confirmDrop(right);
        // The big copy is registered before its file can be whole.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(_right + "/severalin/big.bin").size() == big.size() && allEnded(), 30000);
        // The reload that follows the last end shows every file whole.
        QTRY_VERIFY_WITH_TIMEOUT(sizeShown(right, "big.bin") == big.size() && !right->list()->state()->isLoading(),
                                 10000);
        QCOMPARE(sizeShown(right, "one.txt"), qint64(1));
        QCOMPARE(sizeShown(right, "two.txt"), qint64(2));
        QCOMPARE(right->list()->state()->numFiles(), 3);
        // The footer must add up the final sizes: 4194304 + 1 + 2 = 4194307 bytes, the same number
        // put through the same formatter as in the view.
        QVERIFY2(summary(right).endsWith(readableFileSize(qint64(big.size() + 3))), qPrintable(summary(right)));

        // Cut and pasted into another folder: both listings end as the last
        // move left them.
        QVERIFY(QDir().mkpath(_left + "/severalback"));
        left->list()->setMouseInside(false);
        openFolder(left, "severalback");
        clickRow(right->list(), "big.bin");
        clickRow(right->list(), "one.txt", Qt::ControlModifier);
        clickRow(right->list(), "two.txt", Qt::ControlModifier);
        right->list()->setMouseInside(true);
        key(Qt::Key_X);
        QTRY_VERIFY(CutCopyPaste::isCut());
        right->list()->setMouseInside(false);
        left->list()->setMouseInside(true);
        SettingsController::instance().updateConfirmDragAndDrop(false);
        key(Qt::Key_V);
        // A move is complete when the source folder has no files left, the big file is whole at
        // its new place and the jobs are over.
        QTRY_VERIFY_WITH_TIMEOUT(QDir(_right + "/severalin").isEmpty(QDir::Files)
                                     && QFileInfo(_left + "/severalback/big.bin").size() == big.size() && allEnded(),
                                 30000);
        // Two folders changed, so two listings are awaited: the source must end up empty and the
        // target must show the three files, the big one at full size.
        QTRY_VERIFY_WITH_TIMEOUT(right->list()->state()->numFiles() == 0 && !right->list()->state()->isLoading(),
                                 10000);
        QTRY_VERIFY_WITH_TIMEOUT(sizeShown(left, "big.bin") == big.size() && !left->list()->state()->isLoading(),
                                 10000);
        QCOMPARE(left->list()->state()->numFiles(), 3);
    }

    // Ctrl+V opens the drop confirmation while Ctrl is held; the Ctrl
    // release goes to the main window, which the dialog now blocks, and is
    // lost. A "w" typed next into the dialog is a letter, not Ctrl+W: the
    // main window stays open, and the explorer's drags see no Ctrl.
    void ctrlReleasedBehindTheDropConfirmation()
    {
        QVERIFY(_rclone->writeFile("left", "held/one.txt", "1"));
        QVERIFY(QDir().mkpath(_right + "/heldin"));
        ExplorerTabView *left = tabOn("left", 0, QRect(0, 0, 700, 600));
        ExplorerTabView *right = tabOn("right", 1, QRect(700, 0, 700, 600));
        openFolder(left, "held");
        openFolder(right, "heldin");
        clickRow(left->list(), "one.txt");
        left->list()->setMouseInside(true);
        key(Qt::Key_C);
        QTRY_VERIFY(CutCopyPaste::hasItems());
        left->list()->setMouseInside(false);
        right->list()->setMouseInside(true);

        // The window's key handler as the application installs it.
        auto *tap = new KeyEventTap(qApp);
        qApp->installEventFilter(tap);
        int closes = 0;
        // Counts the requests to close the window instead of closing it, as the window is needed
        // by the remaining tests.
        KeyCommands::hooks().closeWindow = [&closes] { ++closes; };
        WindowControl::setWindow(_window.get());
        // Deleting the filter also takes it off the application. The hook refers to the local
        // counter and has to be cleared before that goes out of scope.
        const auto restore = qScopeGuard([tap] {
            delete tap;
            KeyCommands::hooks().closeWindow = {};
            WindowControl::setWindow(nullptr);
        });
        _window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_window.get()));
        // Keys are sent to the native window and not to a widget, so the toolkit applies its modal
        // rule: while the dialog is open, input for the main window is dropped. The lost Ctrl
        // release depends on this.
        QWindow *main = _window->windowHandle();
        QTest::keyPress(main, Qt::Key_Control);
        QTest::keyPress(main, Qt::Key_V, Qt::ControlModifier);
        QTRY_VERIFY(DialogHost::topDialog(right) && DialogHost::topDialog(right)->objectName() == "dropDialog");
        QDialog *dialog = DialogHost::topDialog(right);
        // Both releases go to the blocked window and do not reach the handler. From its point of
        // view Ctrl went down and has not come up.
        QTest::keyRelease(main, Qt::Key_V, Qt::ControlModifier);
        QTest::keyRelease(main, Qt::Key_Control, Qt::ControlModifier);
        // This press arrives without the Ctrl modifier. The handler must believe the event and not
        // the Ctrl press it remembers, and it must correct the remembered state, as the check of
        // isCtrlDown() demands.
        QTest::keyClick(dialog->windowHandle(), Qt::Key_W);
        QCoreApplication::processEvents(); // a close is queued
        QCOMPARE(closes, 0);
        QVERIFY(!KeyDownNotifier::instance().isCtrlDown());
        // Ctrl+W typed in the dialog belongs to the dialog.
        QTest::keyClick(dialog->windowHandle(), Qt::Key_W, Qt::ControlModifier);
        QCoreApplication::processEvents();
        QCOMPARE(closes, 0);
        confirmDrop(right);
        QTRY_VERIFY_WITH_TIMEOUT(exists("right", "heldin/one.txt"), 20000);
        QTRY_VERIFY(!DialogHost::topDialog(right));
        // In the main window it closes the window.
        _window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_window.get()));
        // The counterpart to the zeros above: the same keys do ask for a close when they reach the
        // main window, so the counter and the hook were connected all the time.
        QTest::keyClick(main, Qt::Key_W, Qt::ControlModifier);
        QTRY_COMPARE(closes, 1);
    }

    // The listing's and the folder tree's menus have entries 48 pixels high.
    void contextMenuEntries()
    {
        ThemeNotifier::instance().setTheme(createTheme(ThemeColorScheme::kBlue, Brightness::Light));
        QVERIFY(_rclone->writeFile("left", "menus/f.txt", "f"));
        ExplorerTabView *tab = tabOn("left", 0, QRect(0, 0, 700, 600));
        openFolder(tab, "menus");
        const FileItemPtr row = tab->list()->model()->rowItem(rowOf(tab->list(), "f.txt"));
        // The first pass opens the menu of a file row in the listing, the second the folder tree's
        // menu for the current folder. The same checks apply to both.
        for (bool tree : {false, true}) {
            if (tree)
                ExplorerActions::showTreeMenu(tab, tab->mapToGlobal(QPoint(20, 20)), tab->list()->state()->currentFolder());
            else
                ExplorerActions::showListMenu(tab, tab->mapToGlobal(QPoint(20, 20)), row);
            QMenu *menu = nullptr;
            // The menu is looked up anew at each poll, and the assignment inside the condition
            // keeps the pointer for the checks that follow.
            QTRY_VERIFY((menu = tab->findChild<QMenu *>(QStringLiteral("explorerContextMenu"))) && menu->isVisible());
            QVERIFY(menu->actions().size() > 2);
            // Separators have a height of their own and are left out; only entries that can be
            // chosen are measured.
            for (QAction *a : menu->actions()) {
                if (!a->isSeparator())
                    QCOMPARE(menu->actionGeometry(a).height(), 48);
            }
            menu->close();
            // Waits until the closed menu is really gone. Both menus carry the same object name,
            // so the next pass could otherwise find this one again.
            QTRY_VERIFY(!tab->findChild<QMenu *>(QStringLiteral("explorerContextMenu")));
        }
    }

    // Pasting from the context menu differs from Ctrl+V in two ways checked here: it asks nothing
    // even though init() has switched the confirmation on, and it leaves the copied file in the
    // clipboard for another paste.
    void contextMenuPasteKeepsTheClipboard()
    {
        QVERIFY(_rclone->writeFile("left", "again/f.txt", "f"));
        QVERIFY(QDir().mkpath(_left + "/again/dest"));
        ExplorerTabView *left = tabOn("left", 0, QRect(0, 0, 700, 600));
        openFolder(left, "again");
        // runListAction() is what a chosen menu entry leads to. Calling it directly spares the
        // test from opening the menu.
        ExplorerActions::runListAction(left, MenuAction::copy, left->list()->model()->rowItem(rowOf(left->list(), "f.txt")));
        QCOMPARE(CutCopyPaste::items().size(), 1);
        // Paste on a folder row goes into that folder, without confirmation.
        const FileItemPtr dest = left->list()->model()->rowItem(rowOf(left->list(), "dest"));
        ExplorerActions::runListAction(left, MenuAction::paste, dest);
        QTRY_VERIFY_WITH_TIMEOUT(exists("left", "again/dest/f.txt"), 20000);
        QVERIFY(!DialogHost::topDialog(left));
        QCOMPARE(CutCopyPaste::items().size(), 1);
    }

    // Changes one folder step by step, so later steps rely on earlier ones: the renamed file has
    // to survive the deletion, and the final folder listing covers both attempts at a new folder.
    void renameDeleteAndNewFolder()
    {
        QVERIFY(_rclone->writeFile("left", "ops/old.txt", "o"));
        QVERIFY(_rclone->writeFile("left", "ops/d1.txt", "1"));
        QVERIFY(_rclone->writeFile("left", "ops/d2.txt", "2"));
        QVERIFY(_rclone->writeFile("left", "ops/keep.txt", "k"));
        ExplorerTabView *tab = tabOn("left", 0, QRect(0, 0, 900, 600));
        openFolder(tab, "ops");

        // Rename with the name unchanged starts nothing.
        const int rows = int(logRows().size());
        ExplorerActions::runListAction(tab, MenuAction::rename, tab->list()->model()->rowItem(rowOf(tab->list(), "old.txt")));
        QTRY_VERIFY(DialogHost::topDialog(tab));
        QDialog *d = DialogHost::topDialog(tab);
        QCOMPARE(d->findChild<QLineEdit *>("nameField")->text(), QStringLiteral("old.txt"));
        buttonByText(d, QStringLiteral("Rename"))->click();
        QTRY_VERIFY(!DialogHost::topDialog(tab));
        // That something does not happen cannot be polled for, so the test gives it 100 ms to
        // happen and then looks.
        QTest::qWait(100);
        QCOMPARE(int(logRows().size()), rows);
        QVERIFY(!tab->list()->state()->isLoading());

        ExplorerActions::runListAction(tab, MenuAction::rename, tab->list()->model()->rowItem(rowOf(tab->list(), "old.txt")));
        QTRY_VERIFY(DialogHost::topDialog(tab));
        d = DialogHost::topDialog(tab);
        // The name as typed, blanks and all.
        d->findChild<QLineEdit *>("nameField")->setText(QStringLiteral("  new.txt "));
        buttonByText(d, QStringLiteral("Rename"))->click();
        // Both blanks in front and the one behind must reach the disk. A trimmed name would
        // produce "new.txt" and this check would time out.
        QTRY_VERIFY_WITH_TIMEOUT(exists("left", "ops/  new.txt "), 20000);
        QVERIFY(!exists("left", "ops/old.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(!tab->list()->state()->isLoading(), 20000);

        // Delete two selected files: the dialog names them; a click outside deletes nothing.
        QTRY_VERIFY(rowOf(tab->list(), "  new.txt ") >= 0);
        clickRow(tab->list(), "d1.txt");
        clickRow(tab->list(), "d2.txt", Qt::ControlModifier);
        // The menu is opened on "keep.txt", but two other rows are selected. The names in the
        // dialog show that the selection decides what is deleted and not the row under the menu.
        ExplorerActions::runListAction(tab, MenuAction::delete_, tab->list()->model()->rowItem(rowOf(tab->list(), "keep.txt")));
        QTRY_VERIFY(DialogHost::topDialog(tab));
        d = DialogHost::topDialog(tab);
        QCOMPARE(d->findChild<QLabel *>("deleteNames")->text(), QStringLiteral("\"left:ops/d1.txt\"\n\"left:ops/d2.txt\""));
        DialogHost::closeDialog(d); // dismissed
        QTest::qWait(100);
        QVERIFY(exists("left", "ops/d1.txt"));
        // No row this time, as from a menu on the empty area. The selection survived the dismissed
        // dialog, so the same two files are deleted now.
        ExplorerActions::runListAction(tab, MenuAction::delete_, nullptr);
        QTRY_VERIFY(DialogHost::topDialog(tab));
        button(DialogHost::topDialog(tab), QStringLiteral("confirmDelete"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!exists("left", "ops/d1.txt") && !exists("left", "ops/d2.txt"), 20000);
        QVERIFY(exists("left", "ops/keep.txt"));
        QVERIFY(exists("left", "ops/  new.txt "));

        // New folder: blanks around the name stay part of it; a name of blanks makes nothing.
        ExplorerActions::runListAction(tab, MenuAction::newFolder, nullptr);
        QTRY_VERIFY(DialogHost::topDialog(tab));
        d = DialogHost::topDialog(tab);
        d->findChild<QLineEdit *>("nameField")->setText(QStringLiteral("   "));
        buttonByText(d, QStringLiteral("Create"))->click();
        ExplorerActions::runListAction(tab, MenuAction::newFolder, nullptr);
        QTRY_VERIFY(DialogHost::topDialog(tab));
        d = DialogHost::topDialog(tab);
        d->findChild<QLineEdit *>("nameField")->setText(QStringLiteral("  fresh "));
        buttonByText(d, QStringLiteral("Create"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(_left + "/ops/  fresh ").isDir(), 20000);
        // Exactly one folder exists afterwards, blanks included. This also proves that the first
        // attempt, with a name of three blanks, created nothing.
        QCOMPARE(QDir(_left + "/ops").entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"  fresh "});
    }

    // The delete and new-folder dialogs say what they act on: "1 item" in
    // the singular, and the folder a new one goes into, also at a root
    // (which has no name of its own). Nothing is deleted or made here.
    void dialogTitlesSayWhatTheyActOn()
    {
        QVERIFY(_rclone->writeFile("right", "titles/one.txt", "1"));
        QVERIFY(_rclone->writeFile("right", "titles/two.txt", "2"));
        ExplorerTabView *tab = tabOn("right", 1, QRect(0, 0, 900, 600));
        QTRY_VERIFY(!tab->list()->state()->isLoading());
        // The texts of the dialog the action opens; the dialog is dismissed.
        const auto textsOfDialog = [tab](MenuAction action) {
            QStringList texts;
            ExplorerActions::runListAction(tab, action, nullptr);
            if (!QTest::qWaitFor([tab] { return DialogHost::topDialog(tab) != nullptr; }))
                return texts;
            for (QLabel *l : DialogHost::topDialog(tab)->findChildren<QLabel *>())
                texts << l->text();
            DialogHost::closeDialog(DialogHost::topDialog(tab));
            // Waits for the dialog to be gone, because the next call looks for the topmost dialog
            // and could otherwise read the texts of this one.
            if (!QTest::qWaitFor([tab] { return !DialogHost::topDialog(tab); }))
                texts << QStringLiteral("(still open)");
            return texts;
        };
        // At the remote's root: the new folder goes under "right:".
        QStringList texts = textsOfDialog(MenuAction::newFolder);
        QVERIFY2(texts.contains(QStringLiteral("Create directory under right:")), qPrintable(texts.join(u'|')));
        // Inside a folder the text gives just the folder's own name; at the root, where there is
        // none, it gave the remote with its colon.
        openFolder(tab, "titles");
        QVERIFY(textsOfDialog(MenuAction::newFolder).contains(QStringLiteral("Create directory under titles")));

        clickRow(tab->list(), "one.txt");
        texts = textsOfDialog(MenuAction::delete_);
        QVERIFY2(texts.contains(QStringLiteral("Delete 1 item.")), qPrintable(texts.join(u'|')));
        clickRow(tab->list(), "two.txt", Qt::ControlModifier);
        QVERIFY(textsOfDialog(MenuAction::delete_).contains(QStringLiteral("Delete 2 items.")));
        QVERIFY(exists("right", "titles/one.txt") && exists("right", "titles/two.txt"));
    }

    // Upload and Download from the menu open the system's file and folder
    // pickers (no default folders set); what is picked arrives byte for
    // byte, and a cancelled picker starts nothing.
    void uploadAndDownloadThroughThePickers()
    {
        // Connects the actions to the real file dialogs. With both default folders empty there is
        // no folder to fall back on, so the user has to be asked.
        installPickerOpeners();
        SettingsController::instance().updateDefaultDownloadFolder(QString());
        SettingsController::instance().updateDefaultUploadFolder(QString());
        // The content holds a zero byte, so its length is given: 6 + 1 + 5 + 1 = 13 bytes. Without
        // it the array would end at "remote", and a transfer cut off at the zero would go
        // unnoticed.
        const QByteArray remoteBytes("remote\0bytes\n", 13);
        QVERIFY(_rclone->writeFile("left", "pick/remote.bin", remoteBytes));
        QTemporaryDir local;
        const QString upload = local.filePath(QStringLiteral("up load.txt"));
        QFile up(upload);
        QVERIFY(up.open(QIODevice::WriteOnly));
        up.write("local\0bytes", 11);
        up.close();
        ExplorerTabView *tab = tabOn("left", 0, QRect(0, 0, 900, 600));
        openFolder(tab, "pick");
        // Finds the visible file dialog among the top-level windows, or gives null. That makes it
        // usable for both waits, for a picker to open and for it to be gone. It is called anew
        // each time, since each action opens a dialog of its own.
        const auto picker = [] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible())
                    return d;
            }
            return static_cast<QFileDialog *>(nullptr);
        };
        // Gives an empty array while the file cannot be opened, so polling for the expected bytes
        // simply goes on until the transfer has arrived.
        const auto bytesOf = [](const QString &path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };

        // Cancelled: nothing goes anywhere.
        ExplorerActions::runListAction(tab, MenuAction::upload, nullptr);
        QTRY_VERIFY(picker());
        // Upload lets the user pick several existing files; download, further down, asks for a
        // folder.
        QCOMPARE(picker()->fileMode(), QFileDialog::ExistingFiles);
        picker()->reject();
        QTRY_VERIFY(!picker());

        ExplorerActions::runListAction(tab, MenuAction::upload, nullptr);
        QTRY_VERIFY(picker());
        picker()->selectFile(upload);
        // accept() is protected in QFileDialog but public in QDialog. The call through the base
        // class still runs QFileDialog's version, because the method is virtual.
        static_cast<QDialog *>(picker())->accept(); // QFileDialog's own accept, as its button runs it
        QTRY_VERIFY(!picker());
        QTRY_COMPARE_WITH_TIMEOUT(bytesOf(_left + "/pick/up load.txt"), QByteArray("local\0bytes", 11), 20000);

        const FileItemPtr row = tab->list()->model()->rowItem(rowOf(tab->list(), "remote.bin"));
        QVERIFY(row);
        ExplorerActions::runListAction(tab, MenuAction::download, row);
        QTRY_VERIFY(picker());
        QVERIFY(picker()->fileMode() == QFileDialog::Directory);
        picker()->setDirectory(local.path());
        static_cast<QDialog *>(picker())->accept(); // QFileDialog's own accept, as its button runs it
        QTRY_VERIFY(!picker());
        QTRY_COMPARE_WITH_TIMEOUT(bytesOf(local.filePath(QStringLiteral("remote.bin"))), remoteBytes, 20000);
        // A download copies: the file on the remote is still there and unchanged.
        QCOMPARE(bytesOf(_left + "/pick/remote.bin"), remoteBytes);
    }

    // Drops files that come from outside the explorer, known only by their URLs and lying in two
    // different folders. Each must be moved from its own folder, so the source cannot be taken
    // from the first file alone.
    void desktopFilesFromTwoFolders()
    {
        QVERIFY(_rclone->writeFile("left", "desk/a/one.txt", "1"));
        QVERIFY(_rclone->writeFile("left", "desk/b/two.txt", "22"));
        QVERIFY(QDir().mkpath(_left + "/desk/target"));
        RemoteItem::Fields f;
        f.isLocal = true;
        // The root of this tab is the target folder itself, given without its leading slash.
        f.path = (_left + "/desk/target").mid(1);
        auto root = std::make_shared<RemoteItem>(QStringLiteral("/"), QStringLiteral("local"), f);
        auto *tab = new ExplorerTabView(ExplorerViewLayout::horizontal, {root}, root, 0, 0, _window.get());
        tab->setGeometry(0, 0, 900, 600);
        tab->show();
        QTRY_VERIFY(!tab->list()->state()->isLoading());
        auto *mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(_left + "/desk/a/one.txt"), QUrl::fromLocalFile(_left + "/desk/b/two.txt")});
        QWidget *viewport = tab->list()->face() == ExplorerListView::Face::fileList
            ? tab->list()->table()->viewport()
            : tab->list()->table()->viewport();
        QVERIFY(dropOn(viewport, QPoint(100, 100), mime));
        confirmDrop(tab);
        // Same drive: moved, each from its own folder.
        QTRY_VERIFY_WITH_TIMEOUT(exists("left", "desk/target/one.txt") && exists("left", "desk/target/two.txt"), 20000);
        QTRY_VERIFY(!exists("left", "desk/a/one.txt") && !exists("left", "desk/b/two.txt"));
        delete mime;

        // A folder dropped onto itself is refused.
        auto *self = new QMimeData;
        self->setUrls({QUrl::fromLocalFile(_left + "/desk/target")});
        // The folder in the URL is the very folder the tab shows. The drop must not be accepted
        // and no question may appear.
        QVERIFY(!dropOn(viewport, QPoint(100, 100), self));
        QVERIFY(!DialogHost::topDialog(tab));
        delete self;
    }

    // Draws a selection box with the mouse and then scrolls under it. The box belongs to the
    // screen, so the rows it covers change with the scroll position.
    void dragBoxSelectsRows()
    {
        // Numbers are padded to two digits, so 7 gives "f07.txt" and the names sort in numerical
        // order. Forty rows are more than fit into the view, which leaves room to scroll.
        for (int i = 0; i < 40; ++i)
            QVERIFY(_rclone->writeFile("left", QStringLiteral("box/f%1.txt").arg(i, 2, 10, QLatin1Char('0')), "x"));
        ExplorerTabView *tab = tabOn("left", 0, QRect(0, 0, 900, 500));
        openFolder(tab, "box");
        ExplorerListTable *t = tab->list()->table();
        // Selects a row outside the later box. The result below does not contain it, so the box
        // replaces the earlier selection.
        clickRow(tab->list(), "f00.txt");
        const int h = ExplorerListTable::kRowHeight;
        // From the middle of row 2 to the middle of row 4, pressed right of the names.
        const QPoint start(t->viewport()->width() - 40, 2 * h + h / 2);
        QMouseEvent press(QEvent::MouseButtonPress, start, t->viewport()->mapToGlobal(start), Qt::LeftButton,
                          Qt::LeftButton, Qt::ShiftModifier);
        QCoreApplication::sendEvent(t->viewport(), &press);
        const QPoint end(t->viewport()->width() - 80, 4 * h + h / 2);
        // A move has no button that caused it, but the left one is still held; the event has to
        // say both for the table to go on with the box.
        QMouseEvent move(QEvent::MouseMove, end, t->viewport()->mapToGlobal(end), Qt::NoButton, Qt::LeftButton,
                         Qt::ShiftModifier);
        QCoreApplication::sendEvent(t->viewport(), &move);
        QVERIFY(t->isBoxDragging());
        QStringList names;
        for (const FileItemPtr &i : tab->list()->state()->selectedItems())
            names << i->Name;
        QCOMPARE(names, (QStringList{"f01.txt", "f02.txt", "f03.txt"})); // row 0 is "."
        // Scrolled by five rows while the box stays on screen: the rows under it now.
        t->verticalScrollBar()->setValue(5 * h);
        t->moveDragBox(end);
        names.clear();
        for (const FileItemPtr &i : tab->list()->state()->selectedItems())
            names << i->Name;
        QCOMPARE(names, (QStringList{"f06.txt", "f07.txt", "f08.txt"}));
        QMouseEvent release(QEvent::MouseButtonRelease, end, t->viewport()->mapToGlobal(end), Qt::LeftButton,
                            Qt::NoButton, {});
        QCoreApplication::sendEvent(t->viewport(), &release);
        QVERIFY(!t->isBoxDragging());
        // The release ends the drag only; the three rows stay selected.
        QCOMPARE(tab->list()->state()->selectedItems().size(), 3);
    }

    void rightClicksOpenTheRightMenu()
    {
        QVERIFY(_rclone->writeFile("left", "menu/sub/x.txt", "x"));
        QVERIFY(_rclone->writeFile("left", "menu/f.txt", "f"));
        // Replaces the program's clock until the end of the scope. Timers then fire only through
        // advance(), so the delay can be checked to the millisecond without waiting.
        FakeClock clock;
        ClockOverride over(&clock);
        QList<FileItemPtr> opened;
        int menus = 0;
        // Takes the place of the hook that opens the menu and records each request with its row.
        // It refers to locals, which is why install() is called again at the end.
        ExplorerHooks::instance().listContextMenu = [&](ExplorerTabView *, QPoint, FileItemPtr row) {
            ++menus;
            opened << row;
        };
        ExplorerTabView *tab = tabOn("left", 0, QRect(0, 0, 900, 500));
        openFolder(tab, "menu");
        ExplorerListTable *t = tab->list()->table();
        auto rightClick = [t](QPoint p) { QTest::mouseClick(t->viewport(), Qt::RightButton, {}, p); };
        const auto rowCenter = [&](const QString &n) { return t->visualRect(tab->list()->model()->index(rowOf(tab->list(), n), 1)).center(); };
        rightClick(rowCenter(".."));
        // Well past the delay used for the empty area, so a menu that was merely late would have
        // been counted too.
        clock.advance(std::chrono::milliseconds(500));
        QCOMPARE(menus, 0);
        rightClick(rowCenter("f.txt"));
        // On a file row the menu opens at once: the clock has not been moved since the click.
        QCOMPARE(menus, 1);
        QCOMPARE(opened.last()->Name, QStringLiteral("f.txt"));
        rightClick(QPoint(100, t->viewport()->height() - 5));
        QCOMPARE(menus, 1);
        // After 399 ms there is still no menu, after 401 ms there is one. The delay on the empty
        // area therefore lies between these two values.
        clock.advance(std::chrono::milliseconds(399));
        QCOMPARE(menus, 1);
        clock.advance(std::chrono::milliseconds(2));
        QCOMPARE(menus, 2);
        // The empty area has no row, so the hook gets a null item. Handlers have to cope with
        // that.
        QVERIFY(!opened.last());
        ExplorerActions::install();
    }

    // The root has an empty path, and the dialog must show it as "/" instead of leaving the place
    // blank. Only the presence of one file count is checked and not its number, because earlier
    // tests have left files on "right" too.
    void getSizeOfTheRoot()
    {
        QVERIFY(_rclone->writeFile("right", "sz/a.bin", QByteArray(2048, 'a')));
        ExplorerTabView *tab = tabOn("right", 1, QRect(0, 0, 900, 500));
        QTRY_VERIFY(!tab->list()->state()->isLoading());
        ExplorerActions::onGetSize(tab, tab->state()->selectedFolder());
        QTRY_VERIFY_WITH_TIMEOUT(DialogHost::topDialog(tab) && DialogHost::topDialog(tab)->objectName() == "sizeDialog", 20000);
        QStringList texts;
        for (QLabel *l : DialogHost::topDialog(tab)->findChildren<QLabel *>())
            texts << l->text();
        QVERIFY2(texts.contains(QStringLiteral("Path: /")), qPrintable(texts.join('|')));
        QVERIFY(texts.filter(QStringLiteral("File Count: ")).size() == 1);
    }

    void dedupeOnALocalFolderKeepsItsAbsolutePath()
    {
        QVERIFY(_rclone->writeFile("left", "dd/one.txt", "1"));
        RemoteItem::Fields f;
        f.isLocal = true;
        // The path is stored without its leading slash, as for the other local roots. The command
        // has to put it back, or it would look for the folder relative to wherever it runs.
        f.path = (_left + "/dd").mid(1);
        auto root = std::make_shared<RemoteItem>(QStringLiteral("/"), QStringLiteral("local"), f);
        auto *tab = new ExplorerTabView(ExplorerViewLayout::horizontal, {root}, root, 0, 0, _window.get());
        tab->setGeometry(0, 0, 900, 600);
        tab->show();
        QTRY_VERIFY(!tab->list()->state()->isLoading());
        tab->list()->showDuplicateNameDialog();
        QTRY_VERIFY(DialogHost::topDialog(tab));
        buttonByText(DialogHost::topDialog(tab), QStringLiteral("Rename"))->click();
        // The command runs as a process of its own and reports at its end in the notice bar, so
        // the test waits for any text first and compares it afterwards. A failure then shows its
        // real message.
        QTRY_VERIFY_WITH_TIMEOUT(!shownSnackBarText(tab).isEmpty(), 30000);
        QCOMPARE(shownSnackBarText(tab), QStringLiteral("Rename duplicates action executed"));
        QVERIFY(exists("left", "dd/one.txt"));
    }

    // On a registered connection that does not tell its config file, the
    // command's own rclone would read its default file, which lacks the
    // remote: nothing runs, and the notice says why, without the rc
    // password.
    void dedupeThatRcloneRefusesFails()
    {
        QVERIFY(_rclone->writeFile("left", "dr/one.txt", "1"));
        ExplorerTabView *tab = tabOn("left", 0, QRect(0, 0, 900, 600));
        openFolder(tab, "dr");
        tab->list()->showDuplicateNameDialog();
        QTRY_VERIFY(DialogHost::topDialog(tab));
        buttonByText(DialogHost::topDialog(tab), QStringLiteral("Rename"))->click();
        // The notice of the test before may still show: waited for is this one's.
        QTRY_VERIFY_WITH_TIMEOUT(shownSnackBarText(tab).startsWith(QLatin1String("Failed to rename duplicates: ")),
                                 30000);
        const QString notice = shownSnackBarText(tab);
        QVERIFY2(notice.contains(QLatin1String("does not tell which configuration file it reads")),
                 qPrintable(notice));
        // The command needs the login of the server, and an error text can easily quote a command
        // line. The notice is therefore searched for the password.
        QVERIFY2(!notice.contains(_rclone->password()), qPrintable(notice));
        QVERIFY(exists("left", "dr/one.txt"));
    }

    // Calls the two tab bars directly, without drag events, to check where a dropped tab ends up
    // inside one bar and across two panels. tabDraggedWithinItsBar() covers the events.
    void tabBarMovesTabs()
    {
        auto *p0 = new ExplorerPanelView(false, 0, _window.get());
        auto *p1 = new ExplorerPanelView(false, 1, _window.get());
        p0->setGeometry(0, 0, 700, 500);
        p1->setGeometry(700, 0, 700, 500);
        p0->show();
        p1->show();
        for (const char *n : {"left", "right", "left"})
            p0->state()->addTab(QString::fromLatin1(n), QStringLiteral("alias"));
        auto *bar0 = qobject_cast<ExplorerTabBar *>(p0->tabBar());
        auto *bar1 = qobject_cast<ExplorerTabBar *>(p1->tabBar());
        QVERIFY(bar0 && bar1);
        QCOMPARE(bar0->tabItems().size(), 3);
        // A dragged tab is described by the tab, the index of its panel and its position there.
        // The position goes stale with each move, so this is built anew before the next drop.
        const TabDragData first{p0->state()->tabs()[0], 0, 0};
        QVERIFY(!bar0->acceptsTabDrop(first, 0)); // onto itself
        // Position 3 is one past the last of three tabs. Taking the first "left" to the end turns
        // left, right, left into right, left, left.
        QVERIFY(bar0->dropTab(first, 3)); // the "+" button: the end
        QCOMPARE(p0->state()->tabs().last().tabLabel, QStringLiteral("left"));
        QCOMPARE(p0->state()->tabs().first().tabLabel, QStringLiteral("right"));
        // A tab dropped on the other panel's bar moves there.
        const TabDragData moved{p0->state()->tabs()[0], 0, 0};
        QVERIFY(bar1->dropTab(moved, 0));
        QCOMPARE(p0->state()->tabs().size(), 2);
        QCOMPARE(p1->state()->tabs().size(), 1);
        QCOMPARE(p1->state()->tabs().first().tabLabel, QStringLiteral("right"));
        // The moved tab's view is created in the other panel and may need a moment to appear.
        QTRY_VERIFY(p1->currentTabView());
        // The drop position under the pointer: a tab, or the end.
        QCOMPARE(bar0->dropIndexAt(bar0->tabItems()[1]->geometry().center()), 1);
        // Over the "+" button the position equals the number of tabs, two by now, which means
        // behind the last one.
        QCOMPARE(bar0->dropIndexAt(bar0->addButton()->geometry().center()), 2);
        // The "+" menu opens a tab; the remote named "New Remote" never does.
        bar1->handleMenuSelection(QStringLiteral("left"));
        QCOMPARE(p1->state()->tabs().size(), 2);
        bar1->handleMenuSelection(QStringLiteral("New Remote"));
        QCOMPARE(p1->state()->tabs().size(), 2);
        // cleanup() does not remove panels, so they are deleted here together with the tab views
        // they hold.
        delete p0;
        delete p1;
    }

    // A drag inside one bar, as the toolkit delivers it: it enters over the
    // dragged tab itself (no place to land), moves over another tab, drops.
    // The tab lands there and the saved tab list follows; a drop right after
    // itself is refused, since the tab would stay where it is.
    void tabDraggedWithinItsBar()
    {
        // The saved tab list is compared below, so it must not contain tabs from earlier tests.
        TestEnv::freshPreferences();
        auto *panel = new ExplorerPanelView(false, 0, _window.get());
        panel->setGeometry(0, 0, 900, 500);
        panel->show();
        for (const char *n : {"left", "right", "left"})
            panel->state()->addTab(QString::fromLatin1(n), QStringLiteral("alias"));
        auto *bar = qobject_cast<ExplorerTabBar *>(panel->tabBar());
        QVERIFY(bar);
        // Two of the three tabs have the same label, so only the ids can tell where each of them
        // went.
        const auto ids = [panel] {
            QList<quint64> out;
            for (const ExplorerTab &t : panel->state()->tabs())
                out << t.id;
            return out;
        };
        const QList<quint64> before = ids();
        // Plays one drag from the tab at `from` to the point `to` and returns two things: the
        // position marked just before the drop, -1 for none, and whether the drop was accepted.
        const auto drag = [bar](int from, QPoint to) {
            const TabDragData data{bar->state()->tabs()[from], bar->state()->panelIndex(), from};
            const std::unique_ptr<QMimeData> mime(ExplorerTabBar::tabDragMime(data));
            const QPoint start = bar->tabItems()[from]->geometry().center();
            QDragEnterEvent enter(start, Qt::MoveAction, mime.get(), Qt::LeftButton, {});
            QCoreApplication::sendEvent(bar, &enter);
            QDragMoveEvent move(to, Qt::MoveAction, mime.get(), Qt::LeftButton, {});
            QCoreApplication::sendEvent(bar, &move);
            // Read between the move and the drop, while the mark is still on screen.
            const int marked = bar->indicatorIndex();
            QDropEvent drop(QPointF(to), Qt::MoveAction, mime.get(), Qt::LeftButton, {});
            QCoreApplication::sendEvent(bar, &drop);
            return std::make_pair(marked, drop.isAccepted());
        };
        // The last tab onto the first: it lands first.
        QCOMPARE(drag(2, bar->tabItems()[0]->geometry().center()), std::make_pair(0, true));
        QCOMPARE(ids(), (QList<quint64>{before[2], before[0], before[1]}));
        QCOMPARE(Preferences::instance().getStringList(QStringLiteral("tabs_0")),
                 std::optional<QStringList>({"left/alias/null", "left/alias/null", "right/alias/null"}));
        // The first onto the one right after it: refused, nothing moves.
        QCOMPARE(drag(0, bar->tabItems()[1]->geometry().center()), std::make_pair(-1, false));
        QCOMPARE(ids(), (QList<quint64>{before[2], before[0], before[1]}));
        // The first onto the "+" button: it goes last.
        QCOMPARE(drag(0, bar->addButton()->geometry().center()), std::make_pair(-1, true));
        QCOMPARE(ids(), (QList<quint64>{before[0], before[1], before[2]}));
        delete panel;
    }

    void remoteCardsInAPanelWithoutTabs()
    {
        ExplorerPanelView *panel = cardsPanel(800);
        QVERIFY(panel);
        auto *empty = panel->findChild<ExplorerEmptyPanel *>();
        QCOMPARE(empty->columns(), 4);
        const QList<RemotePanel *> cards = empty->cards();
        QVERIFY(cards.size() >= 2);
        RemotePanel *right = nullptr;
        for (RemotePanel *c : cards) {
            if (c->remoteItem()->remoteName == QLatin1String("right"))
                right = c;
        }
        QVERIFY(right);
        QVERIFY(!right->findChild<QPushButton *>(QStringLiteral("deleteRemote"))); // Open only
        QTRY_VERIFY_WITH_TIMEOUT(right->state()->phase() != RemoteCardState::Phase::waiting, 20000);
        shot(QStringLiteral("remote-cards"));
        QVERIFY(!right->hasChart());
        // Loading a card sends one request, and a change of size, which lays the card out and
        // paints it again, must not send another.
        QCOMPARE(right->state()->requests(), 1); // asked once, not on every redraw
        right->resize(right->width() + 30, right->height());
        QCOMPARE(right->state()->requests(), 1);
        // The name takes up to two thirds of the card as laid out, not of
        // the card's size before its first layout.
        for (int width : {right->width(), 120, 260}) {
            right->resize(width, right->height());
            auto *name = right->findChild<QLabel *>(QStringLiteral("cardName"));
            QVERIFY(name);
            QCOMPARE(name->maximumWidth(), std::max(40, int(right->width() * 0.66)));
            QCOMPARE(name->text(), QStringLiteral("right"));
        }
        // Opening a card adds a tab to the panel that shows the card, which hides the cards until
        // that tab is closed.
        right->open();
        QCOMPARE(panel->state()->tabs().size(), 1);
        QCOMPARE(panel->state()->tabs().first().tabLabel, QStringLiteral("right"));
        // Closing the only tab shows the cards again.
        panel->state()->removeTabByIndex(0);
        QTRY_COMPARE(empty->face(), ExplorerEmptyPanel::Face::cards);
        delete panel;
    }

    void widerPanelsKeepTheCardText_data()
    {
        // Each row is a change of panel width from narrow to wide. As the row names say, 500 and
        // 700 pixels are the widths of interest; the step from 496 to 704 passes both at once.
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        // The window maximised on a screen 1440 pixels wide: a panel of 496 grows to 704.
        QTest::newRow("maximised on 1440 px") << 496 << 704;
        QTest::newRow("just past 500 px") << 480 << 530;
        QTest::newRow("just past 700 px") << 680 << 720;
        QTest::newRow("four columns at the widest") << 704 << 1000;
    }

    // A wider panel never shows the cards' text smaller than the widest grid
    // of cards does (four columns in 800 pixels).
    void widerPanelsKeepTheCardText()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        ExplorerPanelView *panel = cardsPanel(1000);
        QVERIFY(panel);
        auto *empty = panel->findChild<ExplorerEmptyPanel *>();
        // A card's text arrives with the answer of its remote. Measuring before that would miss
        // labels or measure those of the waiting state.
        for (RemotePanel *card : empty->cards())
            QTRY_VERIFY_WITH_TIMEOUT(card->state()->phase() != RemoteCardState::Phase::waiting, 20000);
        // The smallest name and other text of a card, by their pixel sizes.
        const auto sizes = [empty] {
            // The search for the smallest size starts at INT_MAX, so a value left at that means no
            // such label was found. The check on `widest` below rules this out, as the comparison
            // would otherwise prove nothing.
            int name = INT_MAX;
            int text = INT_MAX;
            for (RemotePanel *card : empty->cards()) {
                for (QLabel *label : card->findChildren<QLabel *>()) {
                    if (label->text().isEmpty())
                        continue; // a legend's dot
                    // QFontInfo reports the size of the font in use, in pixels, whether it was set
                    // in points or in pixels.
                    const int px = QFontInfo(label->font()).pixelSize();
                    if (label->objectName() == QLatin1String("cardName"))
                        name = std::min(name, px);
                    else
                        text = std::min(text, px);
                }
            }
            return std::make_pair(name, text);
        };
        const auto widest = sizes();
        QVERIFY(widest.first < INT_MAX && widest.second < INT_MAX);
        // Two resizes in a row, so the panel passes through the narrow width as a real window does
        // when it is enlarged. The measurement waits until the cards' area has taken on the new
        // width.
        panel->resize(from, 600);
        panel->resize(to, 600);
        QTRY_COMPARE(empty->width(), to);
        const auto now = sizes();
        QVERIFY2(now.first >= widest.first && now.second >= widest.second,
                 qPrintable(QStringLiteral("%1 px panel, %2 columns of %3 px: name %4 px, text %5 px (widest grid: %6, %7)")
                                .arg(to)
                                .arg(empty->columns())
                                .arg(empty->cards().first()->width())
                                .arg(now.first)
                                .arg(now.second)
                                .arg(widest.first)
                                .arg(widest.second)));
        delete panel;
    }

    void deletingARemoteThatAnAliasUses()
    {
        // "over" is built on "right"; "rightish" only starts with the same letters.
        QCOMPARE(_rclone->call("config/create", {{"name", "over"}, {"type", "alias"},
                                                 {"parameters", QJsonObject{{"remote", "right:inbox"}}}}).status, 200);
        QCOMPARE(_rclone->call("config/create", {{"name", "gone"}, {"type", "alias"},
                                                 {"parameters", QJsonObject{{"remote", "rightish:x"}}}}).status, 200);
        // The explorer does not learn of remotes created behind its back, so its list is fetched
        // again before the two are looked up in it.
        QVERIFY(reloadRemotes());
        RemoteItemPtr right = FetchRemoteList::instance().getRemoteItem(QStringLiteral("right"));
        RemoteItemPtr gone = FetchRemoteList::instance().getRemoteItem(QStringLiteral("gone"));
        QVERIFY(right && gone);
        auto *card = new RemotePanel(right, {}, false, 0, RemoteViewMode::grid, _window.get());
        card->show();
        card->requestDelete();
        QTRY_VERIFY(DialogHost::topDialog(_window.get()));
        QStringList texts;
        for (QLabel *l : DialogHost::topDialog(_window.get())->findChildren<QLabel *>())
            texts << l->text();
        // The full stop right after "over" matters: had "gone" been counted as a user of "right"
        // by its first letters, a second name would stand there.
        QVERIFY2(texts.join('|').contains(QStringLiteral("Alias remote(s): over.")), qPrintable(texts.join('|')));
        DialogHost::closeDialog(DialogHost::topDialog(_window.get()));

        // "gone" blocks nothing: it is deleted, and its tabs close in both panels.
        ExplorerPanelState p0(false, 0), p1(false, 1);
        ExplorerPanels::setPanel(0, &p0);
        ExplorerPanels::setPanel(1, &p1);
        p0.addTab(QStringLiteral("gone"));
        p1.addTab(QStringLiteral("left"));
        // The second panel also has a tab on another remote, which shows that only the tabs of the
        // deleted remote are closed.
        p1.addTab(QStringLiteral("gone"));
        bool changed = false;
        auto *goneCard = new RemotePanel(gone, [&changed] { changed = true; }, false, 0, RemoteViewMode::list,
                                         _window.get());
        goneCard->requestDelete();
        QTRY_VERIFY(DialogHost::topDialog(_window.get()));
        // The button that deletes says so in red.
        QVERIFY(redPixels(button(DialogHost::topDialog(_window.get()), QStringLiteral("confirmDeleteRemote"))) > 10);
        button(DialogHost::topDialog(_window.get()), QStringLiteral("confirmDeleteRemote"))->click();
        // The callback given to the card reports that the deletion is done. The tabs and the
        // server's own list of remotes are checked only after that.
        QTRY_VERIFY_WITH_TIMEOUT(changed, 20000);
        QVERIFY(p0.tabs().isEmpty());
        QCOMPARE(p1.tabs().size(), 1);
        QVERIFY(!_rclone->call("config/listremotes").json.value("remotes").toArray().contains("gone"));
        QVERIFY(_rclone->call("config/listremotes").json.value("remotes").toArray().contains("right"));
        ExplorerPanels::setPanel(0, nullptr);
        ExplorerPanels::setPanel(1, nullptr);
        delete card;
        delete goneCard;
    }

    void creatingAnAlias()
    {
        // The list of storage types comes from the server. init() is a coroutine, and waitFor()
        // runs the event loop until it has finished.
        Providers::instance().setFetcher([]() { return API::fetchProviders(); });
        QCoro::waitFor(Providers::instance().init());
        QVERIFY(!Providers::instance().providerItems.isEmpty());
        QVERIFY(reloadRemotes());
        QVERIFY(_rclone->writeFile("left", "My Docs 2024/x.txt", "x"));
        // The tab is created with panel index 1, so the new alias must open its tab in the state
        // registered under the same index. The entry is cleared at the end, as the state lives on
        // the stack.
        ExplorerPanelState panel(false, 1);
        ExplorerPanels::setPanel(1, &panel);
        ExplorerTabView *tab = tabOn("left", 1, QRect(0, 0, 900, 500));
        openFolder(tab, "My Docs 2024");
        CustomDialog *d = AliasDialog::show(tab);
        auto *field = d->findChild<QLineEdit *>(QStringLiteral("aliasName"));
        // The suggested name joins the remote and the folder with an underscore and leaves out the
        // blanks: "left" and "My Docs 2024" give "left_MyDocs2024".
        QCOMPARE(field->text(), QStringLiteral("left_MyDocs2024"));
        field->clear();
        // Three inputs, one result: typing "a b/" leaves "ab", the accented letter adds nothing,
        // and pasting "é c" adds "c". Together that is "abc".
        QTest::keyClicks(field, QStringLiteral("a b/"));
        QKeyEvent accented(QEvent::KeyPress, Qt::Key_Eacute, Qt::NoModifier, QStringLiteral("é"));
        QApplication::sendEvent(field, &accented);
        QGuiApplication::clipboard()->setText(QStringLiteral("é c"));
        field->paste(); // a pasted text is filtered too
        QCOMPARE(field->text(), QStringLiteral("abc"));
        // Names are limited to 80 characters; the 81st is cut off, also when the text is set by
        // the program.
        field->setText(QString(81, QLatin1Char('x')));
        QCOMPARE(field->text().size(), 80);
        field->clear();
        // A taken name: the message, the dialog stays.
        field->setText(QStringLiteral("right"));
        // A false result means that no alias was made. The message lies on top of the alias
        // dialog, so closing the topmost dialog leaves the alias dialog open for another name.
        QVERIFY(!QCoro::waitFor(AliasDialog::create(tab, d, field->text())));
        QVERIFY(d->isVisible());
        DialogHost::closeDialog(DialogHost::topDialog(_window.get()));
        // A name typed, then Enter: Create.
        QVERIFY(QTest::qWaitForWindowExposed(d));
        field->clear();
        field->setFocus();
        TarnTest::typeInto(d->windowHandle(), QStringLiteral("docs2024"));
        QCOMPARE(field->text(), QStringLiteral("docs2024"));
        // Becomes null by itself when the dialog is destroyed. Waiting for that avoids touching a
        // dialog that closes itself after a successful creation.
        QPointer<CustomDialog> shown = d;
        QTest::keyClick(d->windowHandle(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!shown, 20000);
        QCOMPARE(panel.tabs().size(), 1);
        QCOMPARE(panel.tabs().first().tabLabel, QStringLiteral("docs2024"));
        QTRY_VERIFY(FetchRemoteList::instance().getRemoteItem(QStringLiteral("docs2024")));
        const auto remote = _rclone->call("config/get", {{"name", "docs2024"}}).json;
        // The alias points at the folder by its real name, blanks included. Only the suggested
        // name of the alias drops them.
        QCOMPARE(remote.value("remote").toString(), QStringLiteral("left:My Docs 2024"));
        ExplorerPanels::setPanel(1, nullptr);
    }

    // A folder (from a shared drive, say) whose name holds line breaks
    // cannot become an alias target: the message says why, and rclone's
    // config file stays as it was.
    void aliasOfAFolderNamedWithLineBreaks()
    {
        Providers::instance().setFetcher([]() { return API::fetchProviders(); });
        QCoro::waitFor(Providers::instance().init());
        QVERIFY(reloadRemotes());
        // The configuration is a text file of lines and "[name]" headings. This folder name would
        // read there as a new section "right" with a target of its own, so it must not be written
        // as it is.
        const QString folder = QStringLiteral("x\n[right]\nremote = left:");
        QVERIFY(_rclone->writeFile("left", folder + QStringLiteral("/y.txt"), "y"));
        QFile config(_rclone->configPath());
        QVERIFY(config.open(QIODevice::ReadOnly));
        // The whole file is kept for a byte-by-byte comparison after the attempt. It is closed
        // here and opened again later, so that the second read starts at the beginning and sees
        // the state at that time.
        const QByteArray before = config.readAll();
        config.close();
        ExplorerPanelState panel(false, 1);
        ExplorerPanels::setPanel(1, &panel);
        ExplorerTabView *tab = tabOn("left", 1, QRect(0, 0, 900, 500));
        openFolder(tab, folder);
        CustomDialog *d = AliasDialog::show(tab);
        QVERIFY(!QCoro::waitFor(AliasDialog::create(tab, d, QStringLiteral("shared"))));
        QStringList texts;
        for (QLabel *l : DialogHost::topDialog(_window.get())->findChildren<QLabel *>())
            texts << l->text();
        // The text is taken from the translations and not spelled out, so the check holds for the
        // language in use.
        QVERIFY2(texts.contains(AppLocalizations::of().remoteConfigLineBreak()), qPrintable(texts.join('|')));
        DialogHost::closeDialog(DialogHost::topDialog(_window.get()));
        QVERIFY(d->isVisible());
        QVERIFY(panel.tabs().isEmpty());
        QVERIFY(config.open(QIODevice::ReadOnly));
        QCOMPARE(config.readAll(), before);
        QVERIFY(!_rclone->call("config/listremotes").json.value("remotes").toArray().contains("shared"));
        ExplorerPanels::setPanel(1, nullptr);
    }

private:
    // Fetches the remotes from the server and blocks, with the event loop running, until the
    // answer is in. False means that the fetch failed.
    static bool reloadRemotes() { return QCoro::waitFor(FetchRemoteList::instance().fetchAllRemoteDetails()); }
};

TARN_TEST_MAIN(TestExplorerActions)
#include "test_explorer_actions.moc"
