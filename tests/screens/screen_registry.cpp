/*
 * Brings the application into each screen that the screen tests look at, and says how that screen
 * is to be checked. An entry of the table pairs a name and a title with a function that drives a
 * ScreenStage until the screen is up, the texts that stay English there, and a test for widgets
 * whose texts are left alone. The functions share one pattern: close what is open, open a window,
 * wait for its data, let the stage settle, and return false with a message in `error` when a step
 * fails. The audit options then join an entry's exceptions with those common to the whole
 * application. State is carried over between entries by the stage, the settings and the installed
 * clock, so switches and clocks changed by an entry need care.
 */
#include "screen_registry.h"

#include "../db/db_test_util.h"
#include "screen_audit.h"
#include "screen_stage.h"

#include "controller/api.h"
#include "controller/explorer/explorer_list_model.h"
#include "controller/explorer/explorer_list_state.h"
#include "controller/explorer/explorer_panel_state.h"
#include "db/history.h"
#include "controller/fetch_remote_list.h"
#include "controller/pickers/picker_states.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "controller/shared_state/job_alert.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "controller/transfers/transfer_job.h"
#include "controller/mount/pending_writes.h"
#include "l10n/localization_scope.h"
#include "util/clock.h"
#include "service/remotes/synology_discovery_service.h"
#include "view/batch/batch_designer_dialog.h"
#include "view/batch/batch_history_dialog.h"
#include "view/batch/batch_run_monitor.h"
#include "view/batch/batch_step_card.h"
#include "view/batch/variable_picker.h"
#include "view/compare/filter_settings_dialog.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_dialog.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/components/workflow_errors.h"
#include "rclone_server.h"
#include "view/components/snack_bar.h"
#include "view/connection/new_connection_dlg.h"
#include "view/explorer/alias_dialog.h"
#include "view/explorer/explorer_actions.h"
#include "view/explorer/explorer_empty_panel.h"
#include "view/explorer/explorer_tab_bar.h"
#include "view/info_view/info_view_transfers_tab.h"
#include "view/jobs/job_dialog.h"
#include "view/jobs/job_dry_run_dialog.h"
#include "view/jobs/scheduling_widget.h"
#include "view/mount_and_sync/mount_dlg.h"
#include "view/pickers/browse_remote_folder_dlg.h"
#include "view/pickers/select_remote_dlg.h"
#include "view/remotes/remote_panel.h"
#include "view/remotes/remote_add_dlg.h"
#include "view/remotes/synology_nas_dlg.h"
#include "view/shell/app_lock_dialog.h"
#include "view/about_dlg.h"
#include "view/compare/sync_folder_compare_dlg.h"
#include "view/connection/connection_manager_dlg.h"
#include "view/explorer/explorer_list_view.h"
#include "view/explorer/explorer_panel_view.h"
#include "view/explorer/explorer_tab_view.h"
#include "view/info_view/info_view.h"
#include "view/jobs/job_history_dialog.h"
#include "view/jobs/job_manager_dialog.h"
#include "view/log/log_dlg.h"
#include "view/main/main_menu_bar.h"
#include "view/main/main_page.h"
#include "view/mount_and_sync/mount_manager_dlg.h"
#include "view/remotes/new_remote_dlg.h"
#include "view/remotes/remote_manager_dlg.h"
#include "view/settings/settings_dialog.h"

#include <algorithm>

#include <QScopeGuard>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QScrollBar>

