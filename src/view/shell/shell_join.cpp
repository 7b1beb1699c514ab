/*
 * Connects the parts of the shell by filling their hook structs with functions, then creates the
 * root window. createPlacedRootWindow runs installShell first, so that the hooks are in place
 * before the root view is built and shown. Key events come in through a filter on the whole
 * application. The quit question and the activation of the main window are coroutines that other
 * parts reach through the hooks.
 */
#include "view/shell/shell_join.h"

#include "controller/app_startup.h"
#include "controller/main_page_tasks.h"
#include "controller/shell/app_lock.h"
#include "controller/shell/app_quit.h"
#include "controller/shell/key_commands.h"
#include "controller/shell/tray_commands.h"
#include "util/global.h"
#include "util/started_task.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/components/snack_bar.h"
#include "view/info_view/info_view.h"
#include "view/main/job_group_info_dialog.h"
#include "view/main/main_menu_openers.h"
#include "view/main/main_page.h"
#include "view/root_view.h"
#include "view/shell/app_lock_dialog.h"
#include "view/shell/tray.h"
#include "view/shell/window_control.h"
#include "view/theme/app_theme.h"

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QTimer>
#include <QUrl>
#include <QWindow>

// A filter on the application sees a key event first at the QWindow and again at the widget that
// gets it. isWindowType() is true only for the QWindow, so each event is handed over once. The
// result is false in every case, which lets the event travel on.
bool KeyEventTap::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && watched->isWindowType()) {
        const auto *key = static_cast<QKeyEvent *>(event);
        KeyCommands::EventType kind = type == QEvent::KeyPress ? KeyCommands::EventType::down : KeyCommands::EventType::up;
        // Auto-repeat overrides both down and up, so a held key is not taken for a series of new
        // presses and releases.
        if (key->isAutoRepeat())
            kind = KeyCommands::EventType::repeat;
        QWidget *main = WindowControl::window();
        // False for a key typed in a dialog with a window of its own, and also while the main
        // window has no native handle yet.
        const bool toMainWindow = main && watched == main->windowHandle();
        KeyCommands::instance().onKeyEvent(kind, key->key(), key->modifiers(), toMainWindow);
    }
    return false;
}

namespace {
// Null when no window is set or when it is of another type, so the caller has to check.
Tarnvale *rootView()
{
    return qobject_cast<Tarnvale *>(WindowControl::window());
}
} // namespace

// The texts are taken by value because the coroutine is suspended while the question is open and
// needs copies of its own. A question closed without a choice gives false, which keeps the
// application running.
QCoro::Task<bool> confirmQuit(QString title, QString message)
{
    const AppLocalizations &t = AppLocalizations::of();
    // Buttons that say what they do: "Cancel" beside a question about
    // cancelling transfers would read as cancelling them.
    QList<ButtonAction> actions;
    actions << ButtonAction{t.quitApp(), [] { closeTopDialog(QVariant(true)); }};
    actions << ButtonAction{t.keepAppOpen(), [] { closeTopDialog(QVariant(false)); }, true};
    QCoro::Task<QVariant> asking = showChoiceDialog(title, message, actions);
    const QVariant answer = co_await asking;
    co_return answer.toBool() == true;
}

namespace {
// When the check gives false the window is not shown from here; the result tells the caller which
// case it was.
QCoro::Task<bool> activateMainWindow()
{
    const bool unlocked = co_await AppLock::unlockCheck();
    if (unlocked)
        WindowControl::showMainWindow();
    co_return unlocked;
}

QCoro::Task<> showGroupDetails(std::optional<DbJobGroupInfo> group, QList<DbTransferredItem> files)
{
    showJobGroupInfoDialog(MainPageContext::get(), group, files);
    co_return;
}
} // namespace

void installShell()
{
    // A second run would add another event filter, and each key event would then be handled twice.
    static bool installed = false;
    if (installed)
        return;
    installed = true;

    installInfoPanel();

    Tarnvale::Hooks &root = Tarnvale::hooks();
    root.saveWindowPositionAndSize = &WindowControl::saveWindowPositionAndSizeToPrefs;
    root.trayNotice = &WindowControl::trayNotice;
    root.closeWindow = &WindowControl::closeWindow;
    // The hook has no use for the result: the prompt itself either unlocks the window or ends the
    // process.
    root.promptForPassword = [] { startTask(AppLockPrompt::promptForPassword(), QStringLiteral("Asking for the password")); };
    if (Global::isMainWindow())
        AppLock::unlockPrompt() = &AppLockPrompt::promptForPassword;

    MainPageTasks::Hooks &tasks = MainPageTasks::hooks();
    tasks.setupTray = [] { Tray::instance().setupTray(); };
    tasks.registerTrayListener = [] { Tray::instance().registerListener(); };
    tasks.showJobGroupInfo = [](std::optional<DbJobGroupInfo> group, QList<DbTransferredItem> files) {
        startTask(showGroupDetails(group, files), QStringLiteral("Showing a transfer's details"));
    };

    MainMenuOpeners::instance().createClientWindow = &WindowControl::createClientWindow;

    TrayCommands::Hooks &tray = TrayCommands::hooks();
    tray.showAllWindows = &WindowControl::showAllWindow;
    tray.showMainWindow = &WindowControl::showMainWindow;
    tray.panelCount = &MainPage::panelCount;
    tray.openFolder = [](QString uri) { return QDesktopServices::openUrl(QUrl(uri)); };

    AppQuit::hooks().confirm = &confirmQuit;
    AppQuit::hooks().showMainWindow = &WindowControl::showMainWindow;
    AppQuit::hooks().progress = [](QString note) {
        if (QWidget *window = WindowControl::window())
            showSnackBar(window, note, currentTheme().isDark() ? QColor(0xFF424242) : QColor(0xFF323232),
                         AppQuit::kStopJobsLimit);
    };

    // The view is looked up at the time of the call, since no window exists yet when the hooks are
    // filled.
    KeyCommands::hooks().closeWindow = [] {
        if (Tarnvale *view = rootView())
            view->onWindowClose();
    };
    qApp->installEventFilter(new KeyEventTap(qApp));

    AppStartup::Hooks &startup = AppStartup::hooks();
    startup.activateMainWindow = &activateMainWindow;
    // Qt counts a minimized window as visible, hence the separate test.
    startup.mainWindowVisible = [] {
        QWidget *w = WindowControl::window();
        return w && w->isVisible() && !w->isMinimized();
    };
}

QWidget *createPlacedRootWindow()
{
    installShell();
    auto *window = new Tarnvale;
    // Registered before it is placed: placing can show the window, and a prompt started by that
    // looks it up through WindowControl.
    WindowControl::setWindow(window);
    WindowControl::restoreWindowPositionAndSizeFromPrefs(window);
    // A window started hidden still asks for the password after its first
    // frame (the prompt shows it); a shown one asks from its show event.
    if (Global::appLockOn() && !window->isVisible())
        QTimer::singleShot(0, window, [] {
            startTask(AppLockPrompt::promptForPassword(), QStringLiteral("Asking for the password"));
        });
    return window;
}
