/*
 * Runs the application's main window around a MainPage and turns Qt's window events into geometry
 * saves, lock checks and an orderly close. Move, resize, state and activation events count only
 * after the first show, and most of them end in one delayed save. Closing runs as a coroutine that
 * may be refused, so the window can outlive a close request or vanish in the middle of one. Work
 * from other parts comes in through one shared set of hooks, each tested before it is called.
 * createRootWindow fills in the dialogs' openers before it asks for the window.
 */
#include "view/root_view.h"

#include "controller/shared_state/settings_controller.h"
#include "util/global.h"
#include "platform/desktop_appearance.h"
#include "service/analytics/usage_data_collector.h"
#include "service/shell/comm.h"
#include "util/started_task.h"
#include "view/compare/sync_folder_compare_dlg.h"
#include "view/components/dlg_util.h"
#include "view/connection/connection_join.h"
#include "view/explorer/explorer_join.h"
#include "view/main/main_page.h"
#include "view/pickers/picker_join.h"
#include "view/remotes/remotes_join.h"
#include "view/mount_and_sync/mount_join.h"
#include "view/root_window.h"
#include "view/settings/messaging_join.h"
#include "view/settings/settings_join.h"
#include "view/batch/batch_history_dialog.h"
#include "view/batch/batch_run_monitor.h"
#include "view/batch/batch_designer_dialog.h"
#include "view/jobs/job_dialog.h"
#include "view/jobs/job_manager_dialog.h"
#include "view/jobs/job_run_actions.h"
#include "view/shell/shell_join.h"
#include "view/theme/app_theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QTimer>
#include <QWindowStateChangeEvent>

namespace {
bool g_firstBuildDone = false;

Brightness brightnessOf(ThemeMode mode)
{
    if (mode == ThemeMode::system) {
        // The desktop's preference; light where no portal states one.
        return DesktopAppearance::instance().prefersDark().value_or(false) ? Brightness::Dark : Brightness::Light;
    }
    return mode == ThemeMode::dark ? Brightness::Dark : Brightness::Light;
}
} // namespace

// One set for the whole process, built on first use. An empty hook means its step is skipped,
// except closeWindow, which falls back to QApplication::quit.
Tarnvale::Hooks &Tarnvale::hooks()
{
    static Hooks h;
    return h;
}

void Tarnvale::resetFirstBuildForTests()
{
    g_firstBuildDone = false;
}

Tarnvale::Tarnvale(QWidget *parent) : QMainWindow(parent)
{
    setWindowFlag(Qt::FramelessWindowHint);
    setWindowTitle(QStringLiteral("Tarnvale ") + Global::appVersion());
    setMinimumSize(800, 600);

    const SettingsStatePtr s = SettingsController::instance().state();
    if (!g_firstBuildDone) {
        g_firstBuildDone = true;
        // Only the explicit dark mode counts as dark here; system mode is logged as light_mode.
        // applyTheme below does ask the desktop.
        const bool dark = s->themeMode == ThemeMode::dark;
        UsageDataCollector::instance().logEvent(dark ? QStringLiteral("dark_mode") : QStringLiteral("light_mode"));
        Global::setBrightness(dark ? Brightness::Dark : Brightness::Light);
    }
    DesktopAppearance::instance().start();
    // Set before the page is made, so that its widgets are built under the theme of the settings.
    applyTheme();
    connect(&DesktopAppearance::instance(), &DesktopAppearance::changed, this, [this]() {
        if (SettingsController::instance().state()->themeMode == ThemeMode::system)
            applyTheme();
    });
    connect(&SettingsController::instance(), &SettingsController::stateChanged, this,
            [this, last = s](SettingsStatePtr next) mutable {
                // `last` lives in the lambda between calls, so each state is compared with the one
                // before it. A change to some other setting leaves the three values equal and does
                // not build the theme again.
                const bool rebuild = next->themeMode != last->themeMode || next->themeColor != last->themeColor ||
                                     next->uiLanguage != last->uiLanguage;
                last = next;
                if (rebuild)
                    applyTheme();
            });

    _page = new MainPage(this);
    setCentralWidget(_page);
    connect(_page, &MainPage::closeRequested, this, &Tarnvale::onWindowClose);

    // A child window whose main window stays gone tells the user once.
    if (!Global::isMainWindow()) {
        connect(&CommClient::instance(), &CommClient::gaveUp, this, [this] {
            showAlertDialog(QStringLiteral("OK"), QString::fromLatin1(CommClient::kGiveUpMessage), _page,
                            QString::fromLatin1(CommClient::kGiveUpTitle));
        });
    }
}

Tarnvale::~Tarnvale()
{
    // The waiting save is dropped, as its callback uses this window.
    if (_saveTimer)
        Clock::get().cancel(_saveTimer);
    if (_chatStarted && hooks().stopChatServices)
        hooks().stopChatServices();
}

void Tarnvale::applyTheme()
{
    const SettingsStatePtr s = SettingsController::instance().state();
    ThemeNotifier::instance().setTheme(createTheme(s->themeColor.rgba(), brightnessOf(s->themeMode), s->locale()));
}