namespace {
// Gives nullptr when there is no main page or no panel of that index, so callers outside a
// finished showMain() have to test the result.
ExplorerPanelView *panel(ScreenStage &stage, int index)
{
    QWidget *w = stage.page() ? stage.page()->explorerPanel(index) : nullptr;
    if (!w)
        return nullptr;
    // The page may hand out the view itself or a widget around it. The cast has to come first,
    // because findChild() looks at descendants only and would not find the view when `w` is that
    // view.
    if (auto *p = qobject_cast<ExplorerPanelView *>(w))
        return p;
    return w->findChild<ExplorerPanelView *>();
}

// Looked up by type below the main page, so it is nullptr without a page. After showMain() has
// returned true the panel is known to exist, and the transfer screens use it then without another
// test.
InfoView *infoView(ScreenStage &stage)
{
    return stage.page() ? stage.page()->findChild<InfoView *>() : nullptr;
}

// Shows the tab of `remote` in a panel and waits until its listing has
// loaded (or failed).
bool showRemoteTab(ScreenStage &stage, int panelIndex, const QString &remote, QString *error)
{
    // `error` is written only on failure, here and in the other helpers, so a caller may pass on
    // the same pointer through several steps and read it once one of them returns false.
    ExplorerPanelView *p = panel(stage, panelIndex);
    if (!p) {
        *error = QStringLiteral("no panel %1").arg(panelIndex);
        return false;
    }
    // Selects the remote's tab if the panel has one and adds it otherwise, so showing the main
    // window again for the next screen does not pile up tabs.
    p->state()->selectOrAddTabUsingRemoteName(remote);
    const bool loaded = stage.waitUntil([&] {
        // The tab view is asked for again at each poll, not kept from before the wait, so one that
        // appears or is replaced while the listing loads is the one looked at.
        ExplorerTabView *tab = p->currentTabView();
        // Leaving the loading face is not enough: the list must also have something to show, rows
        // or a notice. A failed listing has 0 rows and a notice text, so it counts as loaded; 0
        // rows without a notice keeps the wait going.
        return tab && tab->list() && tab->list()->face() != ExplorerListView::Face::loading &&
               (tab->list()->model()->rowCount() > 0 || !tab->list()->noticeText().isEmpty());
    });
    if (!loaded)
        *error = QStringLiteral("the listing of %1 did not load").arg(remote);
    return loaded;
}

// The main window with its two panels, a ribbon tab and an info panel tab.
bool showMain(ScreenStage &stage, int ribbonTab, int infoTab, QString *error)
{
    // Dialogs of the screen before go first, so nothing lies over the main window when it is
    // recorded. The running transfer is then made sure of before the panels are filled, which the
    // transfer list and the cancel question need.
    stage.closeAll();
    stage.ensureRunningTransfer();
    // The left panel holds archive and the right one camera after this; the explorer screens look
    // for their rows in the left one. The || stops at the first panel that fails, so the message
    // names that panel's remote and is not overwritten by the second.
    if (!showRemoteTab(stage, 0, QStringLiteral("archive"), error) ||
        !showRemoteTab(stage, 1, QStringLiteral("camera"), error))
        return false;
    // A page without a menu bar is let through, unlike one without an info panel, which ends the
    // setup with a message.
    if (MainMenuBar *bar = stage.page()->menuBar())
        bar->selectMenu(ribbonTab);
    InfoView *info = infoView(stage);
    if (!info) {
        *error = QStringLiteral("no info panel");
        return false;
    }
    info->selectTab(infoTab);
    stage.settle();
    return true;
}

// The last step of most screens. It takes what show() or waitForDialog() gave, so a wait that
// found nothing arrives here as nullptr and becomes a message: with "the question" for `what` it
// reads "the question did not open". The stage settles only when there is a dialog, so that its
// layout and painting are finished before it is recorded.
bool opened(ScreenStage &stage, QDialog *d, QString *error, const QString &what)
{
    if (!d) {
        *error = what + QStringLiteral(" did not open");
        return false;
    }
    stage.settle();
    return true;
}

// Whether every card shows its remote's usage (or why it could not be
// read). Once one card alone still waits, the time limits on `limits` pass:
// that card's remote never answers. So do those of the clock in force, on
// which a card that asked after `limits` was put away waits.
bool allMeasuredButOne(const QList<RemotePanel *> &cards, FakeClock &limits)
{
    // A card counts as waiting as long as its usage text is empty; a text that says why the usage
    // could not be read ends the wait as figures do. An empty list has 0 waiting cards and so
    // counts as measured, which is why both callers test for an empty list first.
    const auto waiting = std::count_if(cards.cbegin(), cards.cend(),
                                       [](const RemotePanel *p) { return p->usageTexts().isEmpty(); });
    // With 5 cards of which 3 have their text, 2 wait and the clocks stand still, so slow but
    // answering remotes are not cut off. At 4 texts, 1 waits and the limits move on by
    // API::kTimeLimit. This poll still returns false; a later one, after the card has written its
    // text, finds 0 and returns true.
    if (waiting == 1) {
        limits.advance(API::kTimeLimit);
        // The clock in force need not be a FakeClock, in which case there is nothing to advance.
        // It may also be `limits` itself, and the comparison keeps that one from being moved on
        // twice in a single poll.
        if (auto *inForce = dynamic_cast<FakeClock *>(&Clock::forLimits()); inForce && inForce != &limits)
            inForce->advance(API::kTimeLimit);
    }
    return waiting == 0;
}

// The remote manager once its cards show each remote's usage (or why it
// could not be read) instead of their spinners.
bool remoteManagerLoaded(ScreenStage &stage, RemoteViewMode mode, QString *error)
{
    // The card of the remote that never answers shows "Not measured" once
    // its time limit has run out: that limit passes when every other card
    // has its figures.
    static ScaledClock quickest(0.02);
    // The quick clock goes in before the dialog is made, so that what the dialog times from its
    // start runs on it. At a scale of 0.02 a wait of 5 seconds takes 0.1 seconds. The guard puts
    // the earlier clock back on each way out, also the two that return false, so the screens after
    // this one keep their usual times.
    Clock &before = Clock::get();
    Clock::install(&quickest);
    const auto restore = qScopeGuard([&before]() { Clock::install(&before); });
    // Callers close the open dialogs before this, since the function itself does not. The mode is
    // set before the first settle, so the cards are waited for in the view that is recorded.
    RemoteManagerDialog *d = RemoteManagerDialog::show(stage.page());
    if (d)
        d->setViewMode(mode);
    if (!opened(stage, d, error, QStringLiteral("the remote manager")))
        return false;
    // The wait lets events run, in which the dialog can be closed and deleted. The QPointer then
    // turns null and the wait goes on to its limit and reports a failure, where a plain pointer
    // would be left dangling.
    const QPointer<RemoteManagerDialog> dialog(d);
    const bool loaded = stage.waitUntil([dialog] {
        // No cards yet means that the remotes are still being read. Without this test the empty
        // list would pass as measured on the first poll.
        if (!dialog || dialog->panels().isEmpty())
            return false;
        return allMeasuredButOne(dialog->panels(), quickest.limits());
    });
    if (!loaded) {
        *error = QStringLiteral("the remote cards did not load");
        return false;
    }
    stage.settle();
    return true;
}

// `page` is the class name of a section inside the tab, as its meta-object gives it, or empty to
// stay at the top of the tab. Screens that need a section switched on change the setting before
// the call, so that the dialog is built with it.
bool openSettings(ScreenStage &stage, int tab, const QString &page, QString *error)
{
    stage.closeAll();
    SettingsDialog *d = SettingsDialog::open(stage.page());
    if (!opened(stage, d, error, QStringLiteral("the settings dialog")))
        return false;
    d->selectTab(tab);
    // The tab has to be laid out before the section is looked for, because the scroll position
    // below is taken from the section's place in the finished layout.
    stage.settle();
    if (!page.isEmpty()) {
        QWidget *target = nullptr;
        // The search goes by exact class name, so a section can be named as text without its
        // header. A renamed class leads to the "no settings page" message below, not to a picture
        // of the wrong part. If several widgets of the class exist, the last one found is used.
        for (QWidget *w : d->findChildren<QWidget *>()) {
            if (QLatin1String(w->metaObject()->className()) == page)
                target = w;
        }
        auto *scroll = target ? d->findChild<QScrollArea *>() : nullptr;
        if (!scroll) {
            *error = QStringLiteral("no settings page ") + page;
            return false;
        }
        // The section's top, measured in the scrolled content, is the scroll value that brings it
        // to the top of the view. The scroll bar limits the value to its range: a section at y 640
        // with a maximum of 500 scrolls to 500 and shows further down in the view.
        scroll->verticalScrollBar()->setValue(target->mapTo(scroll->widget(), QPoint(0, 0)).y());
        stage.settle();
    }
    return true;
}
} // namespace

// Texts that may stay English on any screen, because the main window behind a dialog can show them
// too. In an entry "{}" stands for any value, so "Files ~{}" covers "Files ~12" and "{} File"
// covers "TXT File". A text that belongs to one screen goes into that screen's own list instead,
// since an entry here also excuses the same text wherever else it should have been translated.
QStringList commonFixedEnglish()
{
    return {
        // The transfer list's filters, states, explanations and job names.
        QStringLiteral("All"), QStringLiteral("Running"), QStringLiteral("Failed/Canceled"), QStringLiteral("Success"),
        QStringLiteral("Queued"), QStringLiteral("No Changes"), QStringLiteral("Failed"), QStringLiteral("Canceled"),
        QStringLiteral("Waiting for available workers."),
        QStringLiteral("Transferring... Time left is estimated from current speed."),
        QStringLiteral("Completed - changes applied."), QStringLiteral("Completed - no changes detected."),
        QStringLiteral("Transfer failed due to errors."), QStringLiteral("Stopped by user."), QStringLiteral("Files ~{}"),
        QStringLiteral("Batch: {}"), QStringLiteral("Copy"), QStringLiteral("Sync"), QStringLiteral("Move"),
        QStringLiteral("Delete"), QStringLiteral("Rename"), QStringLiteral("New Folder"),
        // What a child row's destination shows.
        QStringLiteral("(New)"), QStringLiteral("(Delete)"),
        // A failed listing says so in the explorer's words and rclone's.
        QStringLiteral("Failed to load data: {}"),
        // The folder tree's menu.
        QStringLiteral("Open in Explorer"), QStringLiteral("Reload"),
        // The listing's type column.
        QStringLiteral("Folder"), QStringLiteral("{} File"), QStringLiteral("Archive"), QStringLiteral("Application"),
        QStringLiteral("Text Document"), QStringLiteral("PDF Document"), QStringLiteral("Word Document"),
        QStringLiteral("Excel Document"), QStringLiteral("PowerPoint Document"), QStringLiteral("Image"),
        QStringLiteral("Audio"), QStringLiteral("Video"), QStringLiteral("Installer"),
        // The operation log's levels.
        QStringLiteral("INFO"), QStringLiteral("ERROR"),
    };
}

// Called per screen and mode. The stage supplies the names and values that the fixtures put on the
// screen, and the screen its own exceptions, which are added to the common ones and do not replace
// them.
AuditOptions auditOptions(ScreenStage &stage, const Screen &screen, ScreenMode mode)
{
    // Read at the first call and then shared by the later ones, since the catalogue is the same
    // for each screen.
    static const auto german = TextCatalogue::load(QStringLiteral(TARN_L10N_CATALOGUE_DIR), QStringLiteral("de"));
    AuditOptions o;
    o.screen = screenRect(mode);
    // In the other modes the catalogue stays null, which turns the check for untranslated texts
    // off; the geometry and the rest of the options are filled in the same way for each mode.
    if (mode == ScreenMode::german || mode == ScreenMode::maximised)
        o.catalogue = german;
    o.data = stage.dataTexts();
    o.fixedEnglish = commonFixedEnglish() + screen.fixedEnglish;
    // Parts of every window that the design keeps in English or that show
    // content as it is: the Features tab, the terminal.
    o.keptAsIs = [screenOwn = screen.keptAsIs](const QWidget *w) {
        // Compared by class name, so the two view classes need not be included here. The match is
        // exact: a subclass with a meta-object of its own has another name and would be checked
        // again.
        const QByteArray cls = w->metaObject()->className();
        // Most screens give no test of their own, and calling an empty std::function throws, so it
        // is asked whether there is one first. The lambda holds its own copy of the screen's test,
        // so the options may outlive the Screen they were made from.
        return cls == "InfoViewFeaturesTab" || cls == "TerminalView" || (screenOwn && screenOwn(w));
    };
    return o;
}

namespace {
// Gives nullptr when the panel is missing or has no current tab.
ExplorerTabView *currentTab(ScreenStage &stage, int panelIndex)
{
    ExplorerPanelView *p = panel(stage, panelIndex);
    return p ? p->currentTabView() : nullptr;
}

// Takes a null tab or one without a list and answers nullptr, as for a name that is not in the
// listing. A row that was found therefore proves that the tab is there, and the callers test the
// row alone. Names are compared exactly, with upper and lower case distinct, and the first match
// wins.
FileItemPtr rowNamed(ExplorerTabView *tab, const QString &name)
{
    ExplorerListModel *model = tab && tab->list() ? tab->list()->model() : nullptr;
    for (int r = 0; model && r < model->rowCount(); ++r) {
        if (model->rowItem(r)->Name == name)
            return model->rowItem(r);
    }
    return nullptr;
}

// The main window with the archive listing in the left panel.
ExplorerTabView *archiveTab(ScreenStage &stage, QString *error)
{
    // On failure the message comes from showMain(). On success the left panel's tab has already
    // been seen with a list, because the wait for the listing demands one.
    if (!showMain(stage, MainMenuBar::Home, 0, error))
        return nullptr;
    return currentTab(stage, 0);
}

// A menu popped up over the main window, as the right mouse button does.
bool menuShown(ScreenStage &stage, QString *error)
{
    // A menu is a top-level window of its own, not a QDialog, so the stage's wait for dialogs does
    // not serve here. The poll takes any visible QMenu for the one asked for, which works because
    // the screen's setup opens just one.
    const bool shown = stage.waitUntil([] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMenu *>(w) && w->isVisible())
                return true;
        }
        return false;
    });
    if (!shown)
        *error = QStringLiteral("no menu showed");
    stage.settle();
    return shown;
}

// A coroutine that asks the user something, started and left waiting.
template <typename T>
void start(QCoro::Task<T> task)
{
    // A QCoro task runs at once up to its first suspension, here the question to the user. Waiting
    // for it to finish would hang the setup, as nobody answers, so its end is connected to a
    // callback that does nothing. The callback takes any number of arguments and so fits tasks
    // with and without a result.
    QCoro::connect(std::move(task), qApp, [](auto &&...) {});
}

// `step` is one of the JobEditorState steps. `withError` spoils the fields of that step and then
// tries to save, so that the editor shows its messages; without it the saved job is shown as it
// is.
bool openJobEditor(ScreenStage &stage, int step, bool withError, QString *error)
{
    stage.closeAll();
    JobDialog *d = JobDialog::show(stage.page(), JobDialogMode::edit, JobDialogType::sync, stage.savedJob());
    // The job is loaded after the dialog has opened, so the step is chosen only once the editor
    // reports it as loaded; the fields would otherwise be spoiled before the job's values arrive
    // in them.
    if (!d || !stage.waitUntil([d] { return d->isLoaded(); })) {
        *error = QStringLiteral("the job editor did not load the job");
        return false;
    }
    d->tapStep(step);
    stage.settle();
    if (withError) {
        // Every field of the step that can be wrong, made wrong.
        for (QLineEdit *field : d->page()->findChildren<QLineEdit *>()) {
            // Line edits that are hidden or that a user could not type in are passed over, so the
            // faults are ones a user could cause on this step. The stage has settled before this,
            // as visibility is only right once the step is showing.
            if (!field->isVisible() || field->isReadOnly())
                continue;
            // The whole text is selected so that the keys replace it. On the setup step no
            // characters are typed and Backspace deletes the selection: "Nightly" becomes empty.
            // On the other steps "Nightly" becomes "x!". Key events are used because setText()
            // does not emit textEdited, which a form may listen to.
            field->setFocus();
            field->selectAll();
            QTest::keyClicks(field, step == JobEditorState::jobSetup ? QString() : QStringLiteral("x!"));
            if (step == JobEditorState::jobSetup)
                QTest::keyClick(field, Qt::Key_Backspace);
        }
        // Started and not waited for, since a save that is refused may leave the editor open or
        // ask something. The settling after it gives the messages time to show.
        start(d->save());
    }
    stage.settle();
    return true;
}
} // namespace