// Each call restarts the wait: moves at 0, 500 and 1500 ms give a single save at 3500 ms. Windows
// other than the main one never save.
void Tarnvale::saveWindowPositionAndSize()
{
    if (!Global::isMainWindow())
        return;
    if (_saveTimer)
        Clock::get().cancel(_saveTimer);
    _saveTimer = Clock::get().callLater(kSaveDelay, this, [this] {
        // Cleared first, so that isSavePending is false again and a later call does not cancel a
        // timer that has already fired.
        _saveTimer = 0;
        if (hooks().saveWindowPositionAndSize)
            hooks().saveWindowPositionAndSize(this);
    });
}

void Tarnvale::onWindowRestore()
{
    saveWindowPositionAndSize();
    handleRestoreLockCheck();
}

// Only notes that a check is due; the prompt waits until the window is restored or gets the focus,
// whichever comes first.
void Tarnvale::onWindowMinimize()
{
    if (Global::appLockOn())
        _pendingLockCheck = true;
}

void Tarnvale::onWindowFocus()
{
    saveWindowPositionAndSize();
    update();
    handleRestoreLockCheck();
}

void Tarnvale::handleRestoreLockCheck()
{
    if (!_pendingLockCheck)
        return;
    // Cleared before the prompt, so that a restore followed by an activation asks for the password
    // once, not twice.
    _pendingLockCheck = false;
    if (hooks().promptForPassword)
        hooks().promptForPassword();
}

void Tarnvale::onWindowClose()
{
    if (_closing)
        return;
    startTask(closeTheApplicationsWay(), QStringLiteral("Closing the window"));
}

QCoro::Task<> Tarnvale::closeTheApplicationsWay()
{
    // The window may be deleted while a hook is awaited; after each wait, members may be touched
    // only if this pointer is still set.
    QPointer<Tarnvale> self(this);
    _closing = true;
    // A copy, so that the function object lives through the wait even if the hook is replaced
    // meanwhile.
    const auto notice = hooks().trayNotice;
    bool goOn = true;
    if (notice)
        goOn = co_await notice(_page);
    if (!self)
        co_return;
    if (goOn) {
        const auto close = hooks().closeWindow;
        if (close)
            co_await close(this);
        else
            QApplication::quit();
    }
    // Reached when the notice refused or the window survived the close; without the reset, every
    // later close request would be dropped.
    if (self)
        _closing = false;
}

bool Tarnvale::event(QEvent *e)
{
    if (_shown) {
        if (e->type() == QEvent::WindowActivate)
            onWindowFocus();
        else if (e->type() == QEvent::WindowDeactivate)
            onWindowBlur();
    }
    return QMainWindow::event(e);
}

void Tarnvale::changeEvent(QEvent *e)
{
    QMainWindow::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange || !_shown)
        return;
    // Only the change between the old and new state counts, and the first match wins. A maximised
    // window that is minimised may keep its maximised flag, so minimising is tested first; coming
    // back from there is a restore, not a maximise.
    const Qt::WindowStates old = static_cast<QWindowStateChangeEvent *>(e)->oldState();
    const Qt::WindowStates now = windowState();
    if ((now & Qt::WindowMinimized) && !(old & Qt::WindowMinimized))
        onWindowMinimize();
    else if ((old & Qt::WindowMinimized) && !(now & Qt::WindowMinimized))
        onWindowRestore();
    else if ((now & Qt::WindowMaximized) && !(old & Qt::WindowMaximized))
        onWindowMaximize();
    else if ((old & Qt::WindowMaximized) && !(now & Qt::WindowMaximized))
        onWindowUnmaximize();
    else if ((old & Qt::WindowFullScreen) && !(now & Qt::WindowFullScreen))
        onWindowLeaveFullScreen();
}

void Tarnvale::moveEvent(QMoveEvent *e)
{
    QMainWindow::moveEvent(e);
    // Placing the window before its first show must not count as a move by the user.
    if (_shown)
        onWindowMoved();
}

void Tarnvale::resizeEvent(QResizeEvent *e)
{
    QMainWindow::resizeEvent(e);
    if (_shown)
        onWindowResize();
}

void Tarnvale::closeEvent(QCloseEvent *e)
{
    // Every close goes the application's way.
    e->ignore();
    onWindowClose();
}

void Tarnvale::showEvent(QShowEvent *e)
{
    QMainWindow::showEvent(e);
    if (_shown)
        return;
    _shown = true;
    // Put off to the event loop, so that showing the window is not held up by the prompt or the
    // services. With `this` as context, the call is dropped if the window is gone by then.
    QTimer::singleShot(0, this, [this] {
        if (Global::appLockOn() && hooks().promptForPassword)
            hooks().promptForPassword();
        if (_chatStarted)
            return;
        // Also tells the destructor that the services have to be stopped.
        _chatStarted = true;
        if (hooks().startChatServices)
            hooks().startChatServices();
    });
}

QWidget *createRootWindow()
{
    // The window comes last, so that the openers are in place before anything in it can ask for a
    // dialog.
    installDialogHooks();
    installJobRunnerHooks();
    installExplorerPanels();
    installConnectionDialogs();
    installSettingsDialog();
    installMessaging();
    SyncFolderCompareDlg::installOpener();
    installPickerOpeners();
    installMountDialogs();
    JobDialog::installOpener();
    JobManager::installOpener();
    BatchExecutionMonitor::installOpener();
    BatchJobHistoryDlg::installOpener();
    BatchDesignerDialog::installOpener();
    installRemoteDialogs();
    return createPlacedRootWindow();
}