// Built at the first call and kept, so references to its entries stay valid. An entry gives, in
// order, the key, the title, the function that opens the screen, the texts that stay English and
// the test for widgets kept as they are; an entry with a test but no such texts has {} in between.
// Each function closes the windows left open, itself or through a helper, so it does not depend on
// the entry before it. The order still counts for the last entry, as noted there.
const QList<Screen> &allScreens()
{
    static const QList<Screen> screens{
        // ---- The main window
        {QStringLiteral("main"), QStringLiteral("Main window: listings, a failed listing, transfers"),
         [](ScreenStage &s, QString *e) { return showMain(s, MainMenuBar::Home, 0, e); }},
        {QStringLiteral("main-remote-ribbon"), QStringLiteral("Main window: Remote ribbon, Terminal tab"),
         [](ScreenStage &s, QString *e) { return showMain(s, MainMenuBar::Remote, 1, e); }},
        {QStringLiteral("main-settings-ribbon"), QStringLiteral("Main window: Settings ribbon, Log tab"),
         [](ScreenStage &s, QString *e) { return showMain(s, MainMenuBar::Settings, 2, e); }},
        {QStringLiteral("main-help-ribbon"), QStringLiteral("Main window: Help ribbon, Features tab"),
         [](ScreenStage &s, QString *e) { return showMain(s, MainMenuBar::Help, 3, e); }},
        {QStringLiteral("main-list-menu"), QStringLiteral("Main window: a file's menu"),
         [](ScreenStage &s, QString *e) {
             ExplorerTabView *tab = archiveTab(s, e);
             const FileItemPtr row = rowNamed(tab, QStringLiteral("notes.txt"));
             if (!row) {
                 *e = QStringLiteral("no notes.txt row");
                 return false;
             }
             // The point lies inside the tab and is turned into screen coordinates, which is what
             // a popup menu is placed by. The main window may stand elsewhere in another mode, so
             // a fixed screen position would miss it.
             ExplorerActions::showListMenu(tab, tab->mapToGlobal(QPoint(320, 160)), row);
             return menuShown(s, e);
         }},
        {QStringLiteral("main-tree-menu"), QStringLiteral("Main window: a folder's menu"),
         [](ScreenStage &s, QString *e) {
             ExplorerTabView *tab = archiveTab(s, e);
             if (!tab)
                 return false;
             ExplorerActions::showTreeMenu(tab, tab->mapToGlobal(QPoint(60, 60)), tab->list()->state()->currentFolder());
             return menuShown(s, e);
         }},
        {QStringLiteral("main-add-job-menu"), QStringLiteral("Main window: the Add Job menu"),
         [](ScreenStage &s, QString *e) {
             if (!showMain(s, MainMenuBar::Home, 0, e))
                 return false;
             // The command is found by its object name as a plain QWidget, which has no click() of
             // its own, so a mouse click is simulated at its centre.
             QWidget *add = s.page()->menuBar()->findChild<QWidget *>(QStringLiteral("addJob"));
             if (!add) {
                 *e = QStringLiteral("no Add Job command");
                 return false;
             }
             QTest::mouseClick(add, Qt::LeftButton, {}, add->rect().center());
             return menuShown(s, e);
         }},
        {QStringLiteral("main-plus-menu"), QStringLiteral("Main window: the new tab menu"),
         [](ScreenStage &s, QString *e) {
             if (!showMain(s, MainMenuBar::Home, 0, e))
                 return false;
             auto *bar = qobject_cast<ExplorerTabBar *>(panel(s, 0)->tabBar());
             // No object name is asked for: the first tool button found in the tab bar is taken
             // for the one that opens the menu. Another tool button in the bar would need a name
             // here to tell them apart.
             QToolButton *plus = bar ? bar->findChild<QToolButton *>() : nullptr;
             if (!plus) {
                 *e = QStringLiteral("no + button");
                 return false;
             }
             plus->click();
             return menuShown(s, e);
         }},
        {QStringLiteral("transfer-cancel"), QStringLiteral("Main window: cancelling a transfer"),
         [](ScreenStage &s, QString *e) {
             if (!showMain(s, MainMenuBar::Home, 0, e))
                 return false;
             InfoViewTransfersTabView *view = infoView(s)->transfersTab()->view();
             for (int r = 0; r < view->model()->rowCount(); ++r) {
                 TransferJob row = view->model()->row(r);
                 // Child rows are skipped, so the question is about a whole transfer, named by its
                 // job and group ids. A running row can be expected because showMain() has the
                 // stage ensure one.
                 if (!row.isChild && row.getStatusInfo().status == TransferJobStatus::running) {
                     view->showTransferCancellationDialog(row.jobId, row.groupId);
                     return opened(s, s.waitForDialog(), e, QStringLiteral("the question"));
                 }
             }
             *e = QStringLiteral("no running transfer");
             return false;
         }},
        {QStringLiteral("transfer-error"), QStringLiteral("Main window: a failed transfer's error"),
         [](ScreenStage &s, QString *e) {
             if (!showMain(s, MainMenuBar::Home, 0, e))
                 return false;
             InfoViewTransfersTabView *view = infoView(s)->transfersTab()->view();
             for (int r = 0; r < view->model()->rowCount(); ++r) {
                 // The first failed row serves, a child row included, as the error is looked up by
                 // its row number and not by job.
                 if (view->model()->row(r).getStatusInfo().status == TransferJobStatus::failed) {
                     view->showErrorDetails(r);
                     return opened(s, s.waitForDialog(), e, QStringLiteral("the error"));
                 }
             }
             *e = QStringLiteral("no failed transfer");
             return false;
         },
         {QStringLiteral("Error Details"), QStringLiteral("Message: {}"), QStringLiteral("Details: {}"),
          QStringLiteral("File: {}"), QStringLiteral("Copy error"), QStringLiteral("Close")}},
        {QStringLiteral("job-failed"), QStringLiteral("Failed job notice"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             s.showJobAlert(AppLocalizations::of().jobFailedTitle(), jobFailedNotice(12, QStringLiteral("directory not found")));
             return opened(s, s.waitForDialog(QStringLiteral("jobAlert")), e, QStringLiteral("the failed job's notice"));
         }},
        {QStringLiteral("network-error"), QStringLiteral("Network error notice"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             // The switch is on just for this call and off again before the wait below. A remote
             // of the stage fails on purpose, and with the switch left on such failures could
             // bring up this notice over later screens. It is off afterwards whatever it was
             // before.
             SettingsController::instance().updateShowNetworkErrorDialog(true);
             NetworkErrorDialog::show(s.page(), apiCallErrorText(QStringLiteral("connection refused"),
                                                                 QStringLiteral("Copy"), OperationStatus::exception));
             SettingsController::instance().updateShowNetworkErrorDialog(false);
             return opened(s, s.waitForDialog(), e, QStringLiteral("the network error"));
         },
         {QStringLiteral("OperationStatus.{}"), QStringLiteral("connection refused")}},

        // ---- Explorer dialogs
        {QStringLiteral("new-folder"), QStringLiteral("Explorer: new folder"),
         [](ScreenStage &s, QString *e) {
             ExplorerTabView *tab = archiveTab(s, e);
             if (!tab)
                 return false;
             // The action asks for a name and suspends there, so it is started and left waiting
             // while its question is recorded. Renaming, deleting and dropping below work the same
             // way: no answer is given, so the files in the fixture stay for the screens that
             // follow.
             start(ExplorerActions::onCreateDirectory(tab, tab->list()->state()->currentFolder()));
             return opened(s, s.waitForDialog(), e, QStringLiteral("the name question"));
         },
         {QStringLiteral("Directory Name")}},
        {QStringLiteral("rename"), QStringLiteral("Explorer: rename"),
         [](ScreenStage &s, QString *e) {
             ExplorerTabView *tab = archiveTab(s, e);
             const FileItemPtr row = rowNamed(tab, QStringLiteral("notes.txt"));
             if (!row) {
                 *e = QStringLiteral("no notes.txt row");
                 return false;
             }
             start(ExplorerActions::onRename(tab, row));
             return opened(s, s.waitForDialog(), e, QStringLiteral("the rename question"));
         },
         {QStringLiteral("Rename \"{}\""), QStringLiteral("New Name")}},
        {QStringLiteral("delete"), QStringLiteral("Explorer: deleting files"),
         [](ScreenStage &s, QString *e) {
             ExplorerTabView *tab = archiveTab(s, e);
             const FileItemPtr a = rowNamed(tab, QStringLiteral("notes.txt"));
             const FileItemPtr b = rowNamed(tab, QStringLiteral("meeting minutes.docx"));
             if (!a || !b) {
                 *e = QStringLiteral("no rows to delete");
                 return false;
             }
             // Two files are given, so the question appears in the form it has for several items.
             start(ExplorerActions::onDelete(tab, {a, b}));
             return opened(s, s.waitForDialog(), e, QStringLiteral("the delete question"));
         }},
        {QStringLiteral("drop"), QStringLiteral("Explorer: confirming a drop"),
         [](ScreenStage &s, QString *e) {
             ExplorerTabView *tab = archiveTab(s, e);
             ExplorerTabView *target = currentTab(s, 1);
             const FileItemPtr a = rowNamed(tab, QStringLiteral("notes.txt"));
             if (!a || !target) {
                 *e = QStringLiteral("nothing to drop");
                 return false;
             }
             // The question depends on this setting, so it is switched on before the drop. It
             // stays on afterwards.
             SettingsController::instance().updateConfirmDragAndDrop(true);
             start(ExplorerActions::onDrop(tab, {a}, rowNamed(tab, QStringLiteral("Reports")), false));
             return opened(s, s.waitForDialog(QStringLiteral("dropDialog")), e, QStringLiteral("the drop question"));
         }},
        {QStringLiteral("alias"), QStringLiteral("Explorer: a folder as a remote"),
         [](ScreenStage &s, QString *e) {
             ExplorerTabView *tab = archiveTab(s, e);
             if (!tab)
                 return false;
             return opened(s, AliasDialog::show(tab), e, QStringLiteral("the alias dialog"));
         }},
        {QStringLiteral("duplicates"), QStringLiteral("Explorer: duplicate names"),
         [](ScreenStage &s, QString *e) {
             ExplorerTabView *tab = archiveTab(s, e);
             if (!tab)
                 return false;
             tab->list()->showDuplicateNameDialog();
             return opened(s, s.waitForDialog(QStringLiteral("duplicateNamesDialog")), e, QStringLiteral("the dialog"));
         }},

        // ---- Shell
        {QStringLiteral("about"), QStringLiteral("About"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             return opened(s, TarnvaleAboutDialog::showAboutDialog(s.page()), e, QStringLiteral("About"));
         },
         {QStringLiteral("End User License Agreement"), QStringLiteral("About Rclone"), QStringLiteral("About Qt"),
          QStringLiteral("About Twemoji")}},
        {QStringLiteral("about-rclone"), QStringLiteral("About rclone"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             // The dialog is only built here, so it has to be opened through DialogHost before it
             // can be recorded. The same pair of steps is used for the other dialogs below that
             // are created and not shown by a call of their own.
             QDialog *d = TarnvaleAboutDialog::buildAboutRcloneDialog(s.page());
             DialogHost::open(d, true);
             return opened(s, d, e, QStringLiteral("About rclone"));
         },
         {QStringLiteral("About Rclone"),
          QStringLiteral("This executable binary is distributed with Tarnvale without changes with the version stated in the "
                         "rclone home page."),
          QStringLiteral("Rclone is licensed under the MIT License:"), QStringLiteral("Close")},
         // The licence as rclone gives it.
         [](const QWidget *w) {
             // The licence is told from the dialog's other labels by its box frame alone. Those
             // others are still checked, and so would the licence be if its frame changed.
             auto *l = qobject_cast<const QLabel *>(w);
             return l && l->frameShape() == QFrame::Box;
         }},
        {QStringLiteral("application-log"), QStringLiteral("Application log"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             openLogView(s.page());
             return opened(s, s.waitForDialog(), e, QStringLiteral("the application log"));
         },
         {},
         // The log's lines are in English for whoever reads them.
         [](const QWidget *w) { return qobject_cast<const QListWidget *>(w) != nullptr; }},
        {QStringLiteral("app-lock"), QStringLiteral("App lock: a wrong password"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             auto *d = new AppLockPasswordDialog(s.window());
             DialogHost::open(d, false);
             d->passwordField()->setText(QStringLiteral("not it"));
             start(d->verifyPassword());
             // The check of the password runs as a coroutine and its answer comes later. Waiting
             // for the error text makes sure that the message is in the dialog when it is
             // recorded.
             s.waitUntil([d] { return !d->errorText().isEmpty(); });
             return opened(s, d, e, QStringLiteral("the app lock"));
         },
         {QStringLiteral("Enter App Lock Password"), QStringLiteral("Password"), QStringLiteral("Incorrect password"),
          QStringLiteral("Reset App"), QStringLiteral("Exit"), QStringLiteral("Unlock")}},
        {QStringLiteral("settings-general"), QStringLiteral("Settings: General"),
         [](ScreenStage &s, QString *e) { return openSettings(s, SettingsDialog::generalTab, QString(), e); },
         {QStringLiteral("English"), QStringLiteral("German")}},
        {QStringLiteral("settings-interface"), QStringLiteral("Settings: Interface"),
         [](ScreenStage &s, QString *e) { return openSettings(s, SettingsDialog::interfacesAndNotificationsTab, QString(), e); },
         {QStringLiteral("Blue")}},
        {QStringLiteral("settings-email"), QStringLiteral("Settings: E-mail"),
         [](ScreenStage &s, QString *e) {
             // Set before the dialog opens, so that the section is built with its fields shown. It
             // is not set back, so screens after this one also find it on; the Telegram, Slack and
             // Discord entries do the same with their own switches.
             SettingsController::instance().updateNotifyJobCompletion(true);
             return openSettings(s, SettingsDialog::interfacesAndNotificationsTab, QStringLiteral("EmailNotifications"), e);
         }},
        {QStringLiteral("settings-telegram"), QStringLiteral("Settings: Telegram"),
         [](ScreenStage &s, QString *e) {
             SettingsController::instance().updateTelegramNotifyEnabled(true);
             return openSettings(s, SettingsDialog::interfacesAndNotificationsTab, QStringLiteral("TelegramNotifications"), e);
         },
         {QStringLiteral("Telegram Bot Token"), QStringLiteral("Telegram Chat ID")}},
        {QStringLiteral("settings-notice"), QStringLiteral("Settings: a notice at the bottom of the dialog"),
         [](ScreenStage &s, QString *e) {
             // Switched on again although the entry before did so, which lets this screen be
             // opened by itself.
             SettingsController::instance().updateTelegramNotifyEnabled(true);
             if (!openSettings(s, SettingsDialog::interfacesAndNotificationsTab, QStringLiteral("TelegramNotifications"), e))
                 return false;
             auto *test = s.topDialog()->findChild<QPushButton *>(QStringLiteral("sendTestTelegram"));
             if (!test) {
                 *e = QStringLiteral("no Send Test Message button");
                 return false;
             }
             // Without a token and chat the test says what is missing; the
             // notice stays its few seconds at a thousand times their length.
             static ScaledClock slowest(1000);
             // Only the click runs on the slow clock, because the notice takes its time when it is
             // made: 4 seconds become 4000, far longer than recording takes. The usual clock is
             // back before the stage settles, so nothing else is slowed. The slow clock is static
             // because the notice outlives this function and may still refer to it.
             Clock &before = Clock::get();
             Clock::install(&slowest);
             test->click();
             Clock::install(&before);
             s.settle();
             // A click that brings up nothing would leave an ordinary settings page, which would
             // pass for this screen. The text of the notice is therefore asked for before success
             // is reported.
             if (shownSnackBarText(test).isEmpty()) {
                 *e = QStringLiteral("no notice showed");
                 return false;
             }
             return true;
         },
         {QStringLiteral("Telegram Bot Token"), QStringLiteral("Telegram Chat ID")}},
        {QStringLiteral("settings-slack"), QStringLiteral("Settings: Slack"),
         [](ScreenStage &s, QString *e) {
             SettingsController::instance().updateSlackNotifyEnabled(true);
             return openSettings(s, SettingsDialog::interfacesAndNotificationsTab, QStringLiteral("SlackNotifications"), e);
         }},
        {QStringLiteral("settings-discord"), QStringLiteral("Settings: Discord"),
         [](ScreenStage &s, QString *e) {
             SettingsController::instance().updateDiscordNotifyEnabled(true);
             return openSettings(s, SettingsDialog::interfacesAndNotificationsTab, QStringLiteral("DiscordNotifications"), e);
         }},
        {QStringLiteral("settings-rclone"), QStringLiteral("Settings: Embedded rclone"),
         [](ScreenStage &s, QString *e) { return openSettings(s, SettingsDialog::embeddedRcloneTab, QString(), e); }},
        {QStringLiteral("settings-network"), QStringLiteral("Settings: Network and diagnostics"),
         [](ScreenStage &s, QString *e) { return openSettings(s, SettingsDialog::networkAndMiscTab, QString(), e); }},

        // ---- Jobs
        {QStringLiteral("job-manager"), QStringLiteral("Job manager"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             // The saved job is in the database already, so its optional id is set and can be
             // taken without a test. The manager opens with this job as the one asked for.
             JobManager::show(s.page(), *s.savedJob().id());
             return opened(s, s.waitForDialog(QStringLiteral("jobManagerWindow")), e, QStringLiteral("the job manager"));
         },
         // The batch job's step types and count.
         {QStringLiteral("Create Folder"), QStringLiteral("Copy Folder"), QStringLiteral("File List"),
          QStringLiteral("{} steps")}},
        {QStringLiteral("job-editor-setup"), QStringLiteral("Job editor: setup, with a field error"),
         [](ScreenStage &s, QString *e) { return openJobEditor(s, JobEditorState::jobSetup, true, e); },
         {QStringLiteral("Job Setup")}},
        {QStringLiteral("job-editor-storage"), QStringLiteral("Job editor: storage"),
         [](ScreenStage &s, QString *e) { return openJobEditor(s, JobEditorState::storage, false, e); },
         {QStringLiteral("Job Setup")}},
        {QStringLiteral("job-editor-options"), QStringLiteral("Job editor: options, with field errors"),
         [](ScreenStage &s, QString *e) { return openJobEditor(s, JobEditorState::advanced, true, e); },
         {QStringLiteral("Job Setup"), QStringLiteral("Custom Flags"), QStringLiteral("Custom flags")}},
        {QStringLiteral("job-editor-filters"), QStringLiteral("Job editor: filters"),
         [](ScreenStage &s, QString *e) { return openJobEditor(s, JobEditorState::filtering, false, e); },
         // The built-in filter categories.
         {QStringLiteral("Job Setup"), QStringLiteral("Music"), QStringLiteral("Video"), QStringLiteral("Image"),
          QStringLiteral("Document"), QStringLiteral("Google Docs"), QStringLiteral("Box Docs"), QStringLiteral("Others")}},
        {QStringLiteral("job-editor-schedule"), QStringLiteral("Job editor: schedule"),
         [](ScreenStage &s, QString *e) { return openJobEditor(s, JobEditorState::scheduling, false, e); },
         {QStringLiteral("Job Setup")}},
        {QStringLiteral("schedule-info"), QStringLiteral("Job manager: the schedule's next runs"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             JobManager *m = JobManager::show(s.page(), *s.savedJob().id());
             // The schedule is asked for only after the jobs have loaded, so the manager's own
             // list is complete behind the dialog.
             if (!m || !s.waitUntil([m] { return !m->isLoading(); })) {
                 *e = QStringLiteral("the job manager did not load");
                 return false;
             }
             m->showScheduleDialog(s.savedJob());
             // The job manager is itself a dialog and already on top, so waiting for just any
             // dialog would end at once with the wrong one. The wait ends when the top dialog is
             // of the schedule's type; if that does not happen, nullptr goes to opened() and gives
             // the message.
             const bool shown = s.waitUntil([] { return qobject_cast<SchedulingDialog *>(ScreenStage::topDialog()); });
             return opened(s, shown ? s.topDialog() : nullptr, e, QStringLiteral("the schedule"));
         },
         {QStringLiteral("Simulated"), QStringLiteral("Schedule")}},
        {QStringLiteral("dry-run"), QStringLiteral("Job: dry run"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             // Kept in a QPointer because the dialog can close and be deleted during the wait, and
             // the tests afterwards still have to ask about it.
             QPointer<JobDryRunDialog> d = JobDryRunDialog::show(s.page(), s.savedJob(), {}, s.page());
             // A dry run that fails closes and says why instead.
             if (!d || !s.waitUntil([d] { return !d || !d->isVisible() || !d->isRunning(); }, 60000)) {
                 *e = QStringLiteral("the dry run did not end");
                 return false;
             }
             if (!d || !d->isVisible()) {
                 *e = QStringLiteral("the dry run failed");
                 return false;
             }
             s.settle();
             return true;
         },
         // The dry run's result lines.
         {QStringLiteral("On the '{}"), QStringLiteral("{} will be transferred"),
          QStringLiteral("{} files, {} dirs will be deleted"), QStringLiteral("{} files will be transferred"),
          QStringLiteral("Elapsed Time: {}")}},
        {QStringLiteral("job-history"), QStringLiteral("Job history"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             JobHistoryDlg::show(s.page(), {s.savedJob(), s.failedJob()}, 0);
             return opened(s, s.waitForDialog(QStringLiteral("jobHistoryDialog")), e, QStringLiteral("the job history"));
         },
         {QStringLiteral("Sync"), QStringLiteral("Copy")}},
        {QStringLiteral("job-error-details"), QStringLiteral("Job history: error details"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             JobHistoryDlg::show(s.page(), {s.failedJob()}, 0);
             // The history is read from the database and the setup waits for the result, because
             // the details need a real record of the failed run. The list must not be empty, as
             // last() may not be called on an empty one.
             const QList<History> rows = awaitTask(History::getHistoryOfJob(*s.failedJob().id()));
             if (rows.isEmpty()) {
                 *e = QStringLiteral("the failed job has no history");
                 return false;
             }
             // The history dialog is waited for first and becomes the parent of the details, so
             // they stack over it. The second wait goes by the details' own object name, since the
             // history dialog would already satisfy a wait for any dialog.
             JobHistoryTab::showErrorDetails(s.waitForDialog(QStringLiteral("jobHistoryDialog")), rows.last());
             return opened(s, s.waitForDialog(QStringLiteral("errorDetailsDialog")), e, QStringLiteral("the error details"));
         },
         {QStringLiteral("Copy")}},

        // ---- Batch jobs
        {QStringLiteral("batch-designer"), QStringLiteral("Batch designer"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             BatchDesignerDialog::open(s.page(), s.batchJob());
             return opened(s, s.waitForDialog(QStringLiteral("batchDesignerWindow")), e, QStringLiteral("the designer"));
         },
         {},
         // The step cards speak the design's English.
         [](const QWidget *w) { return qobject_cast<const BatchStepCard *>(w) != nullptr; }},
        {QStringLiteral("batch-designer-error"), QStringLiteral("Batch designer: a new job without a title"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             BatchDesignerDialog *d = BatchDesignerDialog::open(s.page());
             if (!d) {
                 *e = QStringLiteral("the designer did not open");
                 return false;
             }
             s.settle();
             // A new job has no title, so saving is refused and the designer stays open with its
             // message. That is why the wait afterwards is for the same window and not for another
             // one on top of it.
             d->saveButton()->click();
             return opened(s, s.waitForDialog(QStringLiteral("batchDesignerWindow")), e, QStringLiteral("the designer"));
         },
         {},
         // The step cards speak the design's English.
         [](const QWidget *w) { return qobject_cast<const BatchStepCard *>(w) != nullptr; }},
        {QStringLiteral("batch-run"), QStringLiteral("Batch run monitor"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             // show() is a coroutine that lasts as long as the dialog, so it is started and the
             // dialog is then found by name, with the monitor inside it.
             start(BatchExecutionMonitor::show(s.page(), s.batchJob()));
             QDialog *d = s.waitForDialog(QStringLiteral("batchExecutionMonitorDialog"));
             auto *monitor = d ? d->findChild<BatchExecutionMonitor *>() : nullptr;
             // The close button is enabled when the run has ended, which serves as the sign that
             // the steps have their final states. The batch is really run, hence the limit of its
             // own.
             if (!monitor || !s.waitUntil([monitor] { return monitor->isCloseEnabled(); }, 60000)) {
                 *e = QStringLiteral("the batch run did not end");
                 return false;
             }
             s.settle();
             return true;
         },
         // The design keeps this dialog in English as a whole.
         {},
         [](const QWidget *) { return true; }},
        {QStringLiteral("batch-history"), QStringLiteral("Batch history"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             BatchJobHistoryDlg::show(s.page(), s.batchJob());
             return opened(s, s.waitForDialog(), e, QStringLiteral("the batch history"));
         }},
        {QStringLiteral("variable-picker"), QStringLiteral("Batch designer: inserting a variable"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             // The variables are made up for the picture, two of the date and time and two of
             // earlier steps, so no batch has to be open behind the picker.
             start(VariablePickerDialog::show(
                 s.page(), {QStringLiteral("current_date"), QStringLiteral("current_time"), QStringLiteral("step1.full_path"),
                            QStringLiteral("step2.files_transferred")}));
             return opened(s, s.waitForDialog(), e, QStringLiteral("the variable picker"));
         },
         // The design keeps this dialog in English as a whole.
         {},
         [](const QWidget *) { return true; }},

        // ---- Remotes, connections, mounts
        {QStringLiteral("remote-manager"), QStringLiteral("Remote manager: cards"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             return remoteManagerLoaded(s, RemoteViewMode::grid, e);
         }},
        {QStringLiteral("remote-manager-list"), QStringLiteral("Remote manager: list"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             return remoteManagerLoaded(s, RemoteViewMode::list, e);
         }},
        {QStringLiteral("remote-delete"), QStringLiteral("Remote manager: deleting a remote"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             RemoteManagerDialog *d = RemoteManagerDialog::show(s.page());
             s.settle();
             // With no dialog the loop runs over an empty list and falls through to the message
             // below, so a dialog that did not open and a missing card end the same way. The usage
             // figures are not waited for, as the question needs only the card.
             for (RemotePanel *p : d ? d->panels() : QList<RemotePanel *>()) {
                 if (p->remoteItem()->remoteName == QLatin1String("nas")) {
                     p->requestDelete();
                     return opened(s, s.waitForDialog(QStringLiteral("deleteRemoteDialog")), e, QStringLiteral("the question"));
                 }
             }
             *e = QStringLiteral("no card of nas");
             return false;
         }},
        {QStringLiteral("new-remote"), QStringLiteral("New remote: choosing a provider"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             return opened(s, NewRemoteDialog::show(s.page()), e, QStringLiteral("the provider chooser"));
         },
         {QStringLiteral("Search Provider"), QStringLiteral("all"), QStringLiteral("personal"),
          QStringLiteral("s3_compatible"), QStringLiteral("servers"), QStringLiteral("virtual"), QStringLiteral("business")}},
        {QStringLiteral("remote-form"), QStringLiteral("New remote: the form, with a name error"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             NewRemoteDialog *chooser = NewRemoteDialog::show(s.page());
             // The tile is found by an object name made of "tile_" and rclone's name for the
             // provider. The click on it goes the way a user takes, from the chooser to the form.
             QWidget *tile = chooser ? chooser->findChild<QWidget *>(QStringLiteral("tile_webdav")) : nullptr;
             if (!tile) {
                 *e = QStringLiteral("no WebDAV tile");
                 return false;
             }
             QTest::mouseClick(tile, Qt::LeftButton);
             // The cast of nullptr gives nullptr, so a wait that ran out and a dialog of another
             // type are both caught by the one test that follows.
             auto *form = qobject_cast<RemoteAddDialog *>(s.waitForDialog(QStringLiteral("remoteAddDialog")));
             if (!form) {
                 *e = QStringLiteral("the form did not open");
                 return false;
             }
             form->nameField()->setFocus();
             // rclone does not accept a remote name that begins with a hyphen, so this brings up
             // the name error. It is typed key by key, so the form sees it as input from a user
             // and checks it as such.
             QTest::keyClicks(form->nameField(), QStringLiteral("-office"));
             return opened(s, form, e, QStringLiteral("the form"));
         }},
        {QStringLiteral("remote-edit"), QStringLiteral("Remote: editing"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             // The last argument names the remote to edit; the earlier ones, which describe a new
             // remote, are left empty.
             return opened(s, RemoteAddDialog::show(s.page(), {}, std::nullopt, QString(), QStringLiteral("nas")), e,
                           QStringLiteral("the form"));
         }},
        {QStringLiteral("nas"), QStringLiteral("Synology NAS found on the network"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             // The device is put together here and handed to the dialog, so the screen needs no
             // search of the network and looks the same wherever the tests run.
             auto device = std::make_shared<SynologyDevice>();
             device->name = QStringLiteral("Synology-20");
             device->ipAddress = QStringLiteral("192.168.1.20");
             device->macAddress = QStringLiteral("00:11:32:aa:bb:cc");
             device->url = QStringLiteral("https://192.168.1.20");
             auto *d = new SynologyNASDetectionDialog({device}, s.window());
             DialogHost::open(d, true);
             return opened(s, d, e, QStringLiteral("the NAS dialog"));
         },
         // The design keeps this dialog in English as a whole.
         {},
         [](const QWidget *) { return true; }},
        {QStringLiteral("connection-manager"), QStringLiteral("Connection manager"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             return opened(s, ConnectionManagerDialog::show(s.page()), e, QStringLiteral("the connection manager"));
         }},
        {QStringLiteral("connection-form"), QStringLiteral("Connection form: saving without a test"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             ConnectionManagerDialog::show(s.page());
             s.settle();
             // The form opens over the connection manager, which is then the top dialog. The
             // callback answers false and captures nothing, so the coroutine it makes does not
             // depend on the lambda still being alive.
             start(NewConnectionDialog::show(s.topDialog(), [](ConnectionInfoPtr) -> QCoro::Task<bool> { co_return false; }));
             auto *form = qobject_cast<NewConnectionDialog *>(s.waitForDialog(QStringLiteral("newConnectionDialog")));
             if (!form) {
                 *e = QStringLiteral("the form did not open");
                 return false;
             }
             // Saving with nothing tested brings up a notice over the form. The top dialog is
             // therefore recorded at the end and not `form`, which lies behind it by then.
             if (auto *save = form->findChild<QPushButton *>(QStringLiteral("save")))
                 save->click();
             s.settle();
             return opened(s, s.topDialog(), e, QStringLiteral("the form's notice"));
         }},
        {QStringLiteral("mount-manager"), QStringLiteral("Mount manager"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             MountManagerDlg *d = MountManagerDlg::show(s.page());
             if (!opened(s, d, e, QStringLiteral("the mount manager")))
                 return false;
             // Its saved mounts, not the bar that shows while they load.
             const QPointer<MountManagerDlg> dialog(d);
             // The first row with this object name shows that the saved mounts have arrived. The
             // QPointer is tested as well, because the manager may be gone by the time of a later
             // poll.
             if (!s.waitUntil([dialog] { return dialog && dialog->findChild<QWidget *>(QStringLiteral("mountRow")); })) {
                 *e = QStringLiteral("the saved mounts did not load");
                 return false;
             }
             s.settle();
             return true;
         }},
        {QStringLiteral("mount-success"), QStringLiteral("Mount manager: a mount succeeded"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             MountManagerDlg::show(s.page());
             s.settle();
             const AppLocalizations &t = AppLocalizations::of();
             // The alert is shown directly with the texts a mount would give and the path of the
             // archive folder, so nothing has to be mounted on the machine that runs the tests.
             // The two unmount screens below make up their states in the same way.
             showAlertDialog(t.ok(), t.mountSuccess(), s.page(),
                             t.mount() + QStringLiteral(" (") + s.dataDir(QStringLiteral("archive")) + QLatin1Char(')'));
             return opened(s, s.topDialog(), e, QStringLiteral("the alert"));
         }},
        {QStringLiteral("unmount-waiting"), QStringLiteral("Mount manager: an unmount waits for cached writes"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             MountManagerDlg::show(s.page());
             s.settle();
             const AppLocalizations &t = AppLocalizations::of();
             const QString cache = s.rclone().cacheDir() + QStringLiteral("/vfs/archive");
             // The count of 2 files and the cache path are given here and no write is really
             // pending. The notice therefore stays until it is closed and does not vanish when a
             // cache empties.
             QDialog *d = showWaitNotice(t.pendingWritesTitle(), t.pendingWritesWaiting(t.nFiles(2), cache),
                                         t.stopWaiting(), {});
             return opened(s, d, e, QStringLiteral("the wait"));
         },
         // (rclone's cache folder)
         {QStringLiteral("vfs")}},
        {QStringLiteral("unmount-files-left"), QStringLiteral("Mount manager: unmounted with files left in the cache"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             MountManagerDlg *manager = MountManagerDlg::show(s.page());
             s.settle();
             // An outcome filled in by hand: 2 files left in one cache folder after the wait was
             // stopped. Its own unwrittenText() turns that into the message, so the wording on the
             // screen is the one a real unmount gives for these values.
             PendingWritesOutcome left;
             left.left = 2;
             left.cachePaths << s.rclone().cacheDir() + QStringLiteral("/vfs/archive");
             left.stopped = true;
             return opened(s, showWorkflowError(manager, WorkflowError{AppLocalizations::of().unmount(), left.unwrittenText()}),
                           e, QStringLiteral("the outcome"));
         },
         {QStringLiteral("vfs")}},
        {QStringLiteral("mount"), QStringLiteral("Mount dialog: a mount folder that cannot be"),
         [](ScreenStage &s, QString *e) {
             if (!showMain(s, MainMenuBar::Home, 0, e))
                 return false;
             MountDialog::show(s.page(), 0);
             auto *d = qobject_cast<MountDialog *>(s.waitForDialog(QStringLiteral("mountDialog")));
             // The dialog prepares itself after it has opened. Its fields are touched only once it
             // says it is ready, so that the preparation does not overwrite what is entered.
             if (!d || !s.waitUntil([d] { return d->isReady(); })) {
                 *e = QStringLiteral("the mount dialog did not get ready");
                 return false;
             }
             d->advancedToggle()->click();
             // The field for the target folder may be missing, so it is tested before use. The
             // path put in has no leading slash and is thus relative, which is what saving is
             // meant to object to.
             if (d->targetFolderEdit())
                 d->targetFolderEdit()->setText(QStringLiteral("mnt/archive"));
             // Saving is started last, with the folder already in place, and is left waiting at
             // its notice. That notice, not the mount dialog, is the top dialog by the end.
             start(d->handleSaveAction());
             return opened(s, s.topDialog(), e, QStringLiteral("the mount dialog's notice"));
         }},

        // ---- Comparison
        {QStringLiteral("compare"), QStringLiteral("Folder comparison with differences"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             SyncFolderCompareDlg *d = SyncFolderCompareDlg::show(s.page(), QStringLiteral("archive"), QStringLiteral("Reports"),
                                                                 QStringLiteral("backup"), QStringLiteral("Reports"));
             if (!d) {
                 *e = QStringLiteral("the comparison did not open");
                 return false;
             }
             // The task runs at once up to its first suspension, so the wait below relies on
             // isComparing being set before that point; set later, the first poll would already
             // find it false and record an empty comparison.
             start(d->state()->startComparison());
             if (!s.waitUntil([d] { return !d->state()->isComparing; }, 30000)) {
                 *e = QStringLiteral("the comparison did not end");
                 return false;
             }
             return opened(s, d, e, QStringLiteral("the comparison"));
         }},
        {QStringLiteral("compare-filters"), QStringLiteral("Folder comparison: filters"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             return opened(s, FilterSettingsDialog::show(s.page()), e, QStringLiteral("the filters"));
         },
         // The built-in filter categories.
         {QStringLiteral("Music"), QStringLiteral("Video"), QStringLiteral("Image"), QStringLiteral("Document"),
          QStringLiteral("Google Docs"), QStringLiteral("Box Docs"), QStringLiteral("Others")}},

        // ---- Pickers
        {QStringLiteral("pick-remote"), QStringLiteral("Picker: a remote"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             CustomDialog *d = SelectRemoteView::create(s.window());
             DialogHost::open(d, true);
             return opened(s, d, e, QStringLiteral("the remote picker"));
         }},
        {QStringLiteral("pick-folder"), QStringLiteral("Picker: a remote and a folder"),
         [](ScreenStage &s, QString *e) {
             s.closeAll();
             BrowseRemoteFolderArgs args;
             // The remote's item comes from the list the application has already fetched, so the
             // picker starts at a known remote with the way to Reports still to be listed.
             args.remoteItem = FetchRemoteList::instance().getRemoteItem(QStringLiteral("archive"));
             args.initPath = QStringLiteral("Reports");
             CustomDialog *d = BrowseRemoteFolderView::create(args, s.window());
             DialogHost::open(d, true);
             // Once the remote's tops are known and the way to the folder
             // is listed.
             FolderTree *tree = BrowseRemoteFolderView::of(d)->state()->tree();
             // The absence of loading folders is not enough by itself: before the first request
             // goes out nothing is loading either. The first two conditions show that the listing
             // has begun and got somewhere, and the third that the folders on the way to Reports
             // are finished too.
             if (!s.waitUntil([tree] { return tree->topsKnown() && tree->isListed(QString()) && !tree->hasLoading(); })) {
                 *e = QStringLiteral("the folder picker did not list");
                 return false;
             }
             return opened(s, d, e, QStringLiteral("the folder picker"));
         }},

        // ---- Last: emptying a panel makes the next listing of the failed
        // remote start over, which takes rclone a few seconds.
        {QStringLiteral("main-local-disk"), QStringLiteral("Main window: the local disk, an empty panel"),
         [](ScreenStage &s, QString *e) {
             if (!showMain(s, MainMenuBar::Home, 0, e))
                 return false;
             ExplorerPanelView *left = panel(s, 0);
             // The left panel goes back to its first tab, the local disk, after showMain() had put
             // it on archive.
             left->state()->selectTab(0);
             ExplorerPanelView *right = panel(s, 1);
             // The emptied panel's cards, each with its figures (the
             // unanswered remote's time limit passes once the others have
             // theirs).
             static ScaledClock quickest(0.02);
             {
                 // The inner block limits how long the quick clock is installed. The stage settles
                 // inside it, because the cards of the empty panel are made once the last tab is
                 // gone and should start their requests on this clock. The waits after the block
                 // run with the usual clock back in force.
                 Clock &before = Clock::get();
                 Clock::install(&quickest);
                 const auto restore = qScopeGuard([&before]() { Clock::install(&before); });
                 // Index 0 is removed each time, since the tabs behind it move up: three tabs take
                 // three rounds. The loop stops at an empty list and does nothing if there was no
                 // tab.
                 while (!right->state()->tabs().isEmpty())
                     right->state()->removeTabByIndex(0, false);
                 s.settle();
             }
             const bool loaded = s.waitUntil([&] {
                 ExplorerTabView *tab = left->currentTabView();
                 // Rows alone count here, not a notice as in showRemoteTab(), because a local disk
                 // that fails to list is no use for this screen.
                 return tab && tab->list() && tab->list()->model()->rowCount() > 0;
             });
             if (!loaded)
                 *e = QStringLiteral("the local disk did not list");
             auto *empty = right->findChild<ExplorerEmptyPanel *>();
             // The && keeps the order: without a local listing the cards are not waited for, and
             // the first message stands because the second is written only if `loaded` is true. A
             // request made after the quick clock was put away waits on the clock in force, which
             // allMeasuredButOne() moves on too.
             const bool cards = loaded && empty && s.waitUntil([empty] {
                 const QList<RemotePanel *> all = empty->cards();
                 return !all.isEmpty() && allMeasuredButOne(all, quickest.limits());
             });
             if (loaded && !cards)
                 *e = QStringLiteral("the remote cards of the empty panel did not load");
             s.settle();
             // `cards` can only be true if `loaded` is, so this one value stands for both panels.
             return cards;
         }},
    };
    return screens;
}
